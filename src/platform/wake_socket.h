// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A UDP socket on 127.0.0.1 connected to itself: a byte sent wakes the
// select() of the publishing thread. (Windows selects on sockets only, so
// no pipe.)

#include "platform/native_socket.h"

class WakeSocket {
public:
    WakeSocket();
    ~WakeSocket();
    WakeSocket(const WakeSocket&) = delete;
    WakeSocket& operator=(const WakeSocket&) = delete;

    // kNoSocket when none could be made: the thread then looks at its beat.
    NativeSocket socket() const { return socket_; }
    void ring() const;
    void drain() const;

private:
    NativeSocket socket_ = kNoSocket;
};
