// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <functional>

#include "serial/serial_port.h"
#include "scale/reply_frame.h"

// One notification's worth of receiving, in this order: a pause that lets
// the rest of a frame arrive, a read of the counted bytes (at most 30) into a
// zeroed buffer, show() for a reply frame, and a purge of both directions, so
// that the next notification starts with fresh bytes.
// Whatever show() throws is dropped and the purge still runs; errors of the
// read and the purge themselves reach the caller (after a failed read no
// purge follows).
void receive_block(SerialPort& port, int count, const std::function<void(const Reading&)>& show);
