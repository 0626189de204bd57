// SPDX-License-Identifier: GPL-3.0-or-later
// Publishing, end to end: the simulated scale, the real window, Debian's
// mosquitto on a loopback port, and a subscriber. Whatever the broker does,
// the window goes on as it would without publishing. The tests run in a
// network namespace of their own (tests/support/private-net.sh), so nothing
// they do leaves the machine, a name lookup included.
#include <QLabel>
#include <net/if.h>
#include <sys/stat.h>
#include <filesystem>
#include <set>
#include <string_view>

#include "mqtt_broker.h"
#include "publish/publish_settings.h"
#include "sim_fixture.h"

namespace {

using namespace mqtt_test;

// Topic, then Station, then the kind of message: section() sets "plant" and "line1", which gives
// plant/line1/weight. Changing either value there means changing both constants.
const std::string kWeightTopic = "plant/line1/weight";
const std::string kStateTopic = "plant/line1/state";

// One field of a flat JSON object as its raw text ("…" kept for strings).
std::string field(const std::string& json, const std::string& name)
{
    // The search includes the colon and one space after it, so it depends on the publisher's exact
    // spacing. A field that is not found gives an empty string.
    const std::string key = "\"" + name + "\": ";
    const auto start = json.find(key);
    if (start == std::string::npos)
        return {};
    auto from = start + key.size();
    // A string ends after its closing quote, anything else before the next comma or brace. In
    // {"text": "7.0", "seq": 3}, text gives "7.0" with its quotes and seq gives 3. Escaped quotes
    // are not handled, so it suits plain values only.
    auto to = json[from] == '"' ? json.find('"', from + 1) + 1 : json.find_first_of(",}", from);
    return json.substr(from, to - from);
}

std::string unquoted(const std::string& text)
{
    // Cuts the first and last character without looking at them, so it is meant for string fields
    // only. Shorter input, such as the empty result for a missing field, passes through unchanged.
    return text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
}

std::size_t count_of(const std::string& directory, const std::function<bool(const std::string&)>& match)
{
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        // With an error code given, an entry that is no symbolic link does not throw. The entries
        // under task are directories and are matched by name, those under fd by the target of
        // their link.
        std::error_code ignored;
        const auto target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (match(ignored ? entry.path().filename().string() : target))
            ++n;
    }
    return n;
}
std::size_t thread_count()
{
    // The kernel keeps one entry per thread in this directory, so counting them all counts the
    // threads of this process.
    return count_of("/proc/self/task", [](const std::string&) { return true; });
}
std::size_t socket_count()
{
    // A socket's link reads "socket:[inode]". The descriptor the iteration itself holds points to
    // a directory and so does not count.
    return count_of("/proc/self/fd", [](const std::string& t) { return t.rfind("socket:", 0) == 0; });
}

bool in_private_network()
{
    // The list ends with an entry whose name is null. A null list means the call failed, which
    // counts as not private, so the name lookup is then skipped rather than risked.
    struct if_nameindex* names = if_nameindex();
    bool loopback_only = names != nullptr;
    for (auto* n = names; n && n->if_name; ++n)
        loopback_only = loopback_only && std::string_view(n->if_name) == "lo";
    if (names)
        if_freenameindex(names);
    return loopback_only;
}

// Unlike ConnectedScale this opens no window in SetUp: the section has to be in the settings file
// before the window is constructed, so each test writes its own and opens the window itself.
class Publishing : public WindowOverScale {
protected:
    static std::string section(const std::string& broker, const std::string& more = "")
    {
        // Extra keys go last and so still belong to [Publish]. Each must bring its own line
        // ending, or text added after it would run into it.
        return "[Publish]\r\nBroker=" + broker + "\r\nStation=line1\r\nTopic=plant\r\n" + more;
    }

    QString panel() const { return form->StatusPanels[1]->text(); }
    bool panel_shows(const QString& text, int timeout_ms = 20000)
    {
        return wait_until([&] { return panel() == text; }, timeout_ms);
    }
    bool arrives(const Subscriber& sub, const std::string& topic, const std::function<bool(const Message&)>& match,
                 int timeout_ms = 10000)
    {
        // Looks through everything received so far, so a match may be an old message. Where the
        // same payload has been sent before, a test must count messages or look at the last one
        // instead.
        return wait_until(
            [&] {
                for (const auto& m : sub.messages(topic))
                    if (match(m))
                        return true;
                return false;
            },
            timeout_ms);
    }
    bool weight_arrives(const Subscriber& sub, const QString& text, int timeout_ms = 10000)
    {
        // Compares with the text shown in the weight box, such as "1E5", and not with the numeric
        // weight field.
        return arrives(
            sub, kWeightTopic,
            [&](const Message& m) { return unquoted(field(m.payload, "text")) == text.toStdString(); },
            timeout_ms);
    }
    bool state_arrives(const Subscriber& sub, const std::string& payload, int timeout_ms = 10000)
    {
        return arrives(
            sub, kStateTopic, [&](const Message& m) { return m.payload == payload; }, timeout_ms);
    }
    std::string open_state(bool open) const
    {
        // The whole payload is compared as text, so the order of the fields and the spaces count,
        // as in {"online": true, "port": "...", "open": false}.
        return std::string("{\"online\": true, \"port\": \"") + port() +
            "\", \"open\": " + (open ? "true" : "false") + "}";
    }

    // The window as without publishing: readings go on reaching the box,
    // polls keep their beat, and no box is shown.
    void expect_window_unaffected(std::int32_t weight, const QString& shown)
    {
        // Needs a connected window and a weight not yet in the box: with an old weight the first
        // check would pass without any new reading. That is why callers count the weight up.
        const std::size_t polls = sim.count_of(ScaleCommand::poll);
        sim.set_weight(weight);
        EXPECT_TRUE(weight_shows(shown)) << form->Edit_weight->text().toStdString();
        // Six further polls within six seconds show that the polling did not stall behind the
        // publisher.
        EXPECT_TRUE(wait_until([&] { return sim.count_of(ScaleCommand::poll) >= polls + 6; }, 6000))
            << "polls: " << sim.count_of(ScaleCommand::poll) - polls;
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
        EXPECT_TRUE(form->Port_open);
    }
};

TEST_F(Publishing, WithoutABrokerThereIsNoSocketNoThreadAndNothingInThePanel)
{
    const struct {
        const char* what;
        std::string section;
        bool publishes;
    } cases[] = {
        {"no section", "", false},
        {"an empty Broker", "[Publish]\r\nBroker=\r\nStation=line1\r\n", false},
        {"no Broker key", "[Publish]\r\nTopic=plant\r\n", false},
        // The same count seen rise, so the check above can fail.
        {"a Broker", section("mqtt://127.0.0.1:1"), true},
    };
    // The toolkit starts threads of its own with the first window.
    open_window("");
    // Lets those threads appear before the first count, or they would be taken for the
    // publisher's.
    pump_events(200);
    form.reset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted afresh for each row while no window exists, so the difference is what this one
        // window adds.
        const std::size_t threads = thread_count();
        const std::size_t sockets = socket_count();
        open_window(c.section);
        pump_events(200);
        if (c.publishes) {
            EXPECT_GT(thread_count(), threads);
            EXPECT_GT(socket_count(), sockets);
            EXPECT_FALSE(panel().isEmpty());
        } else {
            EXPECT_EQ(thread_count(), threads);
            EXPECT_EQ(socket_count(), sockets);
            EXPECT_EQ(panel(), "");
        }
        // The window goes before the next row's counts are taken; otherwise its own threads and
        // sockets would be part of the baseline.
        form.reset();
    }
}

TEST_F(Publishing, UnusableSettingsSayWhatIsWrongAndPublishNothing)
{
    // In order: a scheme that is not accepted, a port above 65535, "+" (a wildcard in MQTT
    // topics), a control character, and a password file that does not exist.
    const struct {
        std::string section;
        const char* shown;
    } cases[] = {
        {section("tcp://127.0.0.1:1883"), "MQTT: Broker not understood"},
        {section("mqtt://127.0.0.1:70000"), "MQTT: Broker not understood"},
        {"[Publish]\r\nBroker=mqtt://127.0.0.1:1883\r\nStation=line+1\r\n", "MQTT: Topic or Station unusable"},
        {"[Publish]\r\nBroker=mqtt://127.0.0.1:1883\r\nStation=line\x01\r\n", "MQTT: Topic or Station unusable"},
        {section("mqtt://127.0.0.1:1883", "Password file=" + folder.file("missing") + "\r\n"),
         "MQTT: Password file unreadable"},
    };
    for (const auto& c : cases) {
        const std::size_t threads = thread_count();
        open_window(c.section);
        // Checked without waiting, because bad settings must be reported by the time the window is
        // open and not after a connection attempt.
        EXPECT_EQ(panel(), c.shown);
        EXPECT_EQ(thread_count(), threads);
        EXPECT_TRUE(boxes.boxes.empty());
        form.reset();
    }
}

// A settings file that every operator may change cannot say where the
// readings (and the login) go: its section is left unread, and the panel
// says so, with no thread and no socket.
TEST_F(Publishing, ASharedSettingsFileDoesNotSayWhereToPublish)
{
    // A broker really is running at the address in the file, so silence can only come from the
    // section being left unread.
    Broker broker(folder.path, {});
    // The toolkit starts threads of its own with the first window.
    open_window("");
    pump_events(200);
    form.reset();
    const std::size_t threads = thread_count();
    const std::size_t sockets = socket_count();
    // Written by hand instead of through open_window(), since the file's mode has to change
    // between the writing and the constructor that reads it.
    write_file(ini, settings_for_port(port(), "0") + section(broker.url()));
    // 0664 lets the group write as well as the owner, which is what makes the file count as
    // shared.
    ASSERT_EQ(::chmod(ini.c_str(), 0664), 0);
    form = std::make_unique<TForm1>(ini);
    form->show();
    pump_events(200);
    // The length is passed along, so the conversion does not depend on a terminating null.
    EXPECT_EQ(panel(), QString::fromUtf8(kSharedSectionIgnored.data(), kSharedSectionIgnored.size()));
    EXPECT_EQ(thread_count(), threads);
    EXPECT_EQ(socket_count(), sockets);
}

TEST_F(Publishing, TheCloseLeavesThePublishSectionByteForByte)
{
    // The comment line and the spaces around one "=" are there because they would be lost if the
    // section were parsed and written out again.
    const std::string publish =
        "[Publish]\r\n; where the readings go\r\nBroker = mqtt://127.0.0.1:1\r\nStation=line1\r\n"
        "Password file=/etc/scale-display/mqtt-password\r\nTopic=plant\r\n";
    open_window(publish + "[Other]\r\nKey=1\r\n");
    // A changed speed that turns up in the file proves that the close really rewrote it; an
    // untouched file would pass the section check for nothing.
    form->Combo_speed->setEditText("19200");
    ASSERT_TRUE(form->close());
    const std::string written = read_file(ini);
    EXPECT_NE(written.find("Speed, bps=19200"), std::string::npos) << written;
    // Searching for the section together with the next header also shows that nothing was added
    // between the two.
    EXPECT_NE(written.find(publish + "[Other]"), std::string::npos) << written;
}

TEST_F(Publishing, TheWeightsThatTheScalePlaysArriveInOrderWithoutARepeatedSeq)
{
    Broker broker(folder.path, {});
    // Subscribed before the window opens, so that the messages are seen from the first one on.
    Subscriber sub(broker.port());
    open_window(section(broker.url()));
    ASSERT_TRUE(panel_shows("MQTT: connected")) << panel().toStdString();
    connect();

    // The box shortens large weights while the published number keeps every digit: -123456 shows
    // as -1.2346E5 but goes out as -123456.0.
    const struct {
        std::int32_t weight;
        const char* shown;
        const char* value;
    } played[] = {
        {100, "100.0", "100.0"},
        {-250, "-250.0", "-250.0"},
        {1234, "1234.0", "1234.0"},
        {100000, "1E5", "100000.0"},
        {-123456, "-1.2346E5", "-123456.0"},
        {0, "0.0", "0.0"},
        {16777215, "1.6777E7", "16777215.0"},
        {7, "7.0", "7.0"},
    };
    for (const auto& p : played) {
        sim.set_weight(p.weight);
        ASSERT_TRUE(weight_shows(p.shown));
        // Each weight must reach the subscriber before the next is set; otherwise a quick change
        // could replace one before it was sent and the order below would have a gap.
        ASSERT_TRUE(weight_arrives(sub, p.shown)) << p.shown;
    }

    const auto messages = sub.messages(kWeightTopic);
    std::vector<std::string> texts;
    std::set<std::string> seqs;
    long last_seq = 0;
    for (const auto& m : messages) {
        const std::string text = unquoted(field(m.payload, "text"));
        // Folds neighbouring repeats into one, since an unchanged weight is sent again from time
        // to time. 100.0, 100.0, -250.0 becomes 100.0, -250.0.
        if (texts.empty() || texts.back() != text)
            texts.push_back(text);
        // A payload without this field gives an empty text, on which stol throws, and that fails
        // the test as well.
        const long seq = std::stol(field(m.payload, "seq"));
        // Starting from 0, the first number must be at least 1 and each later one strictly
        // greater, repeats of the same weight included.
        EXPECT_GT(seq, last_seq) << m.payload;
        last_seq = seq;
        EXPECT_TRUE(seqs.insert(field(m.payload, "seq")).second) << "seq repeated: " << m.payload;
        EXPECT_EQ(field(m.payload, "unit"), "\"kg\"");
        const std::string time = unquoted(field(m.payload, "time"));
        // 24 characters ending in Z is the length of a UTC time with milliseconds,
        // YYYY-MM-DDTHH:MM:SS.mmmZ.
        EXPECT_EQ(time.size(), 24u) << time;
        EXPECT_EQ(time.back(), 'Z') << time;
    }
    // Before the first played weight the scale showed its start value.
    std::vector<std::string> expected;
    for (const auto& p : played)
        expected.push_back(p.shown);
    // Must stop the test here: with fewer texts than expected, the iterator computed next would
    // lie before the beginning.
    ASSERT_GE(texts.size(), expected.size());
    // Only the last eight texts are compared, which leaves room for the scale's start value in
    // front of them.
    EXPECT_EQ(std::vector<std::string>(texts.end() - static_cast<long>(expected.size()), texts.end()), expected);
    for (const auto& p : played) {
        for (const auto& m : messages) {
            // The shown texts are all different, so each message belongs to at most one row, and
            // resent messages are checked too.
            if (unquoted(field(m.payload, "text")) == p.shown) {
                EXPECT_EQ(field(m.payload, "weight"), p.value) << m.payload;
            }
        }
    }

    // The same reading again and again goes out once, then every 5 s.
    const std::size_t before = sub.messages(kWeightTopic).size();
    // Three seconds is shorter than the resend interval, so at most one repeat can fall into it.
    // The longer wait that follows then requires the repeat to come.
    pump_events(3000);
    EXPECT_LE(sub.messages(kWeightTopic).size(), before + 1);
    EXPECT_TRUE(wait_until([&] { return sub.messages(kWeightTopic).size() >= before + 1; }, 8000));

    // A subscriber who comes later gets the current weight, retained.
    Subscriber late(broker.port());
    // The broker sets the retained flag on a message delivered from its store to a new
    // subscription, so this is the stored weight and not a live one.
    ASSERT_TRUE(arrives(late, kWeightTopic, [](const Message& m) { return m.retained; }));
    EXPECT_EQ(unquoted(field(late.messages(kWeightTopic).front().payload, "text")), "7.0");
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Publishing, TheStateFollowsConnectDisconnectUnplugAndTheClose)
{
    Broker broker(folder.path, {});
    Subscriber sub(broker.port());
    open_window(section(broker.url()));
    EXPECT_TRUE(state_arrives(sub, open_state(false))) << "at start";
    connect();
    EXPECT_TRUE(state_arrives(sub, open_state(true))) << "at Connect";
    const std::size_t states = sub.messages(kStateTopic).size();
    disconnect();
    // The closed state already arrived at the start, so searching for it would succeed at once.
    // Waiting for the count to grow makes sure the last message is a new one.
    EXPECT_TRUE(wait_until([&] { return sub.messages(kStateTopic).size() > states; }));
    EXPECT_EQ(sub.messages(kStateTopic).back().payload, open_state(false)) << "at Disconnect";

    connect();
    // Looks at the last message for the same reason: an open state is already in the list from the
    // first connect.
    EXPECT_TRUE(wait_until([&] { return sub.messages(kStateTopic).back().payload == open_state(true); }));
    sim.set_silent(true);
    sim.hang_up();
    ASSERT_TRUE(wait_until([&] { return !form->Port_open; }));
    EXPECT_TRUE(wait_until([&] { return sub.messages(kStateTopic).back().payload == open_state(false); }))
        << "at the unplug";
    // The lost device is the window's own error, not the broker's.
    ASSERT_EQ(boxes.boxes.size(), 1u);

    {
        Subscriber late(broker.port());
        ASSERT_TRUE(arrives(late, kStateTopic, [](const Message& m) { return m.retained; }));
        EXPECT_EQ(late.messages(kStateTopic).front().payload, open_state(false)) << "retained";
    }
    // Destroys the window without a close() call, so the offline state has to be sent on that path
    // too.
    form.reset();
    EXPECT_TRUE(wait_until([&] { return sub.messages(kStateTopic).back().payload == "{\"online\": false}"; }))
        << "at the close";
}

TEST_F(Publishing, AKilledProgramIsReportedOfflineByTheBrokersLastWill)
{
    Broker broker(folder.path, {});
    Subscriber sub(broker.port());
    // The program itself, beside its settings file, connecting at start.
    const std::string program = folder.file("scale-display");
    // The program, its publisher module and the settings file are placed in one folder, the layout
    // in which the program is to find the other two.
    std::filesystem::copy_file(SCALE_DISPLAY_PROGRAM, program);
    std::filesystem::copy_file(SCALE_DISPLAY_PUBLISHER_MODULE, folder.file("scale-display-mqtt.so"));
    // Opens the port at start, because no one can click Connect in another process.
    write_file(folder.file("scale-display.ini"), settings_for_port(port(), "1") + section(broker.url()));
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // On success this does not return. If it fails, _exit(127) ends the child without running
        // the test's own cleanup in it.
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // The simulator lives in this process and the program in the child; the pseudo-terminal joins
    // them.
    sim.set_weight(4321);
    EXPECT_TRUE(sub.wait_for([&](const std::vector<Message>& all) {
        for (const auto& m : all)
            if (m.topic == kWeightTopic && m.payload.find("\"4321.0\"") != std::string::npos)
                return true;
        return false;
    }));
    // Online and open as the last state before the kill, so the offline message that follows is a
    // real change.
    EXPECT_EQ(sub.messages(kStateTopic).back().payload, open_state(true));
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so the program has no chance to say goodbye: once it is gone, the
    // offline state can come only from the will the broker holds.
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(sub.wait_for([&](const std::vector<Message>& all) {
        return all.back().topic == kStateTopic && all.back().payload == "{\"online\": false}";
    }));
}

TEST_F(Publishing, OverTlsWithTheCaFileNamed)
{
    // Declared before the broker and the subscriber that are given its address, so it is destroyed
    // after both.
    const TestPki pki(folder.path);
    Broker broker(folder.path, {.tls = &pki});
    Subscriber sub(broker.port(), {.tls = &pki});
    // The broker is addressed by name because a TLS client checks the certificate against the host
    // it was told to reach.
    open_window(section(broker.url("localhost"), "CA file=" + pki.ca_cert + "\r\n"));
    ASSERT_TRUE(panel_shows("MQTT: connected")) << panel().toStdString();
    connect();
    sim.set_weight(-42);
    ASSERT_TRUE(weight_shows("-42.0"));
    EXPECT_TRUE(weight_arrives(sub, "-42.0"));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Publishing, WithAPasswordFromTheSettingsOrFromAFile)
{
    Broker broker(folder.path, {.user = "station", .password = "s3cret pass"});
    Subscriber sub(broker.port(), {.user = "station", .password = "s3cret pass"});
    // Both files end in a line ending, \n here and \r\n in the other, while the broker's password
    // has none. The login works only if the ending is dropped and the inner space kept.
    write_file(folder.file("password"), "s3cret pass\n");
    write_file(folder.file("wrong"), "guess\r\n");
    // The third row sets a wrong Password beside a correct file, so it connects only if the file
    // takes precedence.
    const struct {
        const char* what;
        std::string keys;
        const char* shown;
    } cases[] = {
        {"Password", "User=station\r\nPassword=s3cret pass\r\n", "MQTT: connected"},
        {"Password file", "User=station\r\nPassword file=" + folder.file("password") + "\r\n", "MQTT: connected"},
        {"Password file over Password",
         "User=station\r\nPassword=guess\r\nPassword file=" + folder.file("password") + "\r\n", "MQTT: connected"},
        {"a wrong password", "User=station\r\nPassword file=" + folder.file("wrong") + "\r\n",
         "MQTT: login refused, retrying"},
        {"no login", "", "MQTT: login refused, retrying"},
    };
    // Goes up by one in every row, so the text expected in the box, 301.0 and then 302.0, is not
    // left over from the row before.
    std::int32_t weight = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open_window(section(broker.url(), c.keys));
        EXPECT_TRUE(panel_shows(c.shown)) << panel().toStdString();
        connect();
        ++weight;
        // Runs for the refused logins as well: a broker that turns the program away must not
        // disturb the readings.
        expect_window_unaffected(weight, QString::number(weight) + ".0");
        disconnect();
        form.reset();
    }
}

// Each way a broker can fail the program: the window reads and polls as
// without publishing, shows no box, and the panel says where publishing
// stands.
TEST_F(Publishing, BrokerTroubleNeverReachesTheWindow)
{
    const TestPki pki(folder.path);
    // A second authority under its own name in the same folder. Its certificate did not sign the
    // broker's, so a client that trusts it alone must refuse the connection.
    const TestPki stranger(folder.path, "other");
    Broker tls_broker(folder.path, {.tls = &pki});
    // A socket that accepts and never answers; one whose queue is full.
    const auto [silent, silent_port] = listening_loopback_socket(8);
    // Nothing accepts on this socket. Once the connections below have filled its queue, Linux
    // leaves a further attempt waiting instead of refusing it, which is a slower failure than a
    // closed port.
    const auto [full, full_port] = listening_loopback_socket(0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect() to the full queue would otherwise hold up the test
        // itself.
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(full_port));
        ::connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Kept open through all the rows so that the queue stays full, and closed at the end.
        fillers.push_back(c);
    }
    const struct {
        const char* what;
        std::string section;
        const char* shown;
    } cases[] = {
        {"no broker on the port", section("mqtt://127.0.0.1:" + std::to_string(free_loopback_port())),
         "MQTT: no broker, retrying"},
        {"a certificate of another CA",
         section(tls_broker.url("localhost"), "CA file=" + stranger.ca_cert + "\r\n"),
         "MQTT: no broker, retrying"},
        {"a host name that does not resolve", section("mqtt://no-such-broker.invalid:1883"),
         "MQTT: no broker, retrying"},
        {"a socket that accepts and never answers", section("mqtt://127.0.0.1:" + std::to_string(silent_port)),
         "MQTT: no broker, retrying"},
        {"a port whose backlog is full", section("mqtt://127.0.0.1:" + std::to_string(full_port)),
         "MQTT: no broker, retrying"},
    };
    std::int32_t weight = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Picks the row by a word in its description, so rewording that description would switch
        // this guard off.
        if (std::string_view(c.what).find("resolve") != std::string_view::npos && !in_private_network()) {
            // A lookup here would ask the network's name server. CI runs as
            // root, where tests/support/private-net.sh always has its namespace.
            if (std::getenv("CI"))
                ADD_FAILURE() << "not in a network namespace of its own";
            std::printf("[ skipped  ] %s: only in a network namespace of its own\n", c.what);
            continue;
        }
        open_window(c.section);
        connect();
        ++weight;
        // Checked here, possibly while the first attempt is still pending, and again after the
        // panel has reported the failure: both phases must leave the window alone.
        expect_window_unaffected(weight, QString::number(weight) + ".0");
        // More time than usual, since an unanswered attempt has to run into its time limit before
        // the panel can change.
        EXPECT_TRUE(panel_shows(c.shown, 30000)) << panel().toStdString();
        ++weight;
        expect_window_unaffected(weight, QString::number(weight) + ".0");
        std::printf("[ figures  ] %s: window showed %s, panel \"%s\", %zu boxes\n", c.what,
                    form->Edit_weight->text().toStdString().c_str(), panel().toStdString().c_str(),
                    boxes.boxes.size());
        disconnect();
        // Started after the disconnect, so it times the destruction of the window alone, with the
        // publisher still in trouble.
        QElapsedTimer closing;
        closing.start();
        form.reset();
        EXPECT_LT(closing.elapsed(), 5000) << "the close waited on the broker";
    }
    for (int c : fillers)
        ::close(c);
    ::close(silent);
    ::close(full);
}

TEST_F(Publishing, ABrokerThatIsDownAtStartOrRestartedGetsTheCurrentWeight)
{
    Broker broker(folder.path, {});
    // Started and stopped again so that its address is known for the settings while nothing
    // answers there.
    broker.stop();
    open_window(section(broker.url()));
    connect();
    ASSERT_TRUE(panel_shows("MQTT: no broker, retrying"));
    expect_window_unaffected(811, "811.0");

    broker.start();
    // Allows for the pause between two attempts, as the program notices the broker only at its
    // next retry.
    ASSERT_TRUE(panel_shows("MQTT: connected", 40000)) << panel().toStdString();
    {
        // Joins after the publisher has connected, so it must still get the weight that was set
        // while the broker was down.
        Subscriber sub(broker.port());
        EXPECT_TRUE(weight_arrives(sub, "811.0")) << "the retained weight after a connect is the current one";
        EXPECT_TRUE(state_arrives(sub, open_state(true)));
    }

    // Killed mid-run: the window goes on. The broker keeps nothing across
    // the restart, and the scale says nothing new meanwhile: only the
    // publisher's resending after the reconnect can make the retained weight
    // and state the current ones again.
    sim.set_weight(-912);
    ASSERT_TRUE(weight_shows("-912.0"));
    {
        Subscriber sub(broker.port());
        ASSERT_TRUE(weight_arrives(sub, "-912.0"));
    }
    // From here the scale answers no polls, so no new reading can be what refreshes the broker
    // after its restart.
    sim.set_silent(true);
    // Killed rather than shut down, so the publisher gets no orderly end of the connection.
    broker.stop(SIGKILL);
    ASSERT_TRUE(panel_shows("MQTT: no broker, retrying"));
    const std::size_t polls = sim.count_of(ScaleCommand::poll);
    // The polls must go on even though the scale is silent and the broker is gone.
    EXPECT_TRUE(wait_until([&] { return sim.count_of(ScaleCommand::poll) >= polls + 6; }, 6000));
    broker.start();
    ASSERT_TRUE(panel_shows("MQTT: connected", 40000)) << panel().toStdString();
    Subscriber sub(broker.port());
    EXPECT_TRUE(arrives(sub, kWeightTopic, [](const Message& m) { return m.retained; }));
    EXPECT_TRUE(arrives(sub, kStateTopic, [](const Message& m) { return m.retained; }));
    ASSERT_FALSE(sub.messages(kWeightTopic).empty());
    // The first message this new subscriber got must already be the current weight, not an older
    // one that is corrected later.
    EXPECT_EQ(unquoted(field(sub.messages(kWeightTopic).front().payload, "text")), "-912.0");
    EXPECT_EQ(sub.messages(kStateTopic).front().payload, open_state(true));
    EXPECT_EQ(form->Edit_weight->text(), "-912.0");
    EXPECT_TRUE(form->Port_open);
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
