// SPDX-License-Identifier: GPL-3.0-or-later
// Connect and disconnect through a real pseudo-terminal, seen from outside:
// the status text and locks in the window, the device from another process.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStatusBar>

#include "serial/uucp_lock.h"
#include "sim_fixture.h"

namespace {

// The window's Bulgarian busy text, compared whole by three tests here: a port held elsewhere,
// names that cannot be opened, and a failed auto-open. Changing the wording in the window means
// changing it here too.
const QString kBusyText = QString::fromUtf8("Избраният COM порт за везна 1 се използува от друга програма!");

using LinkEndToEnd = ConnectedScale;

TEST_F(LinkEndToEnd, ConnectShowsOpenLocksTheLineControlsAndPolls)
{
    connect();
    EXPECT_EQ(form->StatusPanels[0]->text().toStdString(), port() + " is OPEN");
    for (QWidget* control : form->line_controls())
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    // The lock covers only the line parameters: the button must stay enabled or the operator could
    // not disconnect, and the scale's own commands are for use while connected.
    for (QWidget* free : std::initializer_list<QWidget*>{form->BitBtn2, form->Butt_tare, form->Butt_zeroing,
                                                         form->Edit_delay, form->Edit_weight})
        EXPECT_TRUE(free->isEnabled()) << free->objectName().toStdString();
    EXPECT_TRUE(form->Timer_UART->isActive());
    // Two polls rather than one show that the timer repeats, not just that one command went out at
    // Connect.
    EXPECT_TRUE(polls_reach(2));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(LinkEndToEnd, TheThirdPanelTellsOfAMissingLockFileUntilDisconnect)
{
    // The folder is set for the whole process, so it is put back straight after the connect. A
    // failed assertion inside connect() returns from that helper alone, so the line that restores
    // it runs even then.
    set_uucp_lock_folder(folder.file("no-such-lock-folder"));
    connect();
    set_uucp_lock_folder("/run/lock");
    EXPECT_EQ(form->StatusPanels[2]->text(), "No lock file");
    EXPECT_TRUE(form->StatusPanels[1]->text().isEmpty()) << "only the third panel";
    EXPECT_TRUE(form->StatusPanels[3]->text().isEmpty()) << "only the third panel";
    disconnect();
    EXPECT_TRUE(form->StatusPanels[2]->text().isEmpty());

    // The second connect runs with the usual folder again, so the empty panel shows that the
    // notice depends on the folder and does not stick to the window.
    connect();
    EXPECT_TRUE(form->StatusPanels[2]->text().isEmpty()) << "a port with its lock file";
}

TEST_F(LinkEndToEnd, DisconnectReleasesTheDeviceSoConnectWorksAgain)
{
    sim.set_weight(42);
    connect();
    ASSERT_TRUE(weight_shows("42.0"));
    disconnect();
    EXPECT_EQ(form->StatusPanels[0]->text().toStdString(), port() + " is CLOSED");
    for (QWidget* control : form->line_controls())
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_FALSE(form->Timer_UART->isActive());
    EXPECT_EQ(form->Edit_weight->text(), "42.0") << "the last weight stays";

    // The count is taken after the disconnect and compared once the event loop has run for 800 ms,
    // so a timer left running would raise it.
    const auto polls = sim.count_of(ScaleCommand::poll);
    pump_events(800);
    EXPECT_EQ(sim.count_of(ScaleCommand::poll), polls) << "no poll after disconnect";

    EXPECT_TRUE(probe_exclusive_open(port())) << "another program may have the port now";
    connect();
    // 43 differs from the 42.0 still standing in the box, so its arrival proves a fresh reading
    // over the second connection.
    sim.set_weight(43);
    EXPECT_TRUE(weight_shows("43.0"));
    EXPECT_TRUE(boxes.boxes.empty());
}

// Holds the device the way another copy of the program would, from a child
// process, until the guard goes.
class PortHeldElsewhere {
public:
    // Returns only after the child has reported through the pipe whether it has the lock, so the
    // test cannot click Connect before the port is really taken. The caller must check held(),
    // since a failure is not thrown.
    explicit PortHeldElsewhere(const std::string& path)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        child_ = fork();
        // The child stays in this branch until it is killed: it must not return into the test and
        // run the parent's remaining code a second time.
        if (child_ == 0) {
            // O_NOCTTY keeps the terminal from becoming the child's controlling one, and
            // O_NONBLOCK keeps open() from waiting for a carrier.
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            // LOCK_NB turns a lock held by someone else into an answer of '0', where a plain
            // flock() would block and leave the parent waiting on the pipe.
            const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
            (void)!write(ready[1], &ok, 1);
            for (;;)
                pause();
        }
        // Starts as '0', so a read that brings nothing counts as not held.
        char ok = '0';
        (void)!read(ready[0], &ok, 1);
        held_ = ok == '1';
        close(ready[0]);
        close(ready[1]);
    }
    ~PortHeldElsewhere()
    {
        // The test for a positive id matters: child_ is -1 without a child, and kill(-1, ...)
        // would signal every process this user may signal.
        if (child_ > 0) {
            kill(child_, SIGKILL);
            // Waits until the child is gone, and with it its descriptor and lock. The connect that
            // follows the guard's scope relies on this.
            waitpid(child_, nullptr, 0);
        }
    }
    bool held() const { return held_; }

private:
    pid_t child_ = -1;
    bool held_ = false;
};

TEST_F(LinkEndToEnd, PortHeldByAnotherProcessShowsTheBusyMessage)
{
    {
        PortHeldElsewhere other(port());
        ASSERT_TRUE(other.held());
        // With another port's text planted here, the later check for this port's "is CLOSED"
        // proves that the failed connect rewrote the panel.
        form->StatusPanels[0]->setText("COM7 is CLOSED");  // an earlier port
        form->BitBtn2->click();
        EXPECT_FALSE(form->Port_open);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].kind, BoxKind::Message);
        EXPECT_EQ(boxes.boxes[0].text, kBusyText);
        EXPECT_EQ(boxes.boxes[0].caption, application_title());
        EXPECT_EQ(form->StatusPanels[0]->text().toStdString(), port() + " is CLOSED");
        EXPECT_FALSE(form->Timer_UART->isActive());
        for (QWidget* control : form->line_controls())
            EXPECT_TRUE(control->isEnabled());
    }
    connect();  // free again once the other process let go
}

TEST_F(LinkEndToEnd, NamesThatCannotBeOpenedShowTheBusyMessage)
{
    // Besides names of nothing: names of things that are no terminal.
    for (const char* name : {"COM99", "ttyNoSuchAdapter", "/nonexistent/ttyS0", "COM%d", "%s%n", "null",
                             "../../etc/passwd", "/tmp"}) {
        SCOPED_TRACE(name);
        // Emptied for each name, so that the single box expected below belongs to this attempt.
        boxes.boxes.clear();
        form->Combo_com->setEditText(name);
        form->BitBtn2->click();
        EXPECT_FALSE(form->Port_open);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, kBusyText);
        // The name appears exactly as typed, so "COM%d" and "%s%n" must come through as plain text
        // and not as a format.
        EXPECT_EQ(form->StatusPanels[0]->text(), QString(name) + " is CLOSED");
    }
}

TEST_F(LinkEndToEnd, TextsThatAreNotLineParametersConnectNothing)
{
    // A row with an error text expects one error box holding exactly that text; a row with nullptr
    // expects the click to do nothing visible at all.
    const struct {
        QComboBox* box;
        const char* text;
        const char* error;  // nullptr: silently
    } cases[] = {
        {form->Combo_speed, "96OO", "'96OO' is not a valid integer value."},
        {form->Combo_speed, "99999999999", "'99999999999' is not a valid integer value."},
        {form->Combo_speed, "14400", nullptr},
        {form->Combo_parity, "none", nullptr},
        {form->Combo_parity, " None", nullptr},
        {form->Combo_stopbit, "15", nullptr},
        {form->Combo_databits, "9", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        boxes.boxes.clear();
        // Kept and put back at the end of the round, so each row has one wrong text only. With
        // "96OO" left in the speed box, the parity rows would no longer test the parity.
        const QString before = c.box->currentText();
        form->StatusPanels[0]->setText("earlier is CLOSED");
        c.box->setEditText(c.text);
        form->BitBtn2->click();
        EXPECT_FALSE(form->Port_open);
        EXPECT_FALSE(form->Timer_UART->isActive());
        EXPECT_EQ(form->StatusPanels[0]->text(), "earlier is CLOSED") << "the status text is unchanged";
        if (c.error) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].kind, BoxKind::Error);
            EXPECT_EQ(boxes.boxes[0].text, c.error);
        } else {
            EXPECT_TRUE(boxes.boxes.empty());
        }
        // A refusal must also leave nothing open behind it, whether the texts are checked before
        // or after the device is opened.
        EXPECT_TRUE(probe_exclusive_open(port())) << "the port was not left open";
        c.box->setEditText(before);
    }
    // With all texts restored the same line connects, so the refusals above came from the changed
    // texts and not from the port.
    connect();
}

TEST_F(LinkEndToEnd, AnEmptyParameterTextMakesTheButtonDoNothing)
{
    for (QComboBox* box :
         {form->Combo_com, form->Combo_speed, form->Combo_parity, form->Combo_databits, form->Combo_stopbit}) {
        SCOPED_TRACE(box->objectName().toStdString());
        const QString before = box->currentText();
        box->setEditText("");
        form->BitBtn2->click();
        EXPECT_FALSE(form->Port_open);
        EXPECT_TRUE(boxes.boxes.empty());
        box->setEditText(before);
    }
    connect();
    // An emptied text blocks the button in both directions: the click does not disconnect either.
    form->Combo_parity->setEditText("");  // even while connected
    form->BitBtn2->click();
    EXPECT_TRUE(form->Port_open);
}

TEST_F(LinkEndToEnd, AutoOpenConnectsBeforeTheWindowIsShown)
{
    // Removes the window that SetUp opened, so that auto_form is the only one when the settings
    // are rewritten and read.
    form.reset();
    write_file(ini, settings_for_port(port(), "1"));
    // Nothing clicks or shows this window, so the connection can only have been made by its
    // constructor.
    TForm1 auto_form(ini);
    EXPECT_FALSE(auto_form.isVisible());
    EXPECT_TRUE(auto_form.Port_open);
    EXPECT_EQ(auto_form.StatusPanels[0]->text().toStdString(), port() + " is OPEN");
    EXPECT_FALSE(auto_form.Combo_com->isEnabled());
    sim.set_weight(-7);
    EXPECT_TRUE(wait_until([&] { return auto_form.Edit_weight->text() == "-7.0"; }));
}

TEST_F(LinkEndToEnd, AutoOpenThatFailsSaysSoBeforeTheWindowAndOpensDisconnected)
{
    form.reset();
    write_file(ini, settings_for_port("COM99", "1"));
    // -1 means the hook never ran. Expecting 0 below therefore proves both that a box came up and
    // that no main window was visible behind it.
    int windows_shown_with_the_box = -1;
    boxes.while_open = [&] {
        windows_shown_with_the_box = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "Form1" && top->isVisible())
                ++windows_shown_with_the_box;
    };
    TForm1 auto_form(ini);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, kBusyText);
    EXPECT_EQ(windows_shown_with_the_box, 0) << "the message comes before the window";
    EXPECT_FALSE(auto_form.Port_open);
    EXPECT_EQ(auto_form.StatusPanels[0]->text(), "COM99 is CLOSED");
    EXPECT_TRUE(auto_form.Combo_com->isEnabled());
    EXPECT_TRUE(auto_form.Check_dtr->isChecked()) << "the setting stays for the next start";
}

TEST_F(LinkEndToEnd, ClosingWhileConnectedWritesTheSettingsThenDisconnects)
{
    for (const auto& way : kWaysToClose) {
        SCOPED_TRACE(way.how);
        boxes.boxes.clear();
        // The new window is built before the assignment destroys the old one. That works because
        // the old one is not connected at that point and so does not hold the port.
        form = std::make_unique<TForm1>(ini);
        form->show();
        connect();
        // The simulator outlives the windows and its count runs on, so the target is one more than
        // the present count and not a fixed number.
        ASSERT_TRUE(polls_reach(sim.count_of(ScaleCommand::poll) + 1));

        // The settings come first: when they cannot be written the close
        // stops there, and the window is still connected.
        chmod(folder.path.c_str(), 0555);
        way.close(*form);
        chmod(folder.path.c_str(), 0755);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text.toStdString(), "Unable to write to " + ini + ".");
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->Port_open) << "disconnected before the settings were written";
        EXPECT_EQ(form->StatusPanels[0]->text().toStdString(), port() + " is OPEN");
        EXPECT_TRUE(form->Timer_UART->isActive());

        // Emptied first, so the port's line found afterwards must have been written by this second
        // close.
        write_file(ini, "");
        way.close(*form);
        EXPECT_FALSE(form->isVisible());
        EXPECT_FALSE(form->Port_open);
        EXPECT_FALSE(form->Timer_UART->isActive());
        EXPECT_EQ(form->StatusPanels[0]->text().toStdString(), port() + " is CLOSED");
        EXPECT_FALSE(form->Com_Port.connected());
        EXPECT_TRUE(probe_exclusive_open(port()));
        EXPECT_NE(read_file(ini).find("Number=" + port() + "\r\n"), std::string::npos);
        EXPECT_EQ(boxes.boxes.size(), 1u) << "the second close went through";
    }
}

TEST_F(LinkEndToEnd, ExitWhileConnectedWithAFailedWriteKeepsTheConnectedLookUntilConnectIsClicked)
{
    connect();
    chmod(folder.path.c_str(), 0555);
    form->Exit1->trigger();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text.toStdString(), "Unable to write to " + ini + ".");
    EXPECT_TRUE(form->isVisible());
    // Exit differs from the closes above: the device is shut before the settings are written, so
    // after a failed write Com_Port and Port_open disagree.
    EXPECT_FALSE(form->Com_Port.connected()) << "Exit closed the port first";
    EXPECT_TRUE(form->Port_open);
    EXPECT_EQ(form->StatusPanels[0]->text().toStdString(), port() + " is OPEN");
    pump_events(500);  // polls now go nowhere, and say nothing
    EXPECT_EQ(boxes.boxes.size(), 1u);

    // Port_open is still true, so this click takes the disconnect path and brings the status text
    // back in step with the device.
    form->BitBtn2->click();
    EXPECT_FALSE(form->Port_open);
    EXPECT_EQ(form->StatusPanels[0]->text().toStdString(), port() + " is CLOSED");
    chmod(folder.path.c_str(), 0755);
}

}  // namespace
