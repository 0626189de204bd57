// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A broker of the test's own on a loopback port: a thread that accepts one
// connection at a time and plays a script against it, for the brokers that
// Debian's mosquitto will not play (a hostile one, a plain listener where
// TLS is expected). Plain TCP only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace mqtt_test {

class ScriptedBroker {
public:
    // Runs on the broker's thread with the accepted socket, which is closed
    // when the script returns; `number` counts connections from 1.
    using Script = std::function<void(int socket, int number)>;

    // port 0: a free one.
    explicit ScriptedBroker(Script script, int port = 0) : script_(std::move(script))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            ::listen(listener_, 16) != 0)
            throw std::runtime_error("no listening loopback socket on port " + std::to_string(port));
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedBroker()
    {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }
    ScriptedBroker(const ScriptedBroker&) = delete;
    ScriptedBroker& operator=(const ScriptedBroker&) = delete;

    int port() const { return port_; }
    bool stopping() const { return stopping_; }

    // Waits until `count` scripts have ended.
    bool wait_served(int count, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return served_ >= count; });
    }
    int served() const
    {
        std::lock_guard lock(mutex_);
        return served_;
    }

private:
    void serve()
    {
        int number = 0;
        while (!stopping_) {
            pollfd pending{listener_, POLLIN, 0};
            if (::poll(&pending, 1, 100) != 1)
                continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            script_(connection, ++number);
            ::close(connection);
            std::lock_guard lock(mutex_);
            ++served_;
            changed_.notify_all();
        }
    }

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int served_ = 0;
    std::thread thread_;
};

// MQTT's variable-length "remaining length".
inline std::string remaining_length(std::size_t length)
{
    std::string bytes;
    do {
        auto digit = static_cast<unsigned char>(length % 128);
        length /= 128;
        if (length > 0)
            digit |= 0x80;
        bytes.push_back(static_cast<char>(digit));
    } while (length > 0);
    return bytes;
}

// Reads what arrives within the limit, up to `most` bytes; stops early
// once the peer closes. nullopt when the peer closed before sending anything.
inline std::optional<std::string> receive_some(int socket, std::size_t most, std::chrono::milliseconds limit)
{
    std::string got;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (got.size() < most && std::chrono::steady_clock::now() < until) {
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, 50) != 1)
            continue;
        char buffer[512];
        const ssize_t n = ::recv(socket, buffer, std::min(sizeof buffer, most - got.size()), 0);
        if (n <= 0)
            return got.empty() ? std::nullopt : std::optional(got);
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// One whole MQTT packet from the socket (the client's CONNECT), or nothing
// when none comes within the limit.
inline std::optional<std::string> receive_packet(int socket,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    std::string packet;
    std::size_t length = 0;
    std::size_t header = 0;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (header == 0 && packet.size() >= 2) {
            std::size_t multiplier = 1;
            for (std::size_t i = 1; i < packet.size() && i <= 4; ++i) {
                length += (static_cast<unsigned char>(packet[i]) & 0x7f) * multiplier;
                multiplier *= 128;
                if ((static_cast<unsigned char>(packet[i]) & 0x80) == 0) {
                    header = i + 1;
                    break;
                }
            }
            if (header == 0)
                length = 0;
        }
        if (header != 0 && packet.size() >= header + length)
            return packet;
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, 50) != 1)
            continue;
        char byte;
        if (::recv(socket, &byte, 1, 0) != 1)
            return std::nullopt;
        packet.push_back(byte);
    }
    return std::nullopt;
}

inline bool send_all(int socket, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace mqtt_test
