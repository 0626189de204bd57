// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

#include "app/UpDown.h"
#include "app/accessible_names.h"
#include "app/edited_text_guard.h"
#include "app/icons.h"
#include "app/port_box.h"
#include "app/key_filter.h"
#include "app/typed_key_filter.h"
#include "link/line_params.h"
#include "platform/decimal_separator.h"
#include "settings/settings_values.h"
#include "app/ui_services.h"
#include "app/window_caption.h"
#include "app/window_style.h"
#include "scale/commands.h"
#include "serial/port_scan.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Positions and sizes are pixels at 96 dpi; Qt scales them with the screen.
constexpr int kClientWidth = 603;
constexpr int kClientHeight = 289;
constexpr int kStatusBarHeight = 19;
constexpr std::array<int, 4> kStatusPanelWidths{150, 150, 150, 50};
constexpr int kMaxVisibleListEntries = 8;
// The speed box takes at most six characters, typed or pasted; a longer text
// from the settings file is not cut.
constexpr int kSpeedTypedLimit = 6;

// Named faces first, then the nearest face a Linux desktop has of the same
// size and style.
QFont font_of(const QStringList& families, int pixel_size, bool bold = false)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    return font;
}

QFont window_font()
{
    return font_of({"MS Sans Serif", "DejaVu Sans"}, 11);
}
QFont label_font()
{
    return font_of({"Verdana", "DejaVu Sans"}, 11);
}

template <typename Widget>
Widget* place(Widget* widget, const char* name, int left, int top, int width, int height)
{
    widget->setObjectName(name);
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* make_label(QWidget* parent, const char* name, const char* caption, int left, int width)
{
    auto* label = place(new QLabel(caption, parent), name, left, 0, width, 13);
    label->setFont(label_font());
    return label;
}

// The speed box's list: every rate the port takes but 38400, which the
// list has never offered. Typed or stored, 38400 connects all the same.
QStringList speed_entries()
{
    QStringList entries;
    for (const BaudRate& entry : kBaudRates)
        if (entry.rate != Baud::br38400)
            entries << QString::number(entry.bits_per_second);
    return entries;
}

// A parity or bit-count box's list: the texts the link accepts, in its order.
template <typename T, std::size_t N>
QStringList choice_entries(const std::array<LineChoice<T>, N>& choices)
{
    QStringList entries;
    for (const LineChoice<T>& choice : choices)
        entries << QString::fromLatin1(choice.text);
    return entries;
}

QComboBox* make_box(QComboBox* box, const char* name, int left, int width, const QStringList& entries = {})
{
    place(box, name, left, 16, width, 21);
    box->setEditable(true);
    // Qt matches the text with the list when the field loses the focus or
    // takes Enter, ignoring letter case, and puts the entry in its place: a
    // stored "none" would turn into "None" without anyone typing it, and a
    // port name "com3" into "COM3". The text stays as it was put there;
    // completion while typing is untouched.
    QObject::disconnect(box->lineEdit(), SIGNAL(editingFinished()), box, SLOT(_q_editingFinished()));
    // Enter must not add the typed text to the list.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(entries);
    box->setMaxVisibleItems(kMaxVisibleListEntries);
    box->setCurrentIndex(-1);
    box->setEditText(QString());
    box->setFocusPolicy(Qt::ClickFocus);
    return box;
}

}  // namespace

TForm1::TForm1(std::string settings_path, QWidget* parent)
    : QMainWindow(parent),
      Com_Port(ui_thread_dispatcher()),
      settings_path_(std::move(settings_path)),
      decimal_separator_(read_decimal_separator(LocaleRead::AtStart))
{
    setObjectName("Form1");
    create_controls();
    give_accessible_names(*this);
    bind_events();
    // The end of the desktop session reaches the application as a quit from
    // the system (the session manager's "die" on X11, WM_ENDSESSION on
    // Windows), after which Qt closes every window. Qt's commitDataRequest
    // is no sign of it: it comes with a checkpoint as well, and with a logout
    // that is called off later, when the next close must still write.
    qApp->installEventFilter(this);
    guarded([this] { FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::create_controls()
{
    use_window_style();
    setWindowTitle(kWindowCaption);
    const QIcon icon = program_icon();
    setWindowIcon(icon);
    // The message boxes, some shown before the window is, have no owner
    // window and take the application's icon: the same pictures, read once.
    QApplication::setWindowIcon(icon);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(window_font());
    setBackgroundRole(QPalette::Button);

    create_menu();

    auto* client = new QWidget(this);
    client->setObjectName("ClientArea");
    client->setAutoFillBackground(true);
    client->setBackgroundRole(QPalette::Button);
    setCentralWidget(client);
    create_line_row(client);
    create_weight_group(client);
    create_status_bar();

    Timer_UART = new QTimer(this);
    Timer_UART->setObjectName("Timer_UART");
    Timer_UART->setInterval(kPollIntervalMs);
    // A coarse timer may drift by 5 %; the scale is polled on a steady beat.
    Timer_UART->setTimerType(Qt::PreciseTimer);

    resize(kClientWidth, MainMenu1->sizeHint().height() + kClientHeight);
    Butt_tare->setFocus();
}

void TForm1::create_menu()
{
    MainMenu1 = menuBar();
    MainMenu1->setObjectName("MainMenu1");
    File1 = MainMenu1->addMenu("File");
    File1->setObjectName("File1");
    Exit1 = File1->addAction("Exit");
    Exit1->setObjectName("Exit1");
}

// The labels, the five line boxes, the timeout, Connect and the two check
// boxes along the top.
void TForm1::create_line_row(QWidget* client)
{
    Label2 = make_label(client, "Label2", "COM name", 16, 63);
    Label3 = make_label(client, "Label3", "COM speed", 96, 65);
    Label4 = make_label(client, "Label4", "Parity", 176, 33);
    Label5 = make_label(client, "Label5", "Data Bits", 248, 52);
    Label6 = make_label(client, "Label6", "Stop bits", 320, 50);
    Label1 = make_label(client, "Label1", "Timeout, ms", 392, 71);

    Combo_com = make_box(new PortBox(client, [] { return present_serial_ports(device_root()); }), "Combo_com", 16,
                         65);
    Combo_speed = make_box(new QComboBox(client), "Combo_speed", 96, 65, speed_entries());
    Combo_parity = make_box(new QComboBox(client), "Combo_parity", 176, 57, choice_entries(kParityChoices));
    Combo_databits = make_box(new QComboBox(client), "Combo_databits", 248, 57, choice_entries(kDataBitChoices));
    Combo_stopbit = make_box(new QComboBox(client), "Combo_stopbit", 320, 57, choice_entries(kStopBitChoices));

    Edit_delay = place(new QLineEdit("0", client), "Edit_delay", 392, 16, 41, 21);
    Edit_delay->setReadOnly(true);
    Edit_delay->setFocusPolicy(Qt::ClickFocus);
    UpDown_delay = place(new UpDown(client, Edit_delay, kDelayMin, kDelayMax), "UpDown_delay", 433, 16, 15, 21);

    BitBtn2 = place(new QPushButton(connect_icon(), "Connect", client), "BitBtn2", 456, 16, 137, 25);
    BitBtn2->setIconSize(QSize(16, 16));
    BitBtn2->setToolTip("Connect/disconnect to serial port");
    BitBtn2->setFocusPolicy(Qt::ClickFocus);

    Check_Rts = place(new QCheckBox("Control RTS", client), "Check_Rts", 16, 48, 97, 10);
    Check_dtr = place(new QCheckBox("Auto open", client), "Check_dtr", 176, 48, 105, 10);
    for (QCheckBox* check : {Check_Rts, Check_dtr}) {
        check->setFont(label_font());
        check->setFocusPolicy(Qt::ClickFocus);
        use_small_indicator(check);
    }
}

void TForm1::create_weight_group(QWidget* client)
{
    GroupBox2 = place(new QGroupBox("   CURRENT WEIGHT SCALE 1   ", client), "GroupBox2", 16, 72, 577, 177);

    Edit_weight = place(new QLineEdit(GroupBox2), "Edit_weight", 24, 40, 369, 115);
    Edit_weight->setReadOnly(true);
    Edit_weight->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Edit_weight->setFont(font_of({"Arial", "Liberation Sans"}, 96));
    QPalette weight_palette = Edit_weight->palette();
    weight_palette.setColor(QPalette::Text, Qt::black);
    Edit_weight->setPalette(weight_palette);
    Edit_weight->setFocusPolicy(Qt::StrongFocus);

    Label9 = place(new QLabel("kg", GroupBox2), "Label9", 408, 88, 29, 29);
    QFont unit_font = font_of({"MS Sans Serif", "DejaVu Sans"}, 24, true);
    // The stand-in face is wider than the original: narrowed a little, "kg"
    // fits the label's 29 pixels instead of losing the tail of its "g".
    // Asked of the font list, not by resolving the font: that would load the
    // wide bold face only to use the narrow one.
    if (!QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif")))
        unit_font.setStretch(85);
    Label9->setFont(unit_font);

    Butt_tare = place(new QPushButton("Tare", GroupBox2), "Butt_tare", 464, 72, 81, 25);
    Butt_zeroing = place(new QPushButton("Zero", GroupBox2), "Butt_zeroing", 464, 120, 83, 25);
    for (QPushButton* button : {Butt_tare, Butt_zeroing}) {
        button->setFocusPolicy(Qt::StrongFocus);
        button->setAutoDefault(false);
    }
    GroupBox2->setFocusPolicy(Qt::NoFocus);
    setTabOrder(Butt_tare, Butt_zeroing);
    setTabOrder(Butt_zeroing, Edit_weight);
}

void TForm1::create_status_bar()
{
    StatusBar1 = statusBar();
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setFixedHeight(kStatusBarHeight);
    StatusBar1->setSizeGripEnabled(true);
    for (std::size_t i = 0; i < StatusPanels.size(); ++i) {
        auto* panel = new QLabel(StatusBar1);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFixedWidth(kStatusPanelWidths[i]);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        StatusBar1->addWidget(panel);
        StatusPanels[i] = panel;
    }
}

std::array<QComboBox*, 5> TForm1::line_boxes() const
{
    return {Combo_com, Combo_speed, Combo_parity, Combo_databits, Combo_stopbit};
}

std::array<QWidget*, 7> TForm1::line_controls() const
{
    const auto boxes = line_boxes();
    return {boxes[0], boxes[1], boxes[2], boxes[3], boxes[4], Check_Rts, Check_dtr};
}

void TForm1::bind_events()
{
    new TypedKeyFilter(
        Combo_speed, [this](char& key) { Combo_speedKeyPress(key); }, kSpeedTypedLimit);
    new TypedKeyFilter(Combo_databits, [this](char& key) { Combo_databitsKeyPress(key); });
    new TypedKeyFilter(Combo_stopbit, [this](char& key) { Combo_stopbitKeyPress(key); });
    for (QComboBox* box : line_boxes())
        new EditedTextGuard(box->lineEdit(), box == Combo_speed ? kSpeedTypedLimit : 0);
    connect(Exit1, &QAction::triggered, this, [this] { guarded([this] { Exit1Click(); }); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { guarded([this] { BitBtn2Click(); }); });
    connect(Butt_tare, &QPushButton::clicked, this, [this] { guarded([this] { Butt_tareClick(); }); });
    connect(Butt_zeroing, &QPushButton::clicked, this, [this] { guarded([this] { Butt_zeroingClick(); }); });
    connect(Timer_UART, &QTimer::timeout, this, [this] { guarded([this] { Timer_UARTTimer(); }); });
    Com_Port.set_events({
        [this](int count) { Com_PortRxChar(count); },
        [this](std::exception_ptr error) { report(error); },
    });
}

void TForm1::FormCreate()
{
    ReadSettings();
    StartPublishing();
    link_.start_disconnected();
    if (Check_dtr->isChecked())
        BitBtn2Click();
}

namespace {
// The operator chose to stay after a save failed: the close ends quietly.
struct CloseCancelled {};
}  // namespace

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // The end of the desktop session (X11's session manager, Windows'
    // WM_ENDSESSION) reaches Qt as a quit from the system, the same event
    // QCoreApplication::quit() delivers. The program never calls quit()
    // itself: it ends when its window closes. Keep it so, or the settings
    // would silently go unsaved.
    if (watched == qApp && event->type() == QEvent::Quit && event->spontaneous())
        session_ending_ = true;
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (session_ending_) {
        event->accept();
        return;
    }
    bool cancelled = false;
    const bool closing = guarded([&] {
        try {
            FormClose();
        } catch (const CloseCancelled&) {
            cancelled = true;
        }
    });
    // A failed settings write keeps the window open.
    event->setAccepted(closing && !cancelled);
}

void TForm1::FormClose()
{
    try {
        WriteSettings();
    } catch (const std::runtime_error& error) {
        // The first failure is reported and the window stays; when a later
        // close fails too, the operator may leave without saving.
        if (!settings_write_failed_) {
            settings_write_failed_ = true;
            throw;
        }
        if (!ask_close_without_saving(error.what()))
            throw CloseCancelled{};
    }
    if (Port_open)
        BitBtn2Click();
}

void TForm1::Exit1Click()
{
    link_.close_for_exit();
    close();
}

void TForm1::Combo_speedKeyPress(char& Key)
{
    Key = param_key_filter(Key);
}
void TForm1::Combo_databitsKeyPress(char& Key)
{
    Key = param_key_filter(Key);
}
void TForm1::Combo_stopbitKeyPress(char& Key)
{
    Key = param_key_filter(Key);
}

void TForm1::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        decimal_separator_ = read_decimal_separator(LocaleRead::AfterSettingsChange);
    QMainWindow::changeEvent(event);
}

#ifdef Q_OS_WIN
bool TForm1::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    // The system announces a change of the regional settings to every
    // top-level window; the next reading shows the new separator.
    constexpr unsigned kSettingChange = 0x1A;  // WM_SETTINGCHANGE
    if (eventType == "windows_generic_MSG" && static_cast<const MSG*>(message)->message == kSettingChange)
        decimal_separator_ = read_decimal_separator(LocaleRead::AfterSettingsChange);
    return QMainWindow::nativeEvent(eventType, message, result);
}
#endif
