// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The few socket calls the publisher makes, the same on Linux and Windows
// (winsock2). Included before any header that may bring in windows.h, so
// that winsock2 comes first.

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
using NativeSocket = SOCKET;
inline constexpr NativeSocket kNoSocket = INVALID_SOCKET;
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

// Once per process, before the first socket: Windows wants its socket
// library started.
void start_sockets();

// On this thread, writing to a connection the peer has closed is an error
// to handle, not SIGPIPE (which would end the program): TLS writes through
// a plain write() that cannot ask for MSG_NOSIGNAL.
void keep_broken_pipes_from_this_thread();

void close_socket(NativeSocket s);
bool set_nonblocking(NativeSocket s);

// Whether the last failed call on this thread only means "not now".
bool socket_would_block();
// Whether the last connect() on this thread goes on in the background.
bool connect_in_progress();
