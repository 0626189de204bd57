// SPDX-License-Identifier: GPL-3.0-or-later
// Settings files that are broken, huge or out of reach: the window starts
// with what can be read and the defaults for the rest, and the close either
// writes (keeping every hand-written line) or says why it cannot, with the
// window still open.
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <random>

#include "form_fixture.h"
#include "platform/ini_file.h"

namespace {

using namespace std::string_literals;

// The expected picture when nothing in the file can be used: the random bytes, the 20 MB file and
// the folder in the file's place must all show exactly this.
const ShownSettings kDefaults{};

// The loop stops at the first size of 1,000,000 bytes or more, so the text passes that mark by
// less than one line. The running number makes each line different, so a line lost, doubled or
// moved by the save breaks the later comparison.
const std::string kNearlyAMegabyteOfComments = [] {
    std::string filler;
    for (int i = 0; filler.size() < 1000u * 1000; ++i)
        filler += "; calibration note " + std::to_string(i) + ", checked and signed by the metrology office\r\n";
    return filler;
}();

// The fixed seed matters: std::mt19937 gives the same sequence everywhere, so the case that
// expects plain defaults from these bytes cannot change from run to run.
const std::string kRandomBytes = [] {
    std::mt19937 random(1234567u);
    std::string bytes(256 * 1024, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random() & 0xFF);
    return bytes;
}();

const std::string kLongValue(100000, 'A');
const std::string kLongComment = "; " + std::string(100000, 'x');

// The s suffix keeps the whole literal; built from a plain char pointer, the string would end at
// the first NUL, after "bps=24". The literal is split before "00" because "\000" would be read as
// one octal escape. As written, the speed is five characters: 2, 4, NUL, 0, 0.
const std::string kNulBytes = "[Com port]\r\nNumber=COM3\r\nSpeed, bps=24\0"
                              "00\r\n\0\0\0\0\r\n"
                              "Parity=Odd\r\n\0=\0\r\n[Misc]\r\nDelay=4\0\r\n[Hand]\r\nNote=\0kept\r\n"s;

// Speed, stop bits, data bits, RTS and delay differ from what the other cases show for absent
// keys, so a file that was silently not loaded is noticed. The [Hand] section stands for lines the
// program must carry through a save.
const std::string kReadable = "[Hand]\r\nOwner=Scale room 2\r\n[Com port]\r\nNumber=COM9\r\nSpeed, bps=38400\r\n"
                              "Parity=Space\r\nStop bits=2\r\nData bits=7\r\nRTS control=1\r\nAuto=0\r\n"
                              "[Misc]\r\nDelay=500\r\n";

enum class Close { writes, refused };

// One row of the table: make prepares the path before the window exists, shown is what the window
// must display, and close says how closing must end. Rows without mend are not closed a second
// time.
struct BrokenFile {
    const char* what;
    std::function<void(const std::string& ini, const std::filesystem::path& folder)> make;
    ShownSettings shown;
    Close close;
    // What must hold of the path after the close (or the failed close).
    std::function<void(const std::string& ini)> after;
    // Undoes what makes the close fail, so that the next close writes.
    std::function<void(const std::string& ini, const std::filesystem::path& folder)> mend = nullptr;
};

// Both strings carry their length, so NUL bytes in the part are compared like any others.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The close wrote what the window showed.
void expect_written(const std::string& ini, const ShownSettings& shown)
{
    // The fallback "<missing>" matches no shown value, so a key the close failed to write fails
    // the comparison instead of passing as a default.
    const auto read = [&](const char* section, const char* key) {
        return QString::fromStdString(read_profile_string(section, key, "<missing>", ini));
    };
    EXPECT_EQ(read("Com port", "Number"), shown.com);
    EXPECT_EQ(read("Com port", "Speed, bps"), shown.speed);
    EXPECT_EQ(read("Com port", "Parity"), shown.parity);
    EXPECT_EQ(read("Com port", "Stop bits"), shown.stopbits);
    EXPECT_EQ(read("Com port", "Data bits"), shown.databits);
    EXPECT_EQ(read("Com port", "RTS control"), shown.rts ? "1" : "0");
    EXPECT_EQ(read("Com port", "Auto"), shown.auto_open ? "1" : "0");
    EXPECT_EQ(read("Misc", "Delay"), shown.delay);
}

// The rows copy kDefaults and cut kLongValue while the table is being initialised, so those
// constants must stay defined above it in this file.
const BrokenFile kBrokenFiles[] = {
    {"1 MB of comment lines inside the section, hand-written sections around it",
     [](const std::string& ini, const std::filesystem::path&) {
         // Parity stands behind the filler, so showing "Even" proves that reading went on past it
         // to the end of the section.
         write_file(ini,
                    "[Before]\r\nKept=1\r\n[Com port]\r\nNumber=COM5\r\nSpeed, bps=19200\r\n" +
                        kNearlyAMegabyteOfComments + "Parity=Even\r\n[After]\r\nAlso kept=yes\r\n");
     },
     {"COM5", "19200", "Even", "1", "8", false, false, "0"},
     Close::writes,
     [](const std::string& ini) {
         const std::string text = read_file(ini);
         // rfind with position 0 can match only at the start, so a result of 0 means the file
         // begins with this text.
         EXPECT_EQ(text.rfind("[Before]\r\nKept=1\r\n[Com port]\r\nNumber=COM5\r\nSpeed, bps=19200\r\n", 0), 0u);
         EXPECT_TRUE(contains(text, kNearlyAMegabyteOfComments + "Parity=Even\r\n"));
         EXPECT_TRUE(contains(text, "[After]\r\nAlso kept=yes\r\n"));
     }},
    {"256 KiB of random bytes",
     [](const std::string& ini, const std::filesystem::path&) { write_file(ini, kRandomBytes); }, kDefaults,
     Close::writes,
     [](const std::string& ini) {
         EXPECT_EQ(read_file(ini).rfind(kRandomBytes, 0), 0u) << "the bytes stay, the sections follow them";
     }},
    {"NUL bytes in values and lines",
     [](const std::string& ini, const std::filesystem::path&) { write_file(ini, kNulBytes); },
     {"COM3",
      QString::fromLatin1("24\0"
                          "00",
                          5),
      "Odd", "1", "8", false, false, "0"},
     Close::writes,
     [](const std::string& ini) {
         const std::string text = read_file(ini);
         // The line of four NULs holds no key, yet must survive the save byte for byte.
         EXPECT_TRUE(contains(text, "\r\n\0\0\0\0\r\n"s));
         EXPECT_TRUE(contains(text, "[Hand]\r\nNote=\0kept\r\n"s));
     }},
    {"a value and a comment of 100 000 characters",
     [](const std::string& ini, const std::filesystem::path&) {
         write_file(ini,
                    "[Com port]\r\nNumber=" + kLongValue + "\r\n" + kLongComment +
                        "\r\nParity=Mark\r\n[Misc]\r\nDelay=12\r\n");
     },
     {QString::fromStdString(kLongValue.substr(0, 2047)), "9600", "Mark", "1", "8", false, false, "12"},
     Close::writes,
     [](const std::string& ini) {
         const std::string text = read_file(ini);
         // The line end right after the 2047 characters matters: without it, the uncut value of
         // 100,000 would match too.
         EXPECT_TRUE(contains(text, "Number=" + kLongValue.substr(0, 2047) + "\r\n" + kLongComment + "\r\n"))
             << "the value is written back as shown, cut; the comment stays whole";
     }},
    {"a file of 20 MB: no settings file, neither loaded nor overwritten",
     [](const std::string& ini, const std::filesystem::path&) {
         write_file(ini, kReadable + kNearlyAMegabyteOfComments);
         // Growing the file to 20,971,520 bytes fills the tail with zeros. The head is still valid
         // settings, so showing defaults proves the file was turned down as a whole.
         std::filesystem::resize_file(ini, 20u << 20);
     },
     kDefaults, Close::refused,
     [](const std::string& ini) {
         EXPECT_EQ(std::filesystem::file_size(ini), 20u << 20);
         EXPECT_EQ(read_file(ini).rfind(kReadable, 0), 0u);
     }},
    {"a folder in place of the file",
     [](const std::string& ini, const std::filesystem::path&) { std::filesystem::create_directory(ini); },
     kDefaults, Close::refused, [](const std::string& ini) { EXPECT_TRUE(std::filesystem::is_directory(ini)); }},
    {"a readable file in a read-only folder",
     [](const std::string& ini, const std::filesystem::path& folder) {
         write_file(ini, kReadable);
         // The mode changes only after the file is written, since no file can be created in the
         // folder afterwards.
         chmod(folder.c_str(), 0555);
     },
     {"COM9", "38400", "Space", "2", "7", true, false, "500"},
     Close::refused,
     [](const std::string& ini) { EXPECT_EQ(read_file(ini), kReadable); },
     [](const std::string&, const std::filesystem::path& folder) { chmod(folder.c_str(), 0755); }},
    {"a read-only file",
     [](const std::string& ini, const std::filesystem::path&) {
         write_file(ini, kReadable);
         // The folder stays writable here, so the refusal has to come from the mode of the file
         // itself.
         chmod(ini.c_str(), 0444);
     },
     {"COM9", "38400", "Space", "2", "7", true, false, "500"},
     Close::refused,
     [](const std::string& ini) { EXPECT_EQ(read_file(ini), kReadable); },
     [](const std::string& ini, const std::filesystem::path&) { chmod(ini.c_str(), 0644); }},
};

TEST(BrokenSettings, StartShowsWhatCanBeReadAndCloseWritesOrSaysWhy)
{
    for (const BrokenFile& file : kBrokenFiles) {
        SCOPED_TRACE(file.what);
        // A new folder and an empty list of boxes for each row, so no mode or message carries over
        // to the next.
        SettingsScratch scratch;
        file.make(scratch.ini, scratch.folder.path);

        TForm1 form(scratch.ini);
        form.show();
        EXPECT_TRUE(scratch.boxes.boxes.empty()) << "reading never complains";
        expect_shown(form, file.shown);

        form.close();
        if (file.close == Close::writes) {
            EXPECT_FALSE(form.isVisible());
            // The message is evaluated only when the check fails, so front() is not called on an
            // empty list.
            EXPECT_TRUE(scratch.boxes.boxes.empty()) << scratch.boxes.boxes.front().text.toStdString();
            expect_written(scratch.ini, file.shown);
        } else {
            EXPECT_TRUE(form.isVisible()) << "the failed close was abandoned";
            // ASSERT, because the next lines index the first box; a failure here ends the test and
            // the remaining rows do not run.
            ASSERT_EQ(scratch.boxes.boxes.size(), 1u);
            EXPECT_EQ(scratch.boxes.boxes[0].kind, BoxKind::Error);
            EXPECT_EQ(scratch.boxes.boxes[0].text.toStdString(), "Unable to write to " + scratch.ini + ".");
            expect_shown(form, file.shown);
        }
        // Has to run before mend: the read-only rows compare the file with its original bytes,
        // which the later successful close rewrites.
        file.after(scratch.ini);
        // The one entry is the settings path itself, whether file or folder, and this holds after
        // a refused close too.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.folder.path),
                                std::filesystem::directory_iterator()),
                  1)
            << "no temporary file left beside it";

        if (file.mend) {
            file.mend(scratch.ini, scratch.folder.path);
            // The box from the refused close is dropped, so the check below sees only what the
            // second close reports.
            scratch.boxes.boxes.clear();
            form.close();
            EXPECT_FALSE(form.isVisible()) << "a later close tries again and writes";
            EXPECT_TRUE(scratch.boxes.boxes.empty());
            expect_written(scratch.ini, file.shown);
            EXPECT_TRUE(contains(read_file(scratch.ini), "[Hand]\r\nOwner=Scale room 2\r\n"));
        }
    }
}

}  // namespace
