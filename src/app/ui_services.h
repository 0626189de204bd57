// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The few toolkit services the window needs beyond plain widgets: the
// standard error box, the program's one message box, and running a
// notification of the serial port on the UI thread.

#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "serial/serial_port.h"

// The caption of both boxes: the running program file's name without its
// folder and without everything from its first ".", first letter kept, the
// rest lower case.
QString application_title();
QString application_title_of(std::string_view program_path);

// The error text as the box shows it: a "." is added when the last character
// sorts after ".", so "...value" gets one and "(Error 5, ...)" does not.
std::string error_box_text(const std::string& text);

// Modal error box: error icon, one OK button. While one is open, further
// errors are dropped instead of stacking boxes on top of each other.
void show_error_box(const std::string& text);
bool error_box_is_open();

// Asked when the settings cannot be saved and the operator has been told so
// before: the error text and the question, with "Close without saving" and
// "Cancel" (the default). True: the operator leaves without saving.
bool ask_close_without_saving(const std::string& error_text);

// Modal box without icon, one OK button, centred on the screen.
void show_message_box(const QString& text);

// Hands serial-port notifications over to the UI thread's event loop.
SerialPort::Dispatcher ui_thread_dispatcher();

// Tests replace the modal boxes with a recorder. The hook runs while the box
// would be open, so a hook that spins an event loop plays a real modal box.
enum class BoxKind { Error, Message };
using BoxHook = std::function<void(BoxKind kind, const QString& caption, const QString& text)>;
void set_box_hook(BoxHook hook);
