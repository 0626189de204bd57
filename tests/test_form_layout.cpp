// SPDX-License-Identifier: GPL-3.0-or-later
// The window as the operator sees it: every control where it belongs, with
// its caption, font, list and keyboard behaviour.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QComboBox>
#include <QCompleter>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

#include "app/UpDown.h"
#include "app/window_caption.h"
#include "form_fixture.h"

namespace {

// The Delete key as the X server delivers it: with the character U+007F.
void press_x11_delete(QWidget* widget)
{
    // The text of the event is U+007F, so a filter that judges a key only by its character would
    // refuse it as no digit. The key filter test sends Delete this way to show that it still
    // deletes.
    const QString del(QChar(0x7F));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, del);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier, del);
    QApplication::sendEvent(widget, &release);
}

// Each test gets a fixture of its own, and so a new window over its own scratch settings. The
// scratch part is a base class, so it is built before the form and outlives it.
class FormLayout : public ::testing::Test, protected SettingsScratch {
protected:
    // The form takes the settings path in its constructor, so ini must be ready by now. The base
    // class sees to that, because bases are built before members.
    TForm1 form{ini};
};

// One expected control. The name is the Qt object name used to find it, and kind is the class name
// its meta-object reports, so a plain base class in its place would fail.
struct ControlRow {
    const char* name;
    const char* kind;
    const char* parent;
    // Counted from the corner of the parent, not of the window. Edit_weight at (24, 40) in
    // GroupBox2, itself at (16, 72), thus stands at (40, 112) in the client area.
    QRect geometry;
    const char* text;
};

// Picks the text by casting to one Qt class after another, since QWidget has no common caption. A
// new kind of control in the table needs a branch here, or its text reads as empty.
QString text_of(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    // The abstract button covers push buttons and check boxes alike.
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* box = qobject_cast<QGroupBox*>(w))
        return box->title();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentText();
    // A null QString compares equal to "", which is what the UpDown row expects.
    return {};
}

TEST_F(FormLayout, EveryControlHasItsKindPlaceSizeAndCaption)
{
    // Texts of the boxes are the defaults the first start reads.
    const ControlRow rows[] = {
        {"Label2", "QLabel", "ClientArea", {16, 0, 63, 13}, "COM name"},
        {"Label3", "QLabel", "ClientArea", {96, 0, 65, 13}, "COM speed"},
        {"Label4", "QLabel", "ClientArea", {176, 0, 33, 13}, "Parity"},
        {"Label5", "QLabel", "ClientArea", {248, 0, 52, 13}, "Data Bits"},
        {"Label6", "QLabel", "ClientArea", {320, 0, 50, 13}, "Stop bits"},
        {"Label1", "QLabel", "ClientArea", {392, 0, 71, 13}, "Timeout, ms"},
        {"Combo_com", "QComboBox", "ClientArea", {16, 16, 65, 21}, "COM1"},
        {"Combo_speed", "QComboBox", "ClientArea", {96, 16, 65, 21}, "9600"},
        {"Combo_parity", "QComboBox", "ClientArea", {176, 16, 57, 21}, "None"},
        {"Combo_databits", "QComboBox", "ClientArea", {248, 16, 57, 21}, "8"},
        {"Combo_stopbit", "QComboBox", "ClientArea", {320, 16, 57, 21}, "1"},
        {"Edit_delay", "QLineEdit", "ClientArea", {392, 16, 41, 21}, "0"},
        {"UpDown_delay", "UpDown", "ClientArea", {433, 16, 15, 21}, ""},
        {"BitBtn2", "QPushButton", "ClientArea", {456, 16, 137, 25}, "Connect"},
        {"Check_Rts", "QCheckBox", "ClientArea", {16, 48, 97, 10}, "Control RTS"},
        {"Check_dtr", "QCheckBox", "ClientArea", {176, 48, 105, 10}, "Auto open"},
        {"GroupBox2", "QGroupBox", "ClientArea", {16, 72, 577, 177}, "   CURRENT WEIGHT SCALE 1   "},
        {"Edit_weight", "QLineEdit", "GroupBox2", {24, 40, 369, 115}, ""},
        {"Label9", "QLabel", "GroupBox2", {408, 88, 29, 29}, "kg"},
        {"Butt_tare", "QPushButton", "GroupBox2", {464, 72, 81, 25}, "Tare"},
        {"Butt_zeroing", "QPushButton", "GroupBox2", {464, 120, 83, 25}, "Zero"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The search goes down through all levels, so the controls inside GroupBox2 are found from
        // the form too. The parent is checked separately below.
        auto* widget = form.findChild<QWidget*>(row.name);
        // A fatal check, because the lines below use the pointer. A missing control ends the whole
        // test here, and the rows after it are not looked at.
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), row.kind);
        EXPECT_EQ(widget->parentWidget()->objectName(), row.parent);
        EXPECT_EQ(widget->geometry(), row.geometry);
        EXPECT_EQ(text_of(widget), row.text);
    }
}

TEST_F(FormLayout, WindowClientAreaStatusBarAndFrame)
{
    EXPECT_EQ(form.windowTitle(), kWindowCaption);
    form.show();
    ASSERT_TRUE(wait_until([&] { return form.isVisible(); }));
    EXPECT_EQ(form.width(), 603);
    // The menu bar is taken off because its height depends on style and font. The 289 left over
    // are the 270 of the central widget and the 19 of the status bar.
    EXPECT_EQ(form.height() - form.MainMenu1->height(), 289);
    EXPECT_EQ(form.centralWidget()->height(), 270);
    EXPECT_EQ(form.StatusBar1->height(), 19);
    // QRect::bottom() is top + height - 1, the last row inside the rectangle, so a bar that
    // touches the lower edge gives the form height less one.
    EXPECT_EQ(form.StatusBar1->geometry().bottom(), form.height() - 1);

    const int widths[] = {150, 150, 150, 50};
    // Starts below zero so that a first panel at x = 0 still passes the strict comparison.
    int left = -1;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(form.StatusPanels[i]->width(), widths[i]);
        EXPECT_GT(form.StatusPanels[i]->x(), left) << "panels run left to right";
        left = form.StatusPanels[i]->x();
    }
    EXPECT_EQ(form.StatusPanels[0]->text(), "COM1 is CLOSED");
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(form.StatusPanels[i]->text().isEmpty());

    const auto flags = form.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    // Equal minimum and maximum sizes are how Qt fixes a window's size, so a difference leaves
    // room to resize.
    EXPECT_NE(form.minimumSize(), form.maximumSize()) << "the window is sizeable";
    // Pictures of their own at every size, drawn without the SVG module.
    const QList<QSize> icon_sizes = form.windowIcon().availableSizes();
    for (const int size : {16, 24, 32, 48, 64, 128}) {
        EXPECT_TRUE(icon_sizes.contains(QSize(size, size))) << size;
        const QImage picture = form.windowIcon().pixmap(size, size).toImage();
        EXPECT_EQ(picture.size(), QSize(size, size));
        // A pixel value of 0 is fully transparent, so this catches an icon that has the right size
        // but nothing drawn in it.
        EXPECT_NE(picture.pixel(size / 2, size / 2), 0u) << "the middle of the icon is drawn at " << size;
    }
    // Compares the whole list, so a second picture size on the button would fail as well as a
    // missing one.
    EXPECT_EQ(form.BitBtn2->icon().availableSizes(), QList<QSize>{QSize(16, 16)});
    EXPECT_FALSE(form.BitBtn2->icon().pixmap(16, 16).toImage().isNull());
    EXPECT_EQ(form.BitBtn2->iconSize(), QSize(16, 16));
    EXPECT_EQ(form.BitBtn2->toolTip(), "Connect/disconnect to serial port");
}

TEST_F(FormLayout, ControlsKeepTheirPlaceWhenTheWindowIsResized)
{
    form.show();
    form.resize(900, 500);
    // The window system may apply a new size later than the call, so the geometry is read only
    // after the width has arrived.
    ASSERT_TRUE(wait_until([&] { return form.width() == 900; }));
    EXPECT_EQ(form.BitBtn2->geometry(), QRect(456, 16, 137, 25));
    // Only the status bar follows the window: it takes the full 900 pixels and stays at the lower
    // edge, while the button above keeps its design position.
    EXPECT_EQ(form.StatusBar1->width(), 900);
    EXPECT_EQ(form.StatusBar1->geometry().bottom(), form.height() - 1);
}

// Two of Fusion's pictures the window's style reads its own way, so that no
// image-format plugin is loaded for them: the weight group's frame, and the
// menu bar's overflow arrow (read only when drawn). Drawn, they are Fusion's.
TEST_F(FormLayout, PicturesTheWindowStyleReadsItselfAreFusionsOwn)
{
    // The application style must be a proxy around the system style. The cast gives null for any
    // other style, and the test needs baseStyle() to learn what lies beneath.
    const auto* window_style = qobject_cast<const QProxyStyle*>(QApplication::style());
    ASSERT_NE(window_style, nullptr);
    // The pictures are compared with Fusion's, which means something only where Fusion is the base
    // style. Elsewhere the test is skipped, not failed.
    if (window_style->baseStyle()->name().compare("fusion", Qt::CaseInsensitive) != 0)
        GTEST_SKIP() << "the system style here is not Fusion";
    // A separate, unwrapped Fusion to compare with. QWidget::setStyle does not take ownership, so
    // this pointer keeps the style alive while the boxes use it.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("fusion"));
    form.show();
    ASSERT_TRUE(wait_until([&] { return form.GroupBox2->isVisible(); }));

    // The weight group, and a group without a title, whose frame Fusion
    // draws higher up.
    auto* untitled = new QGroupBox(form.centralWidget());
    untitled->setGeometry(16, 150, 200, 60);
    // A child added to a parent that is already visible stays hidden until it is shown.
    untitled->show();
    for (QGroupBox* box : {form.GroupBox2, untitled}) {
        SCOPED_TRACE(box->title().isEmpty() ? "untitled" : "the weight group");
        const QImage ours = box->grab().toImage();
        // The same widget is grabbed twice with only the style changed, so size, font and title
        // cannot account for a difference between the two images.
        box->setStyle(fusion.get());
        const QImage fusions = box->grab().toImage();
        // Null returns the box to the application style. Without it the box would be left pointing
        // at the local Fusion after that is destroyed at the end of the test.
        box->setStyle(nullptr);
        EXPECT_EQ(ours, fusions);
    }

    // The arrow at every screen scale, the fractional ones of Windows among
    // them.
    const auto* overflow = form.MainMenu1->findChild<QToolButton*>();
    // The button is looked up as the first QToolButton in the menu bar and is read without being
    // on show. The check is fatal because its icon is used below.
    ASSERT_NE(overflow, nullptr);
    const QIcon fusions_arrow = fusion->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    for (const qreal scale : {1.0, 1.25, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        // The size is in logical pixels and the scale multiplies it: 16 at 1.25 asks for 20 device
        // pixels, at 1.5 for 24. Pixel size, ratio and content are compared apart, so a failure
        // tells which of them is off.
        const QPixmap arrow = overflow->icon().pixmap(QSize(16, 16), scale);
        const QPixmap expected = fusions_arrow.pixmap(QSize(16, 16), scale);
        EXPECT_FALSE(arrow.isNull());
        EXPECT_EQ(arrow.size(), expected.size());
        EXPECT_EQ(arrow.devicePixelRatio(), expected.devicePixelRatio());
        EXPECT_EQ(arrow.toImage(), expected.toImage());
    }
}

TEST_F(FormLayout, FontsAreTheNamedFacesOrTheirNearestInstalledMatch)
{
    const struct {
        QWidget* widget;
        const char* face;
        // Families the system may really use: the named face where it is installed, else the
        // substitute that stands in for it. Another platform with other substitutes needs its
        // names added here.
        std::initializer_list<const char*> resolved;
        int pixels;
        bool bold;
    } rows[] = {
        {form.Combo_com, "MS Sans Serif", {"MS Sans Serif", "DejaVu Sans"}, 11, false},
        {form.BitBtn2, "MS Sans Serif", {"MS Sans Serif", "DejaVu Sans"}, 11, false},
        {form.Label1, "Verdana", {"Verdana", "DejaVu Sans"}, 11, false},
        {form.Check_dtr, "Verdana", {"Verdana", "DejaVu Sans"}, 11, false},
        {form.Edit_weight, "Arial", {"Arial", "Liberation Sans"}, 96, false},
        {form.Label9, "MS Sans Serif", {"MS Sans Serif", "DejaVu Sans"}, 24, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.widget->objectName().toStdString());
        const QFont font = row.widget->font();
        // The family asked for, whether or not it is installed. value(0) gives an empty string for
        // an empty list, so a font without families fails the check and does not crash.
        EXPECT_EQ(font.families().value(0), row.face);
        EXPECT_EQ(font.pixelSize(), row.pixels);
        EXPECT_EQ(font.bold(), row.bold);
        // QFont holds the request, while QFontInfo tells which font was matched to it. Both are
        // checked, since a right request can still end in an unsuitable face.
        const QString resolved = QFontInfo(font).family();
        bool found = false;
        for (const char* candidate : row.resolved)
            found = found || resolved == candidate;
        EXPECT_TRUE(found) << "resolved to " << resolved.toStdString();
    }
}

TEST_F(FormLayout, ListsOfTheParameterBoxes)
{
    QStringList ports;
    for (int n = 1; n <= 24; ++n)
        ports << QString("COM%1").arg(n);
    const struct {
        QComboBox* box;
        QStringList entries;
    } rows[] = {
        {form.Combo_com, ports},
        {form.Combo_speed, {"300", "600", "1200", "2400", "4800", "9600", "19200", "115200"}},
        {form.Combo_parity, {"None", "Even", "Odd", "Mark", "Space"}},
        {form.Combo_databits, {"7", "8"}},
        {form.Combo_stopbit, {"1", "2"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.box->objectName().toStdString());
        QStringList entries;
        for (int i = 0; i < row.box->count(); ++i)
            entries << row.box->itemText(i);
        // Compares whole lists, so the order of the entries counts as well as their number and
        // spelling.
        EXPECT_EQ(entries, row.entries);
        EXPECT_TRUE(row.box->isEditable());
        // Eight rows show all the speeds at once, while the 24 ports have to scroll.
        EXPECT_EQ(row.box->maxVisibleItems(), 8);
        ASSERT_NE(row.box->completer(), nullptr);
        EXPECT_EQ(row.box->completer()->completionMode(), QCompleter::InlineCompletion);
    }
}

TEST_F(FormLayout, TypingTheStartOfAnEntryCompletesItWithTheRestSelected)
{
    form.show();
    form.activateWindow();
    // Keyboard focus goes to a widget only while its window is active, so the typing below waits
    // for that.
    ASSERT_TRUE(wait_until([&] { return form.isActiveWindow(); }));
    form.Combo_com->lineEdit()->clear();
    form.Combo_com->lineEdit()->setFocus();
    // Inline completion leaves the proposed rest selected, so the next key typed replaces it. This
    // is how the 2 can follow "COM" even when an entry with another digit was proposed.
    QTest::keyClicks(form.Combo_com->lineEdit(), "COM2");
    EXPECT_EQ(form.Combo_com->currentText(), "COM2");
    EXPECT_EQ(form.Combo_com->lineEdit()->selectedText(), "") << "COM2 is whole, COM20 is no better";
    form.Combo_parity->lineEdit()->clear();
    form.Combo_parity->lineEdit()->setFocus();
    // Two letters are typed and "Space" is the only entry that starts with them, so the remaining
    // "ace" is filled in and left selected.
    QTest::keyClicks(form.Combo_parity->lineEdit(), "Sp");
    EXPECT_EQ(form.Combo_parity->currentText(), "Space");
    EXPECT_EQ(form.Combo_parity->lineEdit()->selectedText(), "ace");
}

// Keys go to the box itself, as on a real display: an editable box holds
// the focus and hands each key to its edit field directly.
TEST_F(FormLayout, KeyFilterPassesDigitsAndEditingKeysOnly)
{
    form.show();
    for (QComboBox* box : {form.Combo_speed, form.Combo_databits, form.Combo_stopbit}) {
        SCOPED_TRACE(box->objectName().toStdString());
        QLineEdit* edit = box->lineEdit();
        edit->clear();
        // Letters, blank, point and minus are dropped one by one and the digits between them kept,
        // which leaves "12".
        QTest::keyClicks(box, "1a .-2Zb");
        EXPECT_EQ(edit->text(), "12");
        QTest::keyClick(box, Qt::Key_Backspace);
        EXPECT_EQ(edit->text(), "1");
        // The text is now "134". Home puts the cursor before the 1 and Delete takes it away,
        // leaving "34".
        QTest::keyClicks(box, "34");
        QTest::keyClick(box, Qt::Key_Home);  // keys that type nothing keep working
        press_x11_delete(box);
        EXPECT_EQ(edit->text(), "34");
        // Right puts the cursor between 3 and 4, so the 5 lands there: "354". End and Left then
        // stop before the 4, and Delete removes it.
        QTest::keyClick(box, Qt::Key_Right);
        QTest::keyClicks(box, "5");
        EXPECT_EQ(edit->text(), "354");
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClick(box, Qt::Key_Left);
        press_x11_delete(box);
        EXPECT_EQ(edit->text(), "35");
    }
    // The port-name and parity boxes take any text.
    form.Combo_com->lineEdit()->clear();
    // Letters and a blank go in unchanged, which shows that the filter belongs to the three number
    // boxes and not to combo boxes in general.
    QTest::keyClicks(form.Combo_com, "ttyUSB0 x");
    EXPECT_EQ(form.Combo_com->currentText(), "ttyUSB0 x");
    form.Combo_parity->lineEdit()->clear();
    QTest::keyClicks(form.Combo_parity, "none ");
    EXPECT_EQ(form.Combo_parity->currentText(), "none ");
}

TEST_F(FormLayout, TabLeavesAFilteredBoxAsFromAnyOther)
{
    form.show();
    form.activateWindow();
    ASSERT_TRUE(wait_until([&] { return form.isActiveWindow(); }));
    for (QComboBox* box : {form.Combo_speed, form.Combo_databits, form.Combo_stopbit}) {
        for (const auto key : {Qt::Key_Tab, Qt::Key_Backtab}) {
            box->setFocus();
            // Has to hold before the key is sent, or the check below would pass on a box that
            // never had the focus.
            ASSERT_TRUE(wait_until([&] { return box->hasFocus(); }));
            // Backtab is sent with Shift, as the keyboard produces it. Both directions are tried,
            // because a filter for digits could swallow either key.
            QTest::keyClick(box, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            EXPECT_FALSE(box->hasFocus()) << box->objectName().toStdString() << " kept the focus";
        }
    }
}

TEST_F(FormLayout, TextFromAnInputMethodPassesTheKeyFilterOnlyAsDigits)
{
    form.show();
    // "1x" is refused as a whole, not cut down to its 1. The Arabic-Indic digit counts as a digit
    // in Unicode, so the filter must compare with 0 to 9 and not ask for the character class.
    for (const char* committed : {"a", "1x", "\u0661"}) {  // "\u0661": an Arabic-Indic one
        QInputMethodEvent event;
        event.setCommitString(QString::fromUtf8(committed));
        form.Combo_databits->lineEdit()->clear();
        QApplication::sendEvent(form.Combo_databits, &event);
        EXPECT_EQ(form.Combo_databits->currentText(), "") << committed;
    }
    QInputMethodEvent digits;
    digits.setCommitString("78");
    QApplication::sendEvent(form.Combo_databits, &digits);
    EXPECT_EQ(form.Combo_databits->currentText(), "78");

    // Nor does an input method get past the speed box's six characters.
    form.Combo_speed->lineEdit()->setText("1152");
    QInputMethodEvent three;
    three.setCommitString("000");
    // Four characters and three more make seven, so the whole commit is refused. Cutting it to fit
    // would have given 115200, which is the result of the two-character commit below.
    QApplication::sendEvent(form.Combo_speed, &three);
    EXPECT_EQ(form.Combo_speed->currentText(), "1152");
    QInputMethodEvent two;
    two.setCommitString("00");
    QApplication::sendEvent(form.Combo_speed, &two);
    EXPECT_EQ(form.Combo_speed->currentText(), "115200");
}

TEST_F(FormLayout, LineBreaksPastedIntoABoxNeverReachItsText)
{
    form.show();
    // A line copied from a terminal or an editor often ends in a line break. Neither the break nor
    // a blank in its place may remain in the port name.
    QApplication::clipboard()->setText("ttyUSB0\r\n");
    QLineEdit* edit = form.Combo_com->lineEdit();
    edit->clear();
    edit->paste();
    EXPECT_EQ(form.Combo_com->currentText(), "ttyUSB0");
    // Closing writes the settings, and a failed write would keep the window open, so a hidden
    // window shows that the pasted text was accepted for the file.
    form.close();
    EXPECT_FALSE(form.isVisible()) << "the text can be stored, so the window closes";
}

TEST_F(FormLayout, SpeedBoxTakesSixTypedCharactersOtherBoxesAny)
{
    form.show();
    QLineEdit* speed = form.Combo_speed->lineEdit();
    speed->clear();
    QTest::keyClicks(form.Combo_speed, "12345678");
    EXPECT_EQ(speed->text(), "123456");
    speed->selectAll();
    // The limit counts what the text will be after the key: six selected characters go and one
    // comes, so a full box still takes it.
    QTest::keyClicks(form.Combo_speed, "9");  // typing over a selection stays possible
    EXPECT_EQ(speed->text(), "9");

    form.Combo_databits->lineEdit()->clear();
    QTest::keyClicks(form.Combo_databits, "12345678");
    EXPECT_EQ(form.Combo_databits->currentText(), "12345678");

    // A longer text from elsewhere reaches the box whole.
    form.Combo_speed->setEditText("1152000000");
    // Ten characters stay, so the limit is on typing and not QLineEdit's maxLength, which would
    // also cut text set by the program or read from the settings file.
    EXPECT_EQ(form.Combo_speed->currentText(), "1152000000");
}

TEST_F(FormLayout, RefusedCharacterClosesAnOpenList)
{
    form.show();
    ASSERT_TRUE(wait_until([&] { return form.isVisible(); }));
    form.Combo_speed->showPopup();
    ASSERT_TRUE(wait_until([&] { return form.Combo_speed->view()->isVisible(); }));
    // While the list is open the keys go to its view, not to the box, so the refusal has to work
    // there too.
    QTest::keyClick(form.Combo_speed->view(), Qt::Key_A, Qt::NoModifier);
    // Waits, since the list need not be hidden by the time the key call returns.
    EXPECT_TRUE(wait_until([&] { return !form.Combo_speed->view()->isVisible(); }));
    EXPECT_EQ(form.Combo_speed->currentText(), "9600");
}

TEST_F(FormLayout, TabStopsAreTareZeroAndTheWeightWithTareFocusedAtStart)
{
    form.show();
    form.activateWindow();
    ASSERT_TRUE(wait_until([&] { return form.isActiveWindow(); }));
    EXPECT_EQ(QApplication::focusWidget(), form.Butt_tare);
    QWidget* expected[] = {form.Butt_zeroing, form.Edit_weight, form.Butt_tare};
    for (QWidget* next : expected) {
        // Each key goes to whatever holds the focus now, so the loop walks the real chain: Tare,
        // Zero, weight, and round to Tare again.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    // These can still be given the focus by setFocus() or, where the policy allows, by a click.
    // They are only left out of the Tab chain.
    for (QWidget* w : std::initializer_list<QWidget*>{form.Combo_com, form.Combo_speed, form.Combo_parity,
                                                      form.Combo_databits, form.Combo_stopbit, form.Edit_delay,
                                                      form.BitBtn2, form.Check_Rts, form.Check_dtr})
        EXPECT_FALSE(w->focusPolicy() & Qt::TabFocus) << w->objectName().toStdString();
}

TEST_F(FormLayout, SpinnerStepsTheTimeoutWithinItsRange)
{
    form.show();
    EXPECT_TRUE(form.Edit_delay->isReadOnly());
    // The field starts at 0, the default without a settings file, so two clicks give 2.
    form.UpDown_delay->upButton()->click();
    form.UpDown_delay->upButton()->click();
    EXPECT_EQ(form.Edit_delay->text(), "2");
    form.Edit_delay->setFocus();
    // The arrow key is sent to the text field, not the spinner, and still steps the value. Being
    // read-only must therefore not stop the arrow keys.
    QTest::keyClick(form.Edit_delay, Qt::Key_Down);
    EXPECT_EQ(form.Edit_delay->text(), "1");
    QTest::keyClicks(form.Edit_delay, "9");  // read-only: typing changes nothing
    EXPECT_EQ(form.Edit_delay->text(), "1");
    // One step more than needed from 1: the first click reaches 0 and the other two must leave it
    // there.
    for (int i = 0; i < 3; ++i)
        form.UpDown_delay->downButton()->click();
    EXPECT_EQ(form.UpDown_delay->position(), 0) << "no wrap-around below 0";
    form.UpDown_delay->setPosition(999);
    form.UpDown_delay->upButton()->click();
    EXPECT_EQ(form.Edit_delay->text(), "999") << "no wrap-around above 999";
}

TEST_F(FormLayout, StartsDisconnectedWithThePollTimerStopped)
{
    // The window is not shown here, so this is the state the constructor alone leaves behind.
    EXPECT_FALSE(form.Port_open);
    EXPECT_FALSE(form.Timer_UART->isActive());
    // In milliseconds, about three polls a second once the timer runs.
    EXPECT_EQ(form.Timer_UART->interval(), 333);
    for (QWidget* w : std::initializer_list<QWidget*>{
             form.Combo_com, form.Combo_speed, form.Combo_parity, form.Combo_databits, form.Combo_stopbit,
             form.Check_Rts, form.Check_dtr, form.BitBtn2, form.Butt_tare, form.Butt_zeroing})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(form.Edit_weight->isReadOnly());
    // The scratch part records the message boxes, so an empty list means that starting up reported
    // no error.
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
