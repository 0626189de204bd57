// SPDX-License-Identifier: GPL-3.0-or-later
// The publisher's thread owns the MQTT client: every call into the library
// happens there, so the library needs no threading of its own. The UI thread
// only leaves the latest weight and state in a shared box and rings a
// loopback socket that the thread's select() watches beside the broker's.
#include "publish/mqtt_publisher.h"

// The system's sockets before the library, which includes them on Windows.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using NativeSocket = SOCKET;
constexpr NativeSocket kNoSocket = INVALID_SOCKET;
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
#endif

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "publish/publish_messages.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Also how long a broker may take to answer the connect: a socket that
// accepts and never answers is given up after this.
constexpr int kKeepAliveSeconds = 10;
constexpr auto kFirstRetry = 1s;
constexpr auto kLastRetry = 30s;
// While the library works through a connect (TCP, then TLS), it is driven
// at this beat; once connected, only sockets and the keep-alive wake it.
constexpr auto kConnectingBeat = 50ms;
constexpr auto kConnectedBeat = 1000ms;
// A clean close waits this long for the offline state to be taken.
constexpr auto kGoodbyeLimit = 1500ms;
// The window waits this long for the thread as it closes; a thread stuck in
// a name lookup is left to finish alone.
constexpr auto kJoinLimit = 3s;

std::atomic<int> running_threads{0};

void close_socket(NativeSocket s)
{
#ifdef _WIN32
    closesocket(s);
#else
    ::close(s);
#endif
}

void set_nonblocking(NativeSocket s)
{
#ifdef _WIN32
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
#else
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
#endif
}

// A UDP socket on 127.0.0.1 connected to itself: a byte sent wakes the
// select() of the publishing thread. (Windows selects on sockets only, so
// no pipe.)
class WakeSocket {
public:
    WakeSocket()
    {
        NativeSocket s = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (s == kNoSocket)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close_socket(s);
            return;
        }
        set_nonblocking(s);
        socket_ = s;
    }
    ~WakeSocket()
    {
        if (socket_ != kNoSocket)
            close_socket(socket_);
    }
    WakeSocket(const WakeSocket&) = delete;
    WakeSocket& operator=(const WakeSocket&) = delete;

    NativeSocket socket() const { return socket_; }
    void ring() const
    {
        if (socket_ != kNoSocket)
            (void)::send(socket_, "w", 1, 0);
    }
    void drain() const
    {
        char buffer[64];
        while (::recv(socket_, buffer, static_cast<int>(sizeof buffer), 0) > 0) {}
    }

private:
    NativeSocket socket_ = kNoSocket;
};

struct LinkState {
    std::string port;
    bool open = false;
};

// What the UI thread and the publishing thread share, under the mutex.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool finished = false;
    std::optional<PublishedReading> weight;
    bool weight_news = false;
    std::optional<LinkState> state;
    bool state_news = false;
    PublishStatusCallback status;
    WakeSocket wake;
};

// The library's callbacks, on the publishing thread.
struct ClientEvents {
    int connack = -1;  // -1: none yet; 0: accepted; more: refused
    bool connected = false;
    int goodbye_mid = -1;
    bool goodbye_taken = false;
};

class Session {
public:
    Session(PublishSettings settings, std::shared_ptr<Shared> shared)
        : settings_(std::move(settings)),
          shared_(std::move(shared))
    {
    }

    void run()
    {
        auto pause = Clock::duration(kFirstRetry);
        report(PublishStatus::connecting);
        while (!stopping()) {
            const Outcome outcome = attempt();
            if (stopping())
                break;
            if (outcome.was_connected)
                pause = kFirstRetry;
            report(outcome.refused ? PublishStatus::refused : PublishStatus::retrying);
            std::unique_lock lock(shared_->mutex);
            shared_->changed.wait_for(lock, pause, [&] { return shared_->stopping; });
            pause = std::min<Clock::duration>(pause * 2, kLastRetry);
        }
        std::lock_guard lock(shared_->mutex);
        shared_->finished = true;
        shared_->changed.notify_all();
    }

private:
    struct Outcome {
        bool was_connected = false;
        bool refused = false;
    };

    bool stopping()
    {
        std::lock_guard lock(shared_->mutex);
        return shared_->stopping;
    }

    void report(PublishStatus status)
    {
        // Under the lock: once the window has said stop, no report reaches it.
        std::lock_guard lock(shared_->mutex);
        if (!shared_->stopping && shared_->status)
            shared_->status(status);
    }

    mosquitto* new_client(ClientEvents& events)
    {
        mosquitto* client = mosquitto_new(nullptr, true, &events);
        if (!client)
            return nullptr;
        mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        const std::string will = offline_message();
        mosquitto_will_set(client, settings_.topic_of("state").c_str(), static_cast<int>(will.size()), will.data(),
                           1, true);
        if (!settings_.user.empty())
            mosquitto_username_pw_set(client, settings_.user.c_str(),
                                      settings_.password.empty() ? nullptr : settings_.password.c_str());
        if (settings_.broker.tls) {
            if (settings_.ca_file.empty())
                mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            else
                mosquitto_tls_set(client, settings_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
        }
        mosquitto_connect_callback_set(client, [](mosquitto*, void* data, int rc) {
            auto& e = *static_cast<ClientEvents*>(data);
            e.connack = rc;
            e.connected = rc == 0;
        });
        mosquitto_disconnect_callback_set(
            client, [](mosquitto*, void* data, int) { static_cast<ClientEvents*>(data)->connected = false; });
        mosquitto_publish_callback_set(client, [](mosquitto*, void* data, int mid) {
            auto& e = *static_cast<ClientEvents*>(data);
            if (mid == e.goodbye_mid)
                e.goodbye_taken = true;
        });
        return client;
    }

    // One connection, from the connect to its end.
    Outcome attempt()
    {
        Outcome outcome;
        ClientEvents events;
        mosquitto* client = new_client(events);
        if (!client)
            return outcome;
        // The name lookup blocks this thread, never the window's.
        if (mosquitto_connect_async(client, settings_.broker.host.c_str(), settings_.broker.port,
                                    kKeepAliveSeconds) != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(client);
            return outcome;
        }
        const auto answer_by = Clock::now() + std::chrono::seconds(kKeepAliveSeconds);
        bool announced = false;
        while (true) {
            if (stopping()) {
                if (events.connected)
                    say_goodbye(client, events);
                break;
            }
            if (events.connack > 0)
                break;
            if (events.connected) {
                if (!announced) {
                    announced = outcome.was_connected = true;
                    report(PublishStatus::connected);
                    send_news(client, true);
                } else {
                    send_news(client, false);
                }
            } else if (announced || Clock::now() > answer_by) {
                break;
            }
            if (!turn(client, events.connected ? kConnectedBeat : kConnectingBeat, !events.connected))
                break;
        }
        // The library may end the connection as it reports the refusal.
        outcome.refused = events.connack > 0;
        mosquitto_destroy(client);
        return outcome;
    }

    // Waits for the broker's socket or a ring, then lets the library read,
    // write and keep the connection alive. False when the connection ended.
    bool turn(mosquitto* client, Clock::duration beat, bool connecting)
    {
        const int client_socket = mosquitto_socket(client);
        if (client_socket < 0)
            return false;
        const auto broker = static_cast<NativeSocket>(client_socket);
        const NativeSocket wake = shared_->wake.socket();
        fd_set readable, writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_SET(broker, &readable);
        if (mosquitto_want_write(client))
            FD_SET(broker, &writable);
        int highest = static_cast<int>(broker);
        if (wake != kNoSocket) {
            FD_SET(wake, &readable);
            highest = std::max(highest, static_cast<int>(wake));
        }
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(beat).count();
        timeval timeout{static_cast<decltype(timeval::tv_sec)>(micros / 1000000),
                        static_cast<decltype(timeval::tv_usec)>(micros % 1000000)};
        const int ready = ::select(highest + 1, &readable, &writable, nullptr, &timeout);
        if (ready < 0)
            return true;  // interrupted: the next turn looks again
        if (wake != kNoSocket && FD_ISSET(wake, &readable))
            shared_->wake.drain();
        // While connecting, the library moves the TLS handshake on from its
        // read step, readable or not.
        if (connecting || FD_ISSET(broker, &readable)) {
            if (mosquitto_loop_read(client, 1) != MOSQ_ERR_SUCCESS)
                return false;
        }
        if (mosquitto_socket(client) >= 0 && FD_ISSET(broker, &writable)) {
            if (mosquitto_loop_write(client, 1) != MOSQ_ERR_SUCCESS)
                return false;
        }
        return mosquitto_loop_misc(client) == MOSQ_ERR_SUCCESS && mosquitto_socket(client) >= 0;
    }

    // The latest state and weight. After a (re)connect both go out again, so
    // the retained messages are the current ones. A weight waits while the
    // last one is still unsent: only the latest counts, nothing piles up.
    void send_news(mosquitto* client, bool all)
    {
        std::optional<LinkState> state;
        std::optional<PublishedReading> weight;
        {
            std::lock_guard lock(shared_->mutex);
            if ((all || shared_->state_news) && shared_->state) {
                state = shared_->state;
                shared_->state_news = false;
            }
            if ((all || shared_->weight_news) && shared_->weight && !mosquitto_want_write(client)) {
                weight = shared_->weight;
                shared_->weight_news = false;
            }
        }
        if (state) {
            const std::string payload = state_message(state->port, state->open);
            mosquitto_publish(client, nullptr, settings_.topic_of("state").c_str(),
                              static_cast<int>(payload.size()), payload.data(), 1, true);
        }
        if (weight) {
            const std::string payload = weight_message(*weight, ++seq_);
            mosquitto_publish(client, nullptr, settings_.topic_of("weight").c_str(),
                              static_cast<int>(payload.size()), payload.data(), 0, true);
        }
    }

    // A clean close: the offline state, as the will would have said it, then
    // a disconnect, which makes the broker drop the will.
    void say_goodbye(mosquitto* client, ClientEvents& events)
    {
        const std::string payload = offline_message();
        int mid = 0;
        if (mosquitto_publish(client, &mid, settings_.topic_of("state").c_str(), static_cast<int>(payload.size()),
                              payload.data(), 1, true) != MOSQ_ERR_SUCCESS)
            return;
        events.goodbye_mid = mid;
        const auto until = Clock::now() + kGoodbyeLimit;
        while (!events.goodbye_taken && Clock::now() < until)
            if (!turn(client, 50ms, false))
                return;
        mosquitto_disconnect(client);
        while (mosquitto_socket(client) >= 0 && Clock::now() < until)
            if (!turn(client, 50ms, false))
                return;
    }

    PublishSettings settings_;
    std::shared_ptr<Shared> shared_;
    std::uint64_t seq_ = 0;
};

class MqttPublisher final : public Publisher {
public:
    MqttPublisher(const PublishSettings& settings, PublishStatusCallback status)
        : shared_(std::make_shared<Shared>())
    {
        shared_->status = std::move(status);
        ++running_threads;
        try {
            thread_ = std::thread([session = Session(settings, shared_)]() mutable {
                session.run();
                --running_threads;
            });
        } catch (...) {
            --running_threads;
            throw;
        }
    }

    ~MqttPublisher() override
    {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stopping = true;
            shared_->status = nullptr;
        }
        shared_->changed.notify_all();
        shared_->wake.ring();
        bool finished = false;
        {
            std::unique_lock lock(shared_->mutex);
            finished = shared_->changed.wait_for(lock, kJoinLimit, [&] { return shared_->finished; });
        }
        if (finished)
            thread_.join();
        else
            thread_.detach();  // it holds what it uses, and ends by itself
    }

    void reading(const PublishedReading& reading) noexcept override
    {
        try {
            if (!pacer_.due(reading.text, Clock::now()))
                return;
            {
                std::lock_guard lock(shared_->mutex);
                shared_->weight = reading;
                shared_->weight_news = true;
            }
            shared_->wake.ring();
        } catch (...) {
            // Publishing must never cost the window a reading.
        }
    }

    void link_state(const std::string& port, bool open) noexcept override
    {
        try {
            {
                std::lock_guard lock(shared_->mutex);
                shared_->state = LinkState{port, open};
                shared_->state_news = true;
            }
            shared_->wake.ring();
        } catch (...) {
        }
    }

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    WeightPacer pacer_;
};

}  // namespace

int running_publisher_threads()
{
    return running_threads.load();
}

std::unique_ptr<Publisher> start_mqtt_publisher(const PublishSettings& settings, PublishStatusCallback status)
{
    static std::once_flag library;
    std::call_once(library, [] { mosquitto_lib_init(); });
    return std::make_unique<MqttPublisher>(settings, std::move(status));
}
