// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The byte stream to the broker: TCP to the first of the host's addresses
// that takes the connection, never blocking but in the name lookup, and TLS
// over it when a session is given. The connection is open only once the
// TLS handshake has verified the broker: no byte of the caller's goes out
// before. The owner waits on socket() with select() as wants_write() says.

#include "platform/native_socket.h"

#include <openssl/types.h>

#include <cstddef>
#include <string>

struct addrinfo;

// What a select() saw on the transport's socket.
struct SocketReady {
    bool readable = false;
    bool writable = false;
    bool failed = false;  // Windows reports a refused connect here
};

class MqttTransport {
public:
    MqttTransport() = default;
    ~MqttTransport();
    MqttTransport(const MqttTransport&) = delete;
    MqttTransport& operator=(const MqttTransport&) = delete;

    // Looks the host up (which blocks the calling thread) and starts
    // connecting. tls: a session from TlsContext, which the transport takes
    // over; null for plain TCP. False when no address could be tried.
    bool start(const std::string& host, int port, SSL* tls);

    enum class Progress { working, open, failed };
    // Moves the connect and the handshake on after each wait.
    Progress advance(const SocketReady& ready);

    NativeSocket socket() const { return socket_; }
    bool connecting() const { return stage_ == Stage::tcp; }
    // have_output: the caller has bytes to send.
    bool wants_write(bool have_output) const;

    // Once open. Bytes taken or read (0: none now), or -1: the connection
    // ended or broke.
    long send(const char* data, std::size_t size);
    long receive(char* buffer, std::size_t size);
    // Bytes TLS has taken from the socket but not yet handed out, which a
    // select() on the socket cannot see.
    bool has_buffered_input() const;

private:
    enum class Stage { idle, tcp, handshake, open, failed };
    // What an interrupted TLS call waits for before it is tried again.
    enum class Await { nothing, readable, writable, broken };

    Progress connect_next();
    Progress tcp_done();
    Progress handshake();
    Await await_of(int result) const;
    void drop_socket();

    addrinfo* addresses_ = nullptr;
    addrinfo* next_address_ = nullptr;
    NativeSocket socket_ = kNoSocket;
    SSL* tls_ = nullptr;
    Stage stage_ = Stage::idle;
    Await handshake_awaits_ = Await::nothing;
    Await send_awaits_ = Await::nothing;
    Await receive_awaits_ = Await::nothing;
};
