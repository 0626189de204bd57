// SPDX-License-Identifier: GPL-3.0-or-later
// The publisher over TLS against Debian's mosquitto: the broker's name must
// be in its certificate, with the CA file's CAs and with the system's; a CA
// file that cannot be read never lets a plain connection out, says so, and
// is tried again at each retry; one read once is kept, whatever becomes of
// the file. Runs in a network namespace of its own.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <mutex>

#include "mqtt_broker.h"
#include "publisher_fixture.h"
#include "scripted_broker.h"

namespace {

using namespace mqtt_test;
using namespace std::chrono_literals;

class Tls : public PublisherFixture {
protected:
    std::unique_ptr<::Publisher> start_tls(const std::string& host, int port, const std::string& ca_file)
    {
        auto settings = settings_for(host, port, true);
        settings.ca_file = ca_file;
        return start_mqtt_publisher(settings, log.callback());
    }
    std::filesystem::path subfolder(const std::string& name)
    {
        std::filesystem::create_directories(folder / name);
        return folder / name;
    }
};

// OpenSSL's default paths, which stand for the system's CAs, follow
// SSL_CERT_FILE: the test's CA plays the system's.
class SystemCas {
public:
    explicit SystemCas(const std::string& file)
    {
        if (!file.empty())
            setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~SystemCas() { unsetenv("SSL_CERT_FILE"); }
    SystemCas(const SystemCas&) = delete;
    SystemCas& operator=(const SystemCas&) = delete;
};

TEST_F(Tls, TheBrokersNameMustBeInItsCertificate)
{
    const TestPki pki(folder);
    const TestPki elsewhere(folder, "elsewhere", "DNS:elsewhere.test");
    Broker right(subfolder("right"), {.tls = &pki});
    Broker wrong(subfolder("wrong"), {.tls = &elsewhere});
    const struct {
        const char* what;
        const char* host;
        const Broker& broker;
        std::string ca_file;
        std::string system_cas;
        bool connects;
    } cases[] = {
        {"a name in the certificate, its CA file", "localhost", right, pki.ca_cert, "", true},
        {"an address in the certificate, its CA file", "127.0.0.1", right, pki.ca_cert, "", true},
        {"a name in the certificate, the system's CAs", "localhost", right, "", pki.ca_cert, true},
        {"a name not in the certificate, its CA file", "localhost", wrong, elsewhere.ca_cert, "", false},
        {"an address not in the certificate, its CA file", "127.0.0.1", wrong, elsewhere.ca_cert, "", false},
        {"a name not in the certificate, the system's CAs", "localhost", wrong, "", elsewhere.ca_cert, false},
        {"a name in the certificate of a CA the system lacks", "localhost", right, "", elsewhere.ca_cert, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        const SystemCas system_cas(c.system_cas);
        auto publisher = start_tls(c.host, c.broker.port(), c.ca_file);
        if (c.connects) {
            EXPECT_TRUE(log.reaches(PublishStatus::connected)) << log.text();
        } else {
            EXPECT_TRUE(log.reported_times(PublishStatus::retrying, 2)) << log.text();
            EXPECT_EQ(log.count(PublishStatus::connected), 0) << log.text();
        }
    }
}

TEST_F(Tls, ACaFileThatCannotBeReadLetsNoPlainConnectOutAndIsReadAgainAtTheNextRetry)
{
    const TestPki pki(folder);
    Broker broker(subfolder("broker"), {.tls = &pki});
    broker.stop();
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
        {"a file that is gone before the first attempt", [](const std::string&) {}},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        const std::string ca = (folder / ("ca-" + std::to_string(++number) + ".crt")).string();
        c.make(ca);
        // Where the broker will be, a listener that records what it is sent.
        std::mutex mutex;
        std::vector<std::string> received;
        auto plain = std::make_unique<ScriptedBroker>(
            [&](int socket, int) {
                const auto first = receive_some(socket, 16, 2s);
                std::lock_guard lock(mutex);
                received.push_back(first.value_or(""));
            },
            broker.port());
        auto publisher = start_tls("localhost", broker.port(), ca);
        // Twice: the publisher goes on trying, as for a broker that is away.
        EXPECT_TRUE(log.reported_times(PublishStatus::ca_file_unreadable, 2)) << log.text();
        EXPECT_EQ(log.count(PublishStatus::connected), 0) << log.text();
        {
            std::lock_guard lock(mutex);
            std::printf("[ figures  ] %s: %zu connections reached the plain listener\n", c.what, received.size());
            for (const auto& bytes : received)
                EXPECT_TRUE(bytes.empty() || bytes.front() != '\x10') << "a CONNECT in clear text";
        }
        plain.reset();
        broker.start();
        std::filesystem::remove_all(ca);
        std::filesystem::copy_file(pki.ca_cert, ca);
        EXPECT_TRUE(log.reaches(PublishStatus::connected, 40s)) << log.text();
        publisher.reset();
        broker.stop();
    }
}

TEST_F(Tls, ACaFileReadOnceIsKeptWhateverBecomesOfIt)
{
    const TestPki pki(folder);
    Broker broker(subfolder("broker"), {.tls = &pki});
    const std::string ca = (folder / "ca-copy.crt").string();
    std::filesystem::copy_file(pki.ca_cert, ca);
    const int threads_before = running_publisher_threads();
    auto publisher = start_tls("localhost", broker.port(), ca);
    ASSERT_TRUE(log.reaches(PublishStatus::connected)) << log.text();
    // A FIFO in its place, which nobody writes: opened by name at the
    // reconnect, it would hold the thread for good.
    std::filesystem::remove(ca);
    ASSERT_EQ(::mkfifo(ca.c_str(), 0644), 0);
    broker.stop();
    broker.start();
    EXPECT_TRUE(log.reported_times(PublishStatus::connected, 2, 40s)) << log.text();
    EXPECT_EQ(log.count(PublishStatus::ca_file_unreadable), 0) << log.text();
    publisher.reset();
    EXPECT_EQ(running_publisher_threads(), threads_before) << "the close left the thread behind";
}

// A host name that TLS cannot carry (server name indication takes at most
// 255 bytes): the set-up fails, says so, and is tried again.
TEST_F(Tls, ASetUpStepThatFailsIsReportedAndRetried)
{
    std::string host;
    while (host.size() < 300)
        host += std::string(60, 'a') + ".";
    host += "test";
    auto publisher = start_tls(host, free_loopback_port(), "");
    EXPECT_TRUE(log.reported_times(PublishStatus::tls_failed, 2)) << log.text();
    EXPECT_EQ(log.count(PublishStatus::retrying), 0) << log.text();
}

}  // namespace
