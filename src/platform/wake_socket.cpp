// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wake_socket.h"

// Makes a UDP socket that is its own peer: ring() sends a datagram that drain() later reads away.
// If a step fails, socket_ stays kNoSocket and ring() does nothing.
WakeSocket::WakeSocket()
{
    start_sockets();
    NativeSocket s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s == kNoSocket)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is left 0 for the system to choose; getsockname() reads the choice into address for
    // connect().
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !set_nonblocking(s)) {
        close_socket(s);
        return;
    }
    socket_ = s;
}

WakeSocket::~WakeSocket()
{
    if (socket_ != kNoSocket)
        close_socket(socket_);
}

void WakeSocket::ring() const
{
    if (socket_ != kNoSocket)
        (void)::send(socket_, "w", 1, 0);
}

void WakeSocket::drain() const
{
    char buffer[64];
    // Ends because the socket is non-blocking: recv() fails once it is empty.
    while (::recv(socket_, buffer, static_cast<int>(sizeof buffer), 0) > 0) {}
}
