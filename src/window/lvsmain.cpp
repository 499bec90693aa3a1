#include "window/lvsmain.h"

#include "window/errorbox.h"
#include "frontend/controltext.h"
#include "frontend/errortext.h"
#include "frontend/reasontext.h"
#include "window/hintpanel.h"
#include "window/indicator.h"
#include "window/launcherprogress.h"
#include "window/operatorlog.h"
#include "window/readablepalette.h"
#include "window/transfernotifier.h"
#include "window/windowfonts.h"
#include "window/windowtexts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include <algorithm>

namespace veclan {

namespace {

const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

QPushButton *button(QWidget *parent, const char *text, const char *hint, const QRect &geometry)
{
    auto *b = new QPushButton(QString::fromUtf8(text), parent);
    b->setToolTip(QString::fromUtf8(hint));
    b->setGeometry(geometry);
    b->setAutoDefault(false);
    return b;
}

// Only the connection handlers tick it.
QCheckBox *indicatorBox(QWidget *parent, int digit, int top)
{
    auto *box = new Indicator(QString::fromUtf8(msg::kIndicatorText).arg(digit), parent);
    box->setGeometry(144, top, 41, 17);
    return box;
}

// Its first text comes with the window's options.
QLineEdit *portEditBox(QWidget *parent, int digit, int top)
{
    auto *edit = new QLineEdit(parent);
    edit->setToolTip(QString::fromUtf8(msg::kPortEditHint).arg(digit));
    edit->setGeometry(192, top, 65, 24);
    return edit;
}

// A sunken panel of the status bar, at its place in the bar.
template <typename Label>
Label *statusPanel(Label *panel, const QRect &geometry)
{
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setIndent(2);
    panel->setGeometry(geometry);
    return panel;
}

// The platform's keys for Quit; where its scheme binds none (the Windows-like one, which Qt also
// takes without a desktop), Ctrl+Q, as the X11 desktops bind it.
QList<QKeySequence> quitKeys()
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (keys.isEmpty())
        keys << QKeySequence(Qt::CTRL | Qt::Key_Q);
    return keys;
}

// Every size the desktop may ask for (title bar, task bar, switcher), so that none is scaled.
QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/veclan-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

TLvs_Form::TLvs_Form(QWidget *parent, const Options &options)
    : QMainWindow(parent)
{
    setWindowTitle(applicationTitle(QCoreApplication::applicationFilePath()));
    setWindowIcon(applicationIcon());
    setFixedSize(kClientSize);

    buildControls();
    buildStatusBar();
    nameControls();
    buildTabOrder();
    refuseDropsInControls();

    errorBox_ = new ErrorBox(this, windowTitle());
    for (int i = 0; i < 3; ++i)
        portEdit(i)->setText(options.portTexts[static_cast<std::size_t>(i)]);
    notify_ = options.notify;
    setAcceptDrops(true);

    connect(ButSend, &QPushButton::clicked, this, &TLvs_Form::FileOpen1Execute);
    connect(ButStart, &QPushButton::clicked, this, &TLvs_Form::ButStartClick);
    connect(ButStop, &QPushButton::clicked, this, &TLvs_Form::ButStopClick);
    addStandardKeys();

    // The first control in tab order takes the focus when the window is shown.
    Rich0->setFocus();
}

TLvs_Form::~TLvs_Form() = default;

void TLvs_Form::attach(ControllerThread &controller, TransferWatch &watch, Automation &automation)
{
    controller_ = &controller;
    watch_ = &watch;
    // Ending by itself goes the operator's way (quit): a box that stands open closes first, as
    // the operator would close it, then the close query runs and the window closes.
    automation_ = &automation;
    controller_->setLocale(locale());
    tellOfStoppedTransfers();
    if (notify_)
        showTransfersOnTheDesktop();
}

void TLvs_Form::buildControls()
{
    auto *client = new QWidget(this);
    client->setFont(systemFont());
    client->setBackgroundRole(QPalette::Button);
    client->setAutoFillBackground(true);
    setCentralWidget(client);

    Rich0 = new OperatorLog(client);
    Rich0->setGeometry(0, 72, 313, 273);
    Rich0->setFont(logFont());
    ButStart = button(client, msg::kButStartText, msg::kButStartHint, {264, 2, 41, 31});
    ButSend = button(client, msg::kButSendText, msg::kButSendHint, {5, 2, 108, 31});
    ButStop = button(client, msg::kButStopText, msg::kButStopHint, {264, 34, 41, 31});
    CBox5 = indicatorBox(client, 5, 0);
    CBox6 = indicatorBox(client, 6, 24);
    CBox7 = indicatorBox(client, 7, 48);

    Memo1 = new QPlainTextEdit(client);
    Memo1->setGeometry(0, 352, 313, 105);
    Memo1->setFont(tahomaFont());
    QStringList instructions;
    for (const char *line : msg::kInstructions)
        instructions << QString::fromUtf8(line);
    Memo1->setPlainText(instructions.join(u'\n'));
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setEnabled(false);
    Memo1->setPalette(readablePalette(*Memo1));

    Edit5 = portEditBox(client, 5, 0);
    Edit6 = portEditBox(client, 6, 24);
    Edit7 = portEditBox(client, 7, 48);
    for (QLineEdit *edit : {Edit5, Edit6, Edit7})
        edit->setPalette(readablePalette(*edit));
}

// The transfer's progress on veclan's entry in the task bar or dock, and a notification when it
// ends while the operator works in another window.
void TLvs_Form::showTransfersOnTheDesktop()
{
    auto *progress = new LauncherProgress(this);
    auto *notifier = new TransferNotifier([] { return QApplication::activeWindow() != nullptr; }, this);
    connect(controller_, &ControllerThread::frameSent, progress, &LauncherProgress::frameSent);
    connect(controller_, &ControllerThread::transferFinished, progress, &LauncherProgress::finished);
    connect(controller_, &ControllerThread::imageLoaded, notifier,
            [notifier](quint64, const QString &path, qint64 size) { notifier->imageLoaded(path, size); });
    connect(controller_, &ControllerThread::frameSent, notifier, &TransferNotifier::frameSent);
    connect(controller_, &ControllerThread::transferFinished, notifier, &TransferNotifier::finished);
    // A transfer that stopped short shows no progress any more; the notification says where.
    connect(watch_, &TransferWatch::stopped, progress, &LauncherProgress::clear);
    connect(watch_, &TransferWatch::stopped, notifier, &TransferNotifier::stopped);
    connect(notifier, &TransferNotifier::activated, this, &TLvs_Form::comeForward);
}

// For whoever started veclan from a terminal, as the notification tells the desktop.
void TLvs_Form::tellOfStoppedTransfers()
{
    connect(watch_, &TransferWatch::stopped, this,
            [](const TransferStop &stop) { sayOnStandardError(transferStopText(stop)); });
    connect(watch_, &TransferWatch::resumed, this,
            [](const TransferStop &at) { sayOnStandardError(transferResumedText(at)); });
}

// Actions of the window in no menu and on no control: they bring the keys and leave every
// text, hint and tooltip of the window as it is. Quit closes as the close box does, through
// the close query.
void TLvs_Form::addStandardKeys()
{
    auto *open = new QAction(this);
    open->setShortcuts(QKeySequence::Open);
    connect(open, &QAction::triggered, this, &TLvs_Form::FileOpen1Execute);
    auto *quit = new QAction(this);
    quit->setShortcuts(quitKeys());
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addActions({open, quit});
}

void TLvs_Form::buildStatusBar()
{
    StatusBar = new QStatusBar(this);
    StatusBar->setSizeGripEnabled(false);
    StatusBar->setFixedHeight(19);
    StatusBar->setFont(statusFont());
    setStatusBar(StatusBar);

    // Placed by hand, not through the bar's layout, which would pad and space them: the hint
    // panel takes 150 pixels at the left, the status line the rest of the bar.
    hintPanel_ = statusPanel(new HintPanel(StatusBar), {0, 0, 150, 19});
    statusLine_ = statusPanel(new QLabel(StatusBar), {150, 0, kClientSize.width() - 150, 19});

    for (QWidget *control : std::initializer_list<QWidget *>{
             Rich0, ButStart, ButSend, ButStop, CBox5, CBox6, CBox7, Memo1, Edit5, Edit6, Edit7,
             StatusBar})
        hintPanel_->addControl(control);
}

void TLvs_Form::nameControls()
{
    const std::pair<QWidget *, const char *> names[] = {
        {StatusBar, "StatusBar"}, {Rich0, "Rich0"}, {ButStart, "ButStart"}, {ButSend, "ButSend"},
        {ButStop, "ButStop"},     {CBox5, "CBox5"}, {CBox6, "CBox6"},       {CBox7, "CBox7"},
        {Memo1, "Memo1"},         {Edit5, "Edit5"}, {Edit6, "Edit6"},       {Edit7, "Edit7"},
        {hintPanel_, "hintPanel"}, {statusLine_, "statusLine"},
    };
    for (const auto &[widget, name] : names)
        widget->setObjectName(QLatin1String(name));
}

void TLvs_Form::buildTabOrder()
{
    QWidget *const order[] = {Rich0, ButStop, ButStart, ButSend, CBox5, CBox6,
                              CBox7, Memo1, Edit5, Edit6, Edit7};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

void TLvs_Form::refuseDropsInControls()
{
    // The panes and edits would take a dropped file as the text of its address; the window
    // itself takes every drop instead, wherever it falls.
    for (QWidget *w : findChildren<QWidget *>())
        w->setAcceptDrops(false);
}

QCheckBox *TLvs_Form::indicator(int server) const
{
    return std::array{CBox5, CBox6, CBox7}.at(static_cast<std::size_t>(server));
}

QLineEdit *TLvs_Form::portEdit(int server) const
{
    return std::array{Edit5, Edit6, Edit7}.at(static_cast<std::size_t>(server));
}

std::array<QString, 3> TLvs_Form::portTexts() const
{
    return {Edit5->text(), Edit6->text(), Edit7->text()};
}

void TLvs_Form::place()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const std::optional<QPoint> origin =
        placement_.clientOrigin(screen->virtualGeometry(), frameGeometry(), geometry());
    if (origin)
        setGeometry(QRect(*origin, size()));
}

bool TLvs_Form::event(QEvent *event)
{
    // The window manager tells the frame after the first show, with one of these.
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowActivate:
        if (shown_ && !placement_.settled())
            place();
        break;
    default:
        break;
    }
    return QMainWindow::event(event);
}

void TLvs_Form::showEvent(QShowEvent *event)
{
    if (!shown_) {
        shown_ = true;
        place();
    }
    QMainWindow::showEvent(event);
}

void TLvs_Form::closeEvent(QCloseEvent *event)
{
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose) {
        errorBox_->end();
        event->accept();
    }
    else
        event->ignore();
}

void TLvs_Form::changeEvent(QEvent *event)
{
    // Sent when the system's regional settings change, and when the window's locale is set.
    if (event->type() == QEvent::LocaleChange && controller_)
        controller_->setLocale(locale());
    QMainWindow::changeEvent(event);
}

// Handlers: each is one whole event of the controller.

void TLvs_Form::FileOpen1Execute()
{
    // The dialog is modal: the controller goes on serving while it stands open.
    automation_->load(OpenDialog.ask(controller_->rememberedName()));
}

// Starting and stopping take the controller microseconds; the window waits for their lines, so
// that they stand in the log, and the edits are enabled or not, when the click has been handled.
void TLvs_Form::ButStartClick()
{
    controller_->start(portTexts());
    controller_->settle();
}

void TLvs_Form::ButStopClick()
{
    controller_->stop();
    controller_->settle();
}

void TLvs_Form::FormCreate() { ButStartClick(); }

void TLvs_Form::quit() { QApplication::closeAllWindows(); }

void TLvs_Form::FormCloseQuery(bool &CanClose)
{
    (void)CanClose;   // granted as given: the window always closes
    controller_->shutdown();
}

// Operator channels.

void TLvs_Form::setLogColour(LogColour colour)
{
    Rich0->setColour(colour == LogColour::Green ? kGreen : kRed);
}

void TLvs_Form::setLogBold() { Rich0->setBold(); }
void TLvs_Form::appendLogLine(const QString &line) { Rich0->appendLine(line); }
void TLvs_Form::setStatusText(const QString &text) { statusLine_->setText(text); }
void TLvs_Form::setIndicator(int server, bool ticked) { indicator(server)->setChecked(ticked); }

void TLvs_Form::setPortEditEnabled(int server, bool enabled)
{
    portEdit(server)->setEnabled(enabled);
}

void TLvs_Form::showError(const Reason &reason) { errorBox_->show(reasonText(reason)); }

namespace {

// The one image a drag of local files carries: its one file, or, among several, the one ending
// in .rom, as an archive's image is found. Nothing when there is no such one: one image is taken
// at a time, and the drag is refused as it enters.
std::optional<QString> droppedFile(const QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    QStringList files;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            return std::nullopt;
        files << url.toLocalFile();
    }
    if (files.size() > 1)
        files = files.filter(QRegularExpression(QStringLiteral("\\.rom$"), QRegularExpression::CaseInsensitiveOption));
    if (files.size() != 1)
        return std::nullopt;
    return files.first();
}

} // namespace

void TLvs_Form::dragEnterEvent(QDragEnterEvent *event)
{
    if (droppedFile(event))
        event->acceptProposedAction();
}

// Every point of the window takes the file, whichever control is under it.
void TLvs_Form::dragMoveEvent(QDragMoveEvent *event)
{
    if (droppedFile(event))
        event->acceptProposedAction();
}

void TLvs_Form::dropEvent(QDropEvent *event)
{
    const std::optional<QString> path = droppedFile(event);
    if (!path)
        return;
    event->acceptProposedAction();
    // A folder would load as a missing file does, and "cancelled" would be all the operator saw.
    if (QFileInfo(*path).isDir()) {
        showError(QCoreApplication::translate("Window", "%1 is a folder, not an image: drop the image file, or an archive that holds it")
                      .arg(*path));
        return;
    }
    automation_->load(*path);
}

quint64 TLvs_Form::takeHandOver(const QString &path)
{
    const quint64 load = path.isEmpty() ? 0 : automation_->load(path);
    comeForward();
    return load;
}

void TLvs_Form::comeForward()
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

int runWindow(const Options &options)
{
    // A termination signal closes the window as its operator would, a dialog that stands open
    // first, so that the close query runs and the program ends with status 0.
    return runSession(options, [&] { return std::make_unique<TLvs_Form>(nullptr, options); });
}

} // namespace veclan
