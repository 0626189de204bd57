// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A real MQTT broker for the tests: Debian's mosquitto with a config of its
// own on a free loopback port (plain, TLS with a CA made here, or with a
// password file), and a subscriber that records what arrives.

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "eventually.h"

namespace mqtt_test {

using Clock = std::chrono::steady_clock;

// Binds throwaway loopback sockets, writes certificates and a broker configuration into a folder,
// forks a broker process on them and records what it delivers. A port is picked first, then the
// configuration naming it is written, and the broker counts as up once that port accepts a
// connection. The same login value configures both ends: the broker demands what it holds and the
// subscriber presents it, so both should be given equal ones. Messages arrive on the MQTT
// library's thread and reach the test thread through a mutex and a condition variable.
inline int free_loopback_port()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(s);
    return ntohs(address.sin_port);
}

// A socket listening on a free loopback port that nobody serves: it accepts
// up to its backlog and never answers. The socket and its port.
inline std::pair<int, int> listening_loopback_socket(int backlog)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind lets the kernel choose one; getsockname then reads the
    // choice back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0 || ::listen(s, backlog) != 0)
        throw std::runtime_error("no listening loopback socket");
    // The caller owns the descriptor and has to close it; the port is converted from network to
    // host byte order.
    return {s, static_cast<int>(ntohs(address.sin_port))};
}

// One connection attempt, closed again at once. With no listener on the port, loopback refuses it
// immediately, so this can be polled.
inline bool port_accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

// Goes through the shell, so callers can redirect and quote; any exit status other than 0 becomes
// an exception carrying the whole command.
inline void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// A CA, and a server certificate it signed for the names given (by
// default localhost and 127.0.0.1).
struct TestPki {
    // The name prefixes every file, so several CAs can share one folder: "ca" gives ca.crt,
    // ca-server.crt and ca-server.key.
    explicit TestPki(const std::filesystem::path& folder, const std::string& name = "ca",
                     const std::string& names = "DNS:localhost,IP:127.0.0.1")
        : ca_cert((folder / (name + ".crt")).string()),
          server_cert((folder / (name + "-server.crt")).string()),
          server_key((folder / (name + "-server.key")).string())
    {
        const std::string ca_key = (folder / (name + ".key")).string();
        const std::string csr = (folder / (name + "-server.csr")).string();
        const std::string ext = (folder / (name + "-server.ext")).string();
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // openssl reads it.
        std::ofstream(ext) << "subjectAltName=" << names << "\n";
        const std::string quiet = " >/dev/null 2>&1";
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" + name +
            "-test-ca -keyout " + ca_key + " -out " + ca_cert + quiet);
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost -keyout " +
            server_key + " -out " + csr + quiet);
        // The signing step needs the CA pair and the request from the two commands above. The
        // alternative names enter the certificate here, through the extension file; the request
        // carries only the common name.
        run("openssl x509 -req -in " + csr + " -CA " + ca_cert + " -CAkey " + ca_key +
            " -CAcreateserial -days 2 -extfile " + ext + " -out " + server_cert + quiet);
    }
    std::string ca_cert, server_cert, server_key;
};

struct Login {
    // Not owned. Null means plain MQTT; otherwise it must stay valid while a Broker or Subscriber
    // is being constructed, where its paths are read.
    const TestPki* tls = nullptr;
    std::string user = {};
    std::string password = {};
};

class Broker {
public:
    // With a user and password, anonymous clients are refused.
    using Options = Login;

    Broker(std::filesystem::path folder, Options options)
        : folder_(std::move(folder)),
          options_(std::move(options)),
          port_(free_loopback_port())
    {
        std::ofstream conf(conf_path());
        // Started as root it would drop to its own user and lose the files
        // made here; as anyone else the line is ignored.
        conf << "user root\npersistence false\nlog_dest stderr\n";
        conf << "listener " << port_ << " 127.0.0.1\n";
        if (options_.tls)
            conf << "cafile " << options_.tls->ca_cert << "\ncertfile " << options_.tls->server_cert
                 << "\nkeyfile " << options_.tls->server_key << "\n";
        // An empty user name selects the anonymous configuration, and the password is then
        // ignored.
        if (!options_.user.empty()) {
            const std::string passwords = (folder_ / "passwords").string();
            // The single quotes keep spaces and shell characters intact, so the folder, user and
            // password must not contain a single quote themselves.
            run("mosquitto_passwd -c -b '" + passwords + "' '" + options_.user + "' '" + options_.password + "'");
            conf << "allow_anonymous false\npassword_file " << passwords << "\n";
        } else {
            conf << "allow_anonymous true\n";
        }
        // Flushes the configuration before the broker process opens it.
        conf.close();
        start();
    }
    ~Broker() { stop(SIGTERM); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& host = "127.0.0.1") const
    {
        return std::string(options_.tls ? "mqtts://" : "mqtt://") + host + ":" + std::to_string(port_);
    }

    // Also brings the broker back after stop(), on the same port and configuration, with the log
    // appended to. Call it only while none is running, since it overwrites pid_.
    void start()
    {
        const std::string log = (folder_ / "broker.log").string();
        pid_ = fork();
        if (pid_ == 0) {
            // Without its log the broker's complaints would be lost: better
            // not to start at all.
            if (!std::freopen(log.c_str(), "a", stderr))
                _exit(126);
            // Returns only on failure. _exit then ends the child without running the test
            // program's exit handlers or flushing its copied buffers.
            execlp("mosquitto", "mosquitto", "-c", conf_path().c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        bool died = false;
        const bool up = eventually(
            [&] {
                // With WNOHANG this gives 0 while the child runs and its pid once it has exited,
                // so a broker that rejects its configuration ends the wait at once instead of
                // after 20 seconds.
                died = waitpid(pid_, nullptr, WNOHANG) == pid_;
                return died || port_accepts(port_);
            },
            std::chrono::seconds(20), std::chrono::milliseconds(10));
        if (!up || died)
            throw std::runtime_error("the broker did not come up; see " + log);
    }

    // SIGKILL: the broker dies as a crashed or unplugged server does.
    void stop(int signal_number = SIGKILL)
    {
        // Makes a second stop harmless, such as the destructor's after a test has killed the
        // broker; kill with -1 would signal every process it may.
        if (pid_ <= 0)
            return;
        ::kill(pid_, signal_number);
        // Blocks until the process is gone and reaped, so its listening socket is closed before
        // start() can be called again.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::string conf_path() const { return (folder_ / "broker.conf").string(); }

    std::filesystem::path folder_;
    Options options_;
    int port_;
    pid_t pid_ = -1;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retained;
    Clock::time_point arrived;
};

// Subscribes to everything on the broker and keeps what arrives, in order.
class Subscriber {
public:
    explicit Subscriber(int port) : Subscriber(port, Login{}) {}
    Subscriber(int port, const Login& login)
    {
        mosquitto_lib_init();
        // A null id with a clean session lets the library make up a client id. The object itself
        // is handed to the callbacks, which is why it cannot be copied.
        client_ = mosquitto_new(nullptr, true, this);
        if (login.tls)
            mosquitto_tls_set(client_, login.tls->ca_cert.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (!login.user.empty())
            mosquitto_username_pw_set(client_, login.user.c_str(), login.password.c_str());
        // Subscribing here rather than once after connecting renews the subscription on every
        // reconnect, as a clean session leaves none on the broker.
        mosquitto_connect_callback_set(client_, [](mosquitto* m, void*, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, "#", 1);
        });
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<Subscriber*>(self)->set_subscribed();
        });
        mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
            // Topic and payload are copied because the library frees its message after the
            // callback. The payload goes by length, so zero bytes survive.
            static_cast<Subscriber*>(self)->add(
                {m->topic,
                 std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
                 m->retain, Clock::now()});
        });
        mosquitto_reconnect_delay_set(client_, 1, 1, false);
        // With TLS this host name is checked against the certificate, so the names given to
        // TestPki must include localhost.
        mosquitto_connect_async(client_, login.tls ? "localhost" : "127.0.0.1", port, 30);
        mosquitto_loop_start(client_);
        // Waits for the broker's acknowledgement, so whatever is published after construction is
        // not missed.
        if (!wait([&] { return subscribed_; }, 20000))
            throw std::runtime_error("the subscriber did not subscribe");
    }
    ~Subscriber()
    {
        mosquitto_disconnect(client_);
        // The network thread must have ended before the client is destroyed, since its callbacks
        // use both the client and this object.
        mosquitto_loop_stop(client_, true);
        mosquitto_destroy(client_);
    }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    // Returns a copy taken under the lock. The topic is compared exactly, without MQTT wildcards,
    // and an empty one selects everything.
    std::vector<Message> messages(const std::string& topic = "") const
    {
        std::lock_guard lock(mutex_);
        std::vector<Message> out;
        for (const auto& m : messages_)
            if (topic.empty() || m.topic == topic)
                out.push_back(m);
        return out;
    }

    // Waits, without the caller's event loop, until the messages so far
    // satisfy the condition.
    bool wait_for(const std::function<bool(const std::vector<Message>&)>& condition, int timeout_ms = 20000) const
    {
        std::unique_lock lock(mutex_);
        // The condition runs with the mutex held, so it must look only at the vector passed to it;
        // calling messages() from inside would deadlock.
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return condition(messages_); });
    }

private:
    void set_subscribed()
    {
        std::lock_guard lock(mutex_);
        subscribed_ = true;
        changed_.notify_all();
    }
    void add(Message message)
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
        changed_.notify_all();
    }
    bool wait(const std::function<bool()>& condition, int timeout_ms)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), condition);
    }

    mosquitto* client_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Message> messages_;
    // Set at the first acknowledgement and never cleared, so it does not tell whether the client
    // is connected now.
    bool subscribed_ = false;
};

}  // namespace mqtt_test
