// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Form1.h"
#include "scale/commands.h"

// None of the commands waits for an answer: replies are shown whenever they
// arrive. A write refused by the system ends the command at that byte.
void TForm1::write_command(const std::uint8_t* bytes, std::size_t count)
{
    if (!Port_open)
        return;
    for (std::size_t i = 0; i < count; ++i)
        Com_Port.write_byte(bytes[i]);
}

void TForm1::Timer_UARTTimer() { write_command(kPollCommand.data(), kPollCommand.size()); }
void TForm1::Butt_tareClick() { write_command(kTareCommand.data(), kTareCommand.size()); }
void TForm1::Butt_zeroingClick() { write_command(kZeroCommand.data(), kZeroCommand.size()); }
