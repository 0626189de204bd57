// SPDX-License-Identifier: GPL-3.0-or-later
// The port names the box always offers, and which names that the system
// lists are those (the Windows scan leaves them out, so none shows twice).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/fixed_ports.h"

namespace {

TEST(FixedPorts, ComOneToTwentyFourInOrder)
{
    const std::vector<std::string> names = fixed_port_names();
    ASSERT_EQ(names.size(), 24u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], "COM" + std::to_string(i + 1));
        EXPECT_TRUE(is_fixed_port_name(names[i])) << names[i];
    }
}

TEST(FixedPorts, OnlyTheNamesAsTheBoxWritesThem)
{
    const struct {
        const char* name;
        bool fixed;
    } cases[] = {
        {"COM1", true},   {"COM9", true},   {"COM24", true},  {"COM0", false},
        {"COM25", false}, {"COM07", false}, {"com7", false},  {"COM", false},
        {"COM7 ", false}, {"CNCA0", false}, {"ttyS0", false}, {"COM4294967297", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_fixed_port_name(c.name), c.fixed) << c.name;
}

}  // namespace
