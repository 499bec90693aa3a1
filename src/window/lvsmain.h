#pragma once

// Unit LVSMAIN: the controller window TLvs_Form, whose one instance Lvs_Form runWindow makes. The
// window lays out the controls, carries the operator's channels (log, status line, hints,
// indicators, port edits, error box) and hands every event to the window-free Controller on
// its own thread, which does the work; so the same handlers run in the headless front end, and
// no answer to the machine waits for the window. Nothing of the window is stored between runs.

#include "frontend/automation.h"
#include "frontend/commandline.h"
#include "frontend/session.h"
#include "frontend/transferwatch.h"
#include "core/controllerthread.h"
#include "core/operatorchannels.h"
#include "window/frameplacement.h"
#include "window/qtfilechooser.h"

#include <QMainWindow>

#include <cstdint>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;

namespace veclan {

class ErrorBox;
class HintPanel;
class OperatorLog;

class TLvs_Form : public QMainWindow, public FrontEnd, private OperatorChannels {
    Q_OBJECT
public:
    // Creates the window with every control. The start-up attaches the controller, its three
    // port servers stopped; FormCreate opens them; run it before the first show. The options give
    // the port edits' first texts and whether the desktop shows transfers.
    explicit TLvs_Form(QWidget *parent = nullptr, const Options &options = Options());
    ~TLvs_Form() override;

    // The handlers the window's definition binds; the connection handlers run on the
    // controller's thread. FileOpen1Execute asks the dialog here and loads there. Start and
    // Stop (and FormCreate, which starts) return once their lines stand in the log. The
    // platform's keys for Open and Quit (Ctrl+O, Ctrl+Q) run FileOpen1Execute and close the
    // window through the close query.
    void FileOpen1Execute();
    void ButStartClick();
    void ButStopClick();
    void FormCreate();
    // Closes every listening server without a log line; leaves CanClose as given.
    void FormCloseQuery(bool &CanClose);

    ControllerThread &controller() { return *controller_; }
    Automation &automation() { return *automation_; }
    // The port the server with the given index (0 for P5) last opened on.
    int servedPort(int server) const { return controller_->servedPort(server); }

    // Loads a path handed over by a second launch on the same ports as if it had been dropped
    // (nothing to load when empty), and brings the window to the front.
    quint64 takeHandOver(const QString &path) override;

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // A file dropped anywhere on the window loads as if chosen in the dialog.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The client area; the frame around it belongs to the window manager.
    static constexpr QSize kClientSize{314, 482};

    // The members of the window's definition, in its order, each widget named after its member
    // (objectName), so that a test finds it as the definition names it. The port servers belong
    // to the controller, on its thread; the widgets to the window. The dialog opens with the
    // name the controller remembers.
    QtFileChooser OpenDialog{this};
    QStatusBar *StatusBar = nullptr;
    OperatorLog *Rich0 = nullptr;
    QPushButton *ButStart = nullptr;
    QPushButton *ButSend = nullptr;
    QPushButton *ButStop = nullptr;
    QCheckBox *CBox5 = nullptr;
    QCheckBox *CBox6 = nullptr;
    QCheckBox *CBox7 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QLineEdit *Edit5 = nullptr;
    QLineEdit *Edit6 = nullptr;
    QLineEdit *Edit7 = nullptr;

    void buildControls();
    void showTransfersOnTheDesktop();
    void tellOfStoppedTransfers();
    void comeForward();
    void addStandardKeys();
    void buildStatusBar();
    void nameControls();
    void buildTabOrder();
    void refuseDropsInControls();
    void place();
    QCheckBox *indicator(int server) const;
    QLineEdit *portEdit(int server) const;
    std::array<QString, 3> portTexts() const;

    // FrontEnd
    OperatorChannels &channels() override { return *this; }
    void attach(ControllerThread &controller, TransferWatch &watch, Automation &automation) override;
    void create() override { FormCreate(); }
    void begin() override { show(); }
    void quit() override;

    // OperatorChannels
    void setLogColour(LogColour colour) override;
    void setLogBold() override;
    void appendLogLine(const QString &line) override;
    void setStatusText(const QString &text) override;
    void setIndicator(int server, bool ticked) override;
    void setPortEditEnabled(int server, bool enabled) override;
    // An archive's refusal in the user's language, any other reason as it is.
    void showError(const Reason &reason) override;

    // The two panels of StatusBar, named "hintPanel" and "statusLine".
    HintPanel *hintPanel_ = nullptr;
    QLabel *statusLine_ = nullptr;
    ErrorBox *errorBox_ = nullptr;
    bool shown_ = false;
    FramePlacement placement_;
    bool notify_ = true;
    // The start-up's, from attach() on; they end before the window, so that the servers close
    // and their last events reach the widgets before the widgets go.
    TransferWatch *watch_ = nullptr;
    ControllerThread *controller_ = nullptr;
    Automation *automation_ = nullptr;
};

// Creates the window, runs FormCreate, loads the image of the command line if any, shows the
// window and runs the event loop until it closes (by the operator, --once or a termination
// signal). Returns the exit status. A QApplication must exist.
int runWindow(const Options &options = Options());

} // namespace veclan
