// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/native_socket.h"

#include <mutex>

#ifdef _WIN32
void start_sockets()
{
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        (void)WSAStartup(MAKEWORD(2, 2), &data);
    });
}

void keep_broken_pipes_from_this_thread() {}

void close_socket(NativeSocket s)
{
    closesocket(s);
}

bool set_nonblocking(NativeSocket s)
{
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

bool socket_would_block()
{
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

bool connect_in_progress()
{
    // A non-blocking connect on Windows says "would block", not "in progress".
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

void start_sockets() {}

void keep_broken_pipes_from_this_thread()
{
    // Blocked, a SIGPIPE raised by this thread's write stays pending on
    // this thread and never reaches the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void close_socket(NativeSocket s)
{
    ::close(s);
}

bool set_nonblocking(NativeSocket s)
{
    const int flags = fcntl(s, F_GETFL);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool socket_would_block()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

bool connect_in_progress()
{
    return errno == EINPROGRESS || errno == EINTR;
}
#endif
