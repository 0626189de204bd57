// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/mqtt_transport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>

namespace {

#ifdef _WIN32
// Carries a byte stream over a nonblocking TCP socket, with OpenSSL on top when start() was given
// a session. start() looks the host up and begins a connect; the caller then waits on the socket
// and calls advance(), which takes stage_ through tcp and handshake to open or failed. send() and
// receive() work only in the open stage. An OpenSSL call that cannot finish leaves the readiness
// it needs in an Await field, and wants_write() turns those fields into what the caller selects
// for.
constexpr int kNoSignal = 0;
#else
// A plain send() to a connection the peer has closed then fails with an error instead of raising
// SIGPIPE, which by default ends the process.
constexpr int kNoSignal = MSG_NOSIGNAL;
#endif

// OpenSSL's calls and Windows' socket calls take an int length. A larger size is cut to INT_MAX,
// and the count returned tells the caller how much went.
int at_most_int(std::size_t size)
{
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

NativeSocket new_stream_socket(int family)
{
#ifdef _WIN32
    return ::socket(family, SOCK_STREAM, IPPROTO_TCP);
#else
    // Set at creation, so that no program started from another thread in between inherits the
    // socket.
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#endif
}

// Why a background connect failed; 0 when it succeeded.
int connect_error(NativeSocket s)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        return -1;
    return error;
}

}  // namespace

MqttTransport::~MqttTransport()
{
    if (tls_) {
        if (stage_ == Stage::open) {
            // Tells the broker that the stream ends here, if the socket
            // takes it at once; nothing waits for its answer.
            ERR_clear_error();
            (void)SSL_shutdown(tls_);
            ERR_clear_error();
        }
        // Frees the BIO along with the session. The socket stays open, because the BIO was made
        // with BIO_NOCLOSE, and is closed below.
        SSL_free(tls_);
    }
    drop_socket();
    if (addresses_)
        freeaddrinfo(addresses_);
}

void MqttTransport::drop_socket()
{
    if (socket_ != kNoSocket)
        close_socket(socket_);
    socket_ = kNoSocket;
}

bool MqttTransport::start(const std::string& host, int port, SSL* tls)
{
    // Taken before the first check, so that the destructor frees the session even when start()
    // returns false.
    tls_ = tls;
    stage_ = Stage::failed;
    // c_str() would end at an embedded null, and a shorter name than the one given would be looked
    // up.
    if (host.empty() || host.find('\0') != std::string::npos)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses_) != 0) {
        // The destructor frees whatever is here, and a failed lookup leaves nothing to free.
        addresses_ = nullptr;
        return false;
    }
    next_address_ = addresses_;
    return connect_next() != Progress::failed;
}

// The next address that takes a connect, started or done.
MqttTransport::Progress MqttTransport::connect_next()
{
    drop_socket();
    while (next_address_) {
        const addrinfo* address = next_address_;
        // Moved on before the attempt, so a later call goes on with the following address. With
        // two addresses and the first refused in the background, advance() comes back here, the
        // old socket is dropped and the second is tried.
        next_address_ = address->ai_next;
        socket_ = new_stream_socket(address->ai_family);
        if (socket_ == kNoSocket)
            continue;
        if (set_nonblocking(socket_)) {
            if (::connect(socket_, address->ai_addr, static_cast<socklen_t>(address->ai_addrlen)) == 0)
                return tcp_done();
            if (connect_in_progress()) {
                stage_ = Stage::tcp;
                return Progress::working;
            }
        }
        drop_socket();
    }
    stage_ = Stage::failed;
    return Progress::failed;
}

MqttTransport::Progress MqttTransport::advance(const SocketReady& ready)
{
    switch (stage_) {
    case Stage::tcp:
        if (!ready.writable && !ready.failed)
            return Progress::working;
        // A background connect makes the socket writable when it fails as well as when it
        // succeeds, so only the socket's error tells the two apart.
        return connect_error(socket_) == 0 ? tcp_done() : connect_next();
    case Stage::handshake:
        return handshake();
    case Stage::open:
        return Progress::open;
    default:
        return Progress::failed;
    }
}

MqttTransport::Progress MqttTransport::tcp_done()
{
    if (!tls_) {
        stage_ = Stage::open;
        return Progress::open;
    }
    // OpenSSL keeps a socket in an int; Windows' socket handles fit in one.
    BIO* stream = BIO_new_socket(static_cast<int>(socket_), BIO_NOCLOSE);
    if (!stream) {
        stage_ = Stage::failed;
        return Progress::failed;
    }
    // The session takes over the BIO's single reference, though it is passed for both reading and
    // writing, so it is not freed here.
    SSL_set_bio(tls_, stream, stream);
    SSL_set_connect_state(tls_);
    stage_ = Stage::handshake;
    return handshake();
}

MqttTransport::Progress MqttTransport::handshake()
{
    // SSL_get_error() also looks at the thread's error queue: a leftover entry could make a
    // handshake that merely waits look broken.
    ERR_clear_error();
    const int result = SSL_do_handshake(tls_);
    if (result == 1) {
        // With SSL_VERIFY_PEER a certificate that fails ends the handshake;
        // asked again, so that only a verified broker ever opens the stream.
        const bool verified = SSL_get_verify_result(tls_) == X509_V_OK &&
            SSL_get0_peer_certificate(tls_) != nullptr;
        stage_ = verified ? Stage::open : Stage::failed;
        return verified ? Progress::open : Progress::failed;
    }
    handshake_awaits_ = await_of(result);
    ERR_clear_error();
    if (handshake_awaits_ == Await::broken) {
        // A failed handshake ends the attempt: the remaining addresses are tried only after a
        // failed TCP connect.
        stage_ = Stage::failed;
        return Progress::failed;
    }
    return Progress::working;
}

// Must follow the OpenSSL call directly, before the error queue is cleared. The peer's orderly
// close counts as broken too.
MqttTransport::Await MqttTransport::await_of(int result) const
{
    switch (SSL_get_error(tls_, result)) {
    case SSL_ERROR_WANT_READ:
        return Await::readable;
    case SSL_ERROR_WANT_WRITE:
        return Await::writable;
    default:
        return Await::broken;
    }
}

// An idle socket is nearly always writable, so asking without need would make select() return at
// once, over and over.
bool MqttTransport::wants_write(bool have_output) const
{
    switch (stage_) {
    case Stage::tcp:
        return true;
    case Stage::handshake:
        return handshake_awaits_ == Await::writable;
    case Stage::open:
        if (!tls_)
            return have_output;
        // A TLS write that waits for the socket to be readable is tried
        // again after the next read, not on every writable wake.
        return receive_awaits_ == Await::writable || send_awaits_ == Await::writable ||
            (have_output && send_awaits_ != Await::readable);
    default:
        return false;
    }
}

long MqttTransport::send(const char* data, std::size_t size)
{
    if (stage_ != Stage::open)
        return -1;
    // SSL_write() has no defined result for zero bytes.
    if (size == 0)
        return 0;
    if (!tls_) {
        const auto sent = ::send(socket_, data, at_most_int(size), kNoSignal);
        if (sent >= 0)
            return static_cast<long>(sent);
        return socket_would_block() ? 0 : -1;
    }
    ERR_clear_error();
    // May take fewer bytes than offered. After a 0 the next call must offer the same bytes again,
    // since OpenSSL may already hold a record made from them.
    const int sent = SSL_write(tls_, data, at_most_int(size));
    send_awaits_ = sent > 0 ? Await::nothing : await_of(sent);
    ERR_clear_error();
    if (sent > 0)
        return sent;
    return send_awaits_ == Await::broken ? -1 : 0;
}

long MqttTransport::receive(char* buffer, std::size_t size)
{
    if (stage_ != Stage::open)
        return -1;
    if (!tls_) {
        const auto got = ::recv(socket_, buffer, at_most_int(size), 0);
        if (got > 0)
            return static_cast<long>(got);
        // 0: the broker closed the connection.
        return got < 0 && socket_would_block() ? 0 : -1;
    }
    ERR_clear_error();
    const int got = SSL_read(tls_, buffer, at_most_int(size));
    receive_awaits_ = got > 0 ? Await::nothing : await_of(got);
    ERR_clear_error();
    if (got > 0)
        return got;
    return receive_awaits_ == Await::broken ? -1 : 0;
}

// Undecrypted bytes count as well, so receive() may still return 0 after a true.
bool MqttTransport::has_buffered_input() const
{
    return tls_ && stage_ == Stage::open && SSL_has_pending(tls_) == 1;
}
