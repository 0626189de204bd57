// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "link/window_view.h"

// Lets code that knows only WindowView read and change the main window, through overrides that
// work on the form's widgets. The class is only declared here, as a reference needs no more.
class TForm1;

// The link's view of the main window, on its controls.
class FormView final : public WindowView {
public:
    explicit FormView(TForm1& form) : form_(form) {}

    std::string line_text(LineBox box) const override;
    void set_status_text(const std::string& text) override;
    void set_lock_text(const std::string& text) override;
    void set_line_controls_enabled(bool enabled) override;
    void start_poll_timer() override;
    void stop_poll_timer() override;
    std::string weight_text() const override;
    void set_weight_text(const std::string& text) override;
    void show_error_box(const std::string& text) override;
    void show_message_box(const std::string& text) override;

private:
    // Not owned: the form must outlive this view.
    TForm1& form_;
};
