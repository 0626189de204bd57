// SPDX-License-Identifier: GPL-3.0-or-later
// The texts the operator sees for a failed call on an open port, the same on
// every system: both ports raise them by kind.
#include <gtest/gtest.h>

#include <string>

#include "serial/serial_common.h"

namespace {

TEST(SerialErrors, EachKindHasItsText)
{
    const struct {
        SerialErrorKind kind;
        const char* text;
    } cases[] = {
        {SerialErrorKind::event_mask, " Error setting EventMask"},
        {SerialErrorKind::line_settings, "Error writing dcb"},
        {SerialErrorKind::queue_sizes, "Error initializing buffers"},
        {SerialErrorKind::timeouts, "Error setting timeouts"},
        {SerialErrorKind::read, "Read error"},
        {SerialErrorKind::write, "Write error"},
        {SerialErrorKind::purge, "Error clearing buffers"},
        {SerialErrorKind::statistics, "Error retrieving statistics"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(error_text(c.kind), c.text);
        // The raised error: the text, one blank, then the code and the system's words.
        const SerialError error = serial_error(c.kind, 5);
        EXPECT_EQ(error.what(), std::string(c.text) + " " + code_text(5));
        EXPECT_EQ(error.code(), 5);
    }
}

TEST(SerialErrors, AnEndedWatchIsAReadErrorOfALostDevice)
{
    const SerialError error = watch_ended(5);
    EXPECT_EQ(error.what(), "Read error " + code_text(5));
    EXPECT_TRUE(error.device_lost());
}

}  // namespace
