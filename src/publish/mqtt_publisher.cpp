// SPDX-License-Identifier: GPL-3.0-or-later
// The publisher's thread owns the connection to the broker: every socket
// and TLS call happens there. The UI thread only leaves the latest weight
// and state in a shared box and rings a loopback socket that the thread's
// select() watches beside the broker's; the thread waits on nothing else,
// also between attempts. Its phases are one enum that its loop switches on.
#include "publish/mqtt_publisher.h"

// The system's sockets before anything that may bring in windows.h.
#include "platform/native_socket.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "publish/mqtt_connection.h"
#include "publish/mqtt_packets.h"
#include "publish/publish_messages.h"
#include "platform/named_file_read.h"
#include "publish/retry_delay.h"
#include "publish/tls_context.h"
#include "platform/wake_socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Also how long a broker may take to answer the connect: a socket that
// accepts and never answers is given up after this.
constexpr auto kKeepAlive = 10s;
// The longest wait between two looks at the shared box and the clock, were
// a ring ever lost.
constexpr auto kLongestWait = 1s;
// A clean close waits this long for the offline state to be taken.
constexpr auto kGoodbyeLimit = 1500ms;
// The window waits this long for the thread as it closes; a thread stuck in
// a name lookup is left to finish alone.
constexpr auto kJoinLimit = 3s;
// A bundle of all the public CAs a system trusts is about 220 KB.
constexpr std::size_t kLargestCaFile = 1024 * 1024;

std::atomic<int> running_threads{0};

struct LinkState {
    std::string port;
    bool open = false;
};

// What the UI thread and the publishing thread share, under the mutex.
struct Shared {
    std::mutex mutex;
    // Wakes the closing window, never the thread: the thread has finished,
    // or a report under way has been handed over.
    std::condition_variable thread_news;
    bool stopping = false;
    bool finished = false;
    // Status reports on their way to the window, which must outlive them.
    int reports_under_way = 0;
    std::optional<PublishedReading> weight;
    bool weight_news = false;
    std::optional<LinkState> state;
    bool state_news = false;
    PublishStatusCallback status;
    WakeSocket wake;
};

// Letters and digits only, at most 23 of them: the client ids every MQTT
// 3.1.1 broker must take. One per publisher, so that a reconnect takes over
// from a connection of its own that the broker still holds.
std::string new_client_id()
{
    std::uint64_t bits = 0;
    try {
        std::random_device random;
        bits = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    } catch (...) {
        // No random source: the clock differs from one start to the next.
    }
    bits ^= static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    char id[24];
    std::snprintf(id, sizeof id, "scaledisplay%011llx", static_cast<unsigned long long>(bits & 0xfffffffffffull));
    return id;
}

class Session {
public:
    Session(PublishSettings settings, std::shared_ptr<Shared> shared)
        : settings_(std::move(settings)),
          shared_(std::move(shared)),
          client_id_(new_client_id())
    {
    }

    void run()
    {
        keep_broken_pipes_from_this_thread();
        report(PublishStatus::connecting);
        Phase phase = Phase::starting;
        while (phase != Phase::stopped) {
            try {
                phase = next_phase(phase);
            } catch (...) {
                // Out of memory, most likely: this connection is dropped and
                // the next attempt tries again.
                pause_status_ = PublishStatus::retrying;
                phase = Phase::pausing;
            }
        }
        connection_.reset();
        std::lock_guard lock(shared_->mutex);
        shared_->finished = true;
        shared_->thread_news.notify_all();
    }

private:
    // Where the thread stands. Each turn of run()'s loop does one step of
    // the phase it is in and names the phase that follows.
    enum class Phase {
        // No connection: one is made and started (the name lookup blocks here).
        starting,
        // The stream and the broker's CONNACK are on their way.
        connecting,
        // The news goes out as it comes.
        connected,
        // The window closes: the offline state, then a disconnect.
        closing,
        // The attempt has ended: the retry delay before the next one.
        pausing,
        stopped,
    };

    Phase next_phase(Phase phase)
    {
        switch (phase) {
        case Phase::starting:
            return start();
        case Phase::connecting:
            return wait_for_connack();
        case Phase::connected:
            return keep_publishing();
        case Phase::closing:
            say_goodbye(*connection_);
            return Phase::stopped;
        case Phase::pausing:
            return pause_before_retry();
        case Phase::stopped:
            break;
        }
        return Phase::stopped;
    }

    Phase start()
    {
        if (stopping())
            return Phase::stopped;
        pause_status_ = PublishStatus::retrying;
        const std::string will = offline_message();
        const std::string will_topic = settings_.state_topic();
        const auto connect = connect_packet({client_id_, static_cast<std::uint16_t>(kKeepAlive.count()),
                                             will_topic, will, settings_.user, settings_.password});
        if (!connect)
            return Phase::pausing;
        SSL* tls_session = nullptr;
        if (settings_.broker.tls) {
            if (const auto problem = prepare_tls()) {
                pause_status_ = *problem;
                return Phase::pausing;
            }
            tls_session = tls_->new_session(settings_.broker.host);
            if (!tls_session) {
                pause_status_ = PublishStatus::tls_failed;
                return Phase::pausing;
            }
        }
        // The connection takes the TLS session over, whatever comes of it.
        connection_ = std::make_unique<MqttConnection>(*connect, kKeepAlive);
        // The name lookup blocks this thread, never the window's.
        if (!connection_->start(settings_.broker.host, settings_.broker.port, tls_session))
            return Phase::pausing;
        return Phase::connecting;
    }

    Phase wait_for_connack()
    {
        if (stopping())
            return Phase::stopped;
        switch (connection_->state()) {
        case MqttConnection::State::connecting:
            turn(*connection_, kLongestWait);
            return Phase::connecting;
        case MqttConnection::State::connected:
            retry_delay_.connected();
            report(PublishStatus::connected);
            // After a (re)connect both go out again, so the retained
            // messages are the current ones.
            send_news(*connection_, true);
            turn(*connection_, kLongestWait);
            return Phase::connected;
        case MqttConnection::State::refused:
            pause_status_ = PublishStatus::refused;
            return Phase::pausing;
        case MqttConnection::State::ended:
            break;
        }
        return Phase::pausing;
    }

    Phase keep_publishing()
    {
        if (stopping())
            return Phase::closing;
        if (connection_->state() != MqttConnection::State::connected)
            return Phase::pausing;
        send_news(*connection_, false);
        turn(*connection_, kLongestWait);
        return Phase::connected;
    }

    // The news that comes meanwhile waits in the shared box: only a stop
    // ends the pause early.
    Phase pause_before_retry()
    {
        connection_.reset();
        if (stopping())
            return Phase::stopped;
        report(pause_status_);
        const auto until = Clock::now() + retry_delay_.next();
        while (!stopping()) {
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero())
                return Phase::starting;
            wait_for_sockets(nullptr, std::min<Clock::duration>(left, kLongestWait));
        }
        return Phase::stopped;
    }

    bool stopping()
    {
        std::lock_guard lock(shared_->mutex);
        return shared_->stopping;
    }

    // Called outside the lock: the receiver may take locks of its own. Once
    // the window has said stop, no report starts; one under way holds the
    // window's close until it has been handed over.
    void report(PublishStatus status) noexcept
    {
        PublishStatusCallback receiver;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->stopping || !shared_->status)
                return;
            try {
                receiver = shared_->status;
            } catch (...) {
                return;  // no memory for the copy: the next status will do
            }
            ++shared_->reports_under_way;
        }
        try {
            receiver(status);
        } catch (...) {
        }
        std::lock_guard lock(shared_->mutex);
        --shared_->reports_under_way;
        shared_->thread_news.notify_all();
    }

    // The TLS context, made at the first attempt and kept: the CA file is
    // read once, by the reader that never opens a pipe or a device, and
    // OpenSSL gets its text. Until it can be made, each attempt tries again.
    std::optional<PublishStatus> prepare_tls()
    {
        if (tls_)
            return std::nullopt;
        std::optional<std::string> ca_pem;
        if (!settings_.ca_file.empty()) {
            ca_pem = read_small_file(settings_.ca_file, kLargestCaFile, std::nullopt);
            if (!ca_pem)
                return PublishStatus::ca_file_unreadable;
        }
        auto made = TlsContext::make(ca_pem);
        if (made.problem == TlsProblem::ca_unusable)
            return PublishStatus::ca_file_unreadable;
        if (!made.context)
            return PublishStatus::tls_failed;
        tls_ = std::move(made.context);
        return std::nullopt;
    }

    // Waits for the broker's socket, a ring or the connection's next
    // deadline, at most `longest`, then lets the connection move on.
    void turn(MqttConnection& connection, Clock::duration longest)
    {
        auto wait = std::min<Clock::duration>(connection.next_deadline() - Clock::now(), longest);
        if (wait < Clock::duration::zero() || connection.has_buffered_input())
            wait = Clock::duration::zero();
        const SocketReady ready = wait_for_sockets(&connection, wait);
        connection.step(ready, Clock::now());
    }

    // The thread's one way to wait: select() on the wake socket, which every
    // call from the window rings, and on the broker's socket when there is a
    // connection. What the broker's socket is ready for is returned.
    SocketReady wait_for_sockets(const MqttConnection* connection, Clock::duration wait)
    {
        const NativeSocket broker = connection ? connection->socket() : kNoSocket;
        const NativeSocket wake = shared_->wake.socket();
        fd_set readable, writable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        int highest = -1;
        if (broker != kNoSocket) {
            FD_SET(broker, &readable);
            if (connection->wants_write())
                FD_SET(broker, &writable);
            if (connection->connecting_tcp())
                FD_SET(broker, &failed);
            highest = static_cast<int>(broker);
        }
        if (wake != kNoSocket) {
            FD_SET(wake, &readable);
            highest = std::max(highest, static_cast<int>(wake));
        }
        if (highest < 0) {
            // Nothing to select on (Windows refuses empty sets): the clock
            // only, never longer than the beat.
            std::this_thread::sleep_for(wait);
            return {};
        }
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
        timeval timeout{static_cast<decltype(timeval::tv_sec)>(micros / 1000000),
                        static_cast<decltype(timeval::tv_usec)>(micros % 1000000)};
        SocketReady ready;
        if (::select(highest + 1, &readable, &writable, &failed, &timeout) > 0) {
            if (wake != kNoSocket && FD_ISSET(wake, &readable))
                shared_->wake.drain();
            if (broker != kNoSocket)
                ready = {FD_ISSET(broker, &readable) != 0, FD_ISSET(broker, &writable) != 0,
                         FD_ISSET(broker, &failed) != 0};
        }
        return ready;
    }

    // The latest state and weight: all of them, or only what is news. A
    // weight waits while the socket has not taken all that was queued: only
    // the latest counts, nothing piles up.
    void send_news(MqttConnection& connection, bool all)
    {
        std::optional<LinkState> state;
        std::optional<PublishedReading> weight;
        {
            std::lock_guard lock(shared_->mutex);
            if ((all || shared_->state_news) && shared_->state) {
                state = shared_->state;
                shared_->state_news = false;
            }
            if ((all || shared_->weight_news) && shared_->weight && !connection.has_unsent()) {
                weight = shared_->weight;
                shared_->weight_news = false;
            }
        }
        if (state)
            connection.publish(settings_.state_topic(), state_message(state->port, state->open), 1, true);
        if (weight)
            connection.publish(settings_.weight_topic(), weight_message(*weight, ++seq_), 0, true);
    }

    // A clean close: the offline state, as the will would have said it, then
    // a disconnect, which makes the broker drop the will.
    void say_goodbye(MqttConnection& connection)
    {
        const auto until = Clock::now() + kGoodbyeLimit;
        const auto still_connected = [&] {
            return connection.state() == MqttConnection::State::connected && Clock::now() < until;
        };
        const std::uint16_t id = connection.publish(settings_.state_topic(), offline_message(), 1, true);
        if (id == 0)
            return;
        while (!connection.acknowledged(id) && still_connected())
            turn(connection, until - Clock::now());
        connection.disconnect();
        do
            turn(connection, until - Clock::now());
        while (connection.has_unsent() && still_connected());
    }

    PublishSettings settings_;
    std::shared_ptr<Shared> shared_;
    std::string client_id_;
    std::unique_ptr<TlsContext> tls_;
    std::unique_ptr<MqttConnection> connection_;
    RetryDelay retry_delay_;
    // What the status bar shows from the end of an attempt to the next one.
    PublishStatus pause_status_ = PublishStatus::retrying;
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
        PublishStatusCallback receiver;  // let go of after the lock
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stopping = true;
            receiver = std::move(shared_->status);
            shared_->status = nullptr;
        }
        shared_->wake.ring();
        bool finished = false;
        {
            std::unique_lock lock(shared_->mutex);
            finished = shared_->thread_news.wait_for(lock, kJoinLimit, [&] { return shared_->finished; });
            // A report only hands the status over and returns; the window
            // must not go while one is under way.
            if (!finished)
                shared_->thread_news.wait(lock, [&] { return shared_->reports_under_way == 0; });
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
    start_sockets();
    return std::make_unique<MqttPublisher>(settings, std::move(status));
}
