// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/serial_termios.h"
#include "serial/serial_common.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Checks how port names and line settings become what a POSIX serial line takes. Tables of cases
// drive the tests: names go through device_path and expand_port_number, rates through
// bits_per_second and termios_speed, and whole LineParameters through configure_termios, by way of
// configured(), and character_time. The speed and frame tables each serve two tests, so a new row
// is checked in both.
struct PathCase {
    const char* name;
    const char* path;
};

TEST(DevicePath, MapsPortNamesToDevices)
{
    // "COM" and a number n from 1 up gives ttyS(n-1), so COM24 becomes ttyS23, and a leading zero
    // changes nothing. A name that starts with a slash stays whole; the rest gets /dev/ in front.
    // A number of too many digits counts as a plain name, not as an overflowed port.
    const PathCase cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM2", "/dev/ttyS1"},
        {"COM10", "/dev/ttyS9"},
        {"COM24", "/dev/ttyS23"},
        {"COM01", "/dev/ttyS0"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"ttyACM3", "/dev/ttyACM3"},
        {"/tmp/x", "/tmp/x"},
        {"/dev/ttyUSB1", "/dev/ttyUSB1"},
        // Not "COM" followed by a number of at least 1: a name under /dev/.
        {"COM0", "/dev/COM0"},
        {"COM", "/dev/COM"},
        {"com1", "/dev/com1"},
        {"COM1x", "/dev/COM1x"},
        {"COM 1", "/dev/COM 1"},
        {" COM1", "/dev/ COM1"},
        {"COM1 ", "/dev/COM1 "},
        {"COM+1", "/dev/COM+1"},
        {"COM-1", "/dev/COM-1"},
        {"COM99999999999999999999999", "/dev/COM99999999999999999999999"},
        // Format directives stay as they are.
        {"COM%d", "/dev/COM%d"},
        {"%s%n%d", "/dev/%s%n%d"},
        {"/dev/ttyS%d", "/dev/ttyS%d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device_path(c.name), c.path) << '"' << c.name << '"';
}

struct ExpandCase {
    const char* name;
    int port_num;
    const char* expanded;
};

TEST(ExpandPortNumber, ReplacesTheFirstPercentDOnly)
{
    // The text is searched for "%d" and not handed to a printf-style formatter, so "%%" is no
    // escape: in "COM%%d" the second percent sign starts the match and 5 gives "COM%5". Without a
    // "%d" the number is ignored.
    const ExpandCase cases[] = {
        {"COM%d", 0, "COM0"},
        {"COM%d", 12, "COM12"},
        {"COM%d", -1, "COM-1"},
        {"/dev/ttyUSB%d", 3, "/dev/ttyUSB3"},
        {"%d%d", 1, "1%d"},
        {"%d", 7, "7"},
        {"COM3", 5, "COM3"},
        {"COM%s", 5, "COM%s"},
        {"COM%", 5, "COM%"},
        {"COM%%d", 5, "COM%5"},
        {"", 5, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand_port_number(c.name, c.port_num), c.expanded) << '"' << c.name << '"';
}

// The plain rate and the termios constant are kept apart because POSIX does not promise that B9600
// equals 9600.
struct SpeedCase {
    Baud rate;
    int bps;
    speed_t speed;
};

const SpeedCase speed_cases[] = {
    {Baud::br300, 300, B300},       {Baud::br600, 600, B600},       {Baud::br1200, 1200, B1200},
    {Baud::br2400, 2400, B2400},    {Baud::br4800, 4800, B4800},    {Baud::br9600, 9600, B9600},
    {Baud::br19200, 19200, B19200}, {Baud::br38400, 38400, B38400}, {Baud::br115200, 115200, B115200},
};

TEST(LineSpeed, EveryRateHasItsBitsPerSecondAndTermiosSpeed)
{
    for (const auto& c : speed_cases) {
        EXPECT_EQ(bits_per_second(c.rate), c.bps);
        EXPECT_EQ(termios_speed(c.rate), c.speed) << c.bps;
    }
}

struct FrameCase {
    ParityMode parity;
    DataBitCount data;
    StopBitCount stop;
    tcflag_t size;
    // With CMSPAR set, PARODD no longer means odd: set it gives mark parity, clear it gives space.
    tcflag_t parity_bits;  // of PARENB | PARODD | CMSPAR
    bool two_stop_bits;
    // Start bit, data bits, parity bit if there is one, and stop bits: mark parity with 8 data and
    // 2 stop bits makes 1 + 8 + 1 + 2 = 12.
    int bits_per_character;
};

const FrameCase frame_cases[] = {
    {ParityMode::paNone, DataBitCount::db8, StopBitCount::sb1, CS8, 0, false, 10},
    {ParityMode::paNone, DataBitCount::db7, StopBitCount::sb2, CS7, 0, true, 10},
    {ParityMode::paOdd, DataBitCount::db8, StopBitCount::sb1, CS8, PARENB | PARODD, false, 11},
    {ParityMode::paEven, DataBitCount::db7, StopBitCount::sb1, CS7, PARENB, false, 10},
    {ParityMode::paMark, DataBitCount::db8, StopBitCount::sb2, CS8, PARENB | CMSPAR | PARODD, true, 12},
    {ParityMode::paSpace, DataBitCount::db7, StopBitCount::sb1, CS7, PARENB | CMSPAR, false, 10},
    {ParityMode::paEven, DataBitCount::db8, StopBitCount::sb2, CS8, PARENB, true, 12},
};

// Starts from every bit set, so each flag the line needs off must be cleared.
termios configured(const LineParameters& p)
{
    termios t;
    std::memset(&t, 0xFF, sizeof t);
    configure_termios(t, p);
    return t;
}

TEST(ConfigureTermios, SetsTheCharacterFrame)
{
    for (const auto& c : frame_cases) {
        LineParameters p;
        p.Parity = c.parity;
        p.Databits = c.data;
        p.Stopbits = c.stop;
        const termios t = configured(p);
        SCOPED_TRACE(static_cast<int>(c.parity) * 100 + static_cast<int>(c.data) * 10 + static_cast<int>(c.stop));
        // CSIZE is a field of several bits, and on Linux CS8 sets them all. Only the CS7 rows
        // therefore show that the field is cleared before the size goes in.
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity_bits);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits);
        // Baudrate is left alone here, so this also pins the default of 4800. The time is in whole
        // microseconds, rounded down: 11 bits take 2291.
        EXPECT_EQ(character_time(p).count(), c.bits_per_character * 1'000'000 / 4800);
    }
}

TEST(ConfigureTermios, SetsBothSpeeds)
{
    for (const auto& c : speed_cases) {
        LineParameters p;
        p.Baudrate = c.rate;
        const termios t = configured(p);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.bps;
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.bps;
        // The default frame has 10 bits, so 115200 gives 86 microseconds after the division drops
        // the rest.
        EXPECT_EQ(character_time(p).count(), 10 * 1'000'000 / c.bps) << c.bps;
    }
}

TEST(ConfigureTermios, RawLineWithoutFlowControlOrParityCheck)
{
    for (const auto& c : frame_cases) {
        LineParameters p;
        p.Parity = c.parity;
        p.Databits = c.data;
        p.Stopbits = c.stop;
        p.Baudrate = Baud::br9600;
        const termios t = configured(p);

        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), CREAD | CLOCAL);
        EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL), 0u);
        // Bytes come in exactly as received: no parity check or marking, no
        // stripping, no CR/LF mapping, no software flow control.
        EXPECT_EQ(t.c_iflag & (INPCK | IGNPAR | PARMRK | ISTRIP), 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IGNBRK | BRKINT | IUCLC | IMAXBEL), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
        // With both at 0 a read returns at once with whatever has arrived, even nothing.
        // configured() fills them with 0xFF first, so they pass only if set explicitly.
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

}  // namespace
