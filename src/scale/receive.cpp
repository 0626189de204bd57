#include <QLineEdit>
#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "app/Form1.h"
#include "scale/reply_frame.h"
#include "scale/weight_text.h"

namespace {

// Gives the rest of a frame time to arrive after its first bytes were seen.
constexpr auto kReceivePause = std::chrono::milliseconds(30);

}  // namespace

void TForm1::Com_PortRxChar(int Count)
{
    std::this_thread::sleep_for(kReceivePause);
    std::array<std::uint8_t, kReceiveBufferSize> buffer{};
    Com_Port.read(buffer.data(), std::clamp(Count, 0, static_cast<int>(buffer.size())));

    if (const auto reading = decode_reply(buffer.data())) {
        try {
            Edit_weight->setText(QString::fromStdString(weight_text(reading->magnitude, decimal_separator_)));
            if (reading->negative)
                Edit_weight->setText("-" + Edit_weight->text());
            // A text wider than the box shows its start, as a left-aligned
            // display should, not its end where setText leaves the cursor.
            Edit_weight->setCursorPosition(0);
        } catch (...) {
            // A reading that cannot be shown is dropped; the purge still runs.
        }
    }
    // Whatever is left (the rest of a long block, later replies) goes, so the
    // next notification starts with fresh bytes.
    Com_Port.purge();
}
