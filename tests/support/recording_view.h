// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window as the link's steps see it, played by a recorder: it hands out
// the five line texts the test sets and writes down every call in order,
// each with the state of the link at that moment when the test asks for it.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "link/window_view.h"

class RecordingView final : public WindowView {
public:
    // Port, speed, parity, data bits, stop bits: a working line by default.
    std::array<std::string, 5> texts{"", "9600", "None", "8", "1"};
    std::string& text(LineBox box) { return texts[static_cast<std::size_t>(box)]; }

    // Calls in order, e.g. "status COM1 is OPEN", "lock", "timer on",
    // "error box <text>", each followed by " [<moment()>]" when set.
    std::vector<std::string> calls;
    std::function<std::string()> moment;

    std::string weight;
    // The third status panel, kept apart from the calls: no step's order
    // hinges on it.
    std::string lock_text;
    // Runs before each change of the weight text; may throw to play a box
    // that fails.
    std::function<void()> before_weight_set;

    std::size_t count_starting(const std::string& start) const
    {
        std::size_t n = 0;
        for (const std::string& call : calls)
            n += call.rfind(start, 0) == 0 ? 1 : 0;
        return n;
    }

    std::string line_text(LineBox box) const override { return texts[static_cast<std::size_t>(box)]; }
    void set_status_text(const std::string& text) override { record("status " + text); }
    void set_lock_text(const std::string& text) override { lock_text = text; }
    void set_line_controls_enabled(bool enabled) override { record(enabled ? "unlock" : "lock"); }
    void start_poll_timer() override { record("timer on"); }
    void stop_poll_timer() override { record("timer off"); }
    void show_error_box(const std::string& text) override { record("error box " + text); }
    void show_message_box(const std::string& text) override { record("message box " + text); }
    std::string weight_text() const override { return weight; }
    void set_weight_text(const std::string& text) override
    {
        if (before_weight_set)
            before_weight_set();
        weight = text;
    }

private:
    void record(std::string call)
    {
        if (moment)
            call.append(" [").append(moment()).append("]");
        calls.push_back(std::move(call));
    }
};
