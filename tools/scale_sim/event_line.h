// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulator's events for programs to read, one line each and apart from
// the log for people:
//   EVENT <name> t=<seconds> key=value ...
// Names and keys are fixed words. A value holds no blank: a byte outside
// printable ASCII, a blank, "%" and "=" are written as %XX. Bytes that
// crossed the line go as hex without blanks ("4757"). The time is seconds
// since the simulator started, to the millisecond.

#include <string>
#include <utility>
#include <vector>

using EventFields = std::vector<std::pair<std::string, std::string>>;

std::string event_line(const std::string& name, double seconds, const EventFields& fields);
// A value as the line carries it.
std::string event_value(const std::string& text);
