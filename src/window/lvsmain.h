#pragma once

// Unit LVSMAIN: the controller window TLvs_Form, whose one instance Lvs_Form runWindow makes. The window lays
// out the controls, carries the operator's channels (log, status line, hints, indicators, port
// edits, error box) and hands every event to the window-free Controller, which does the work;
// so the same handlers run in the headless front end. Nothing of the window is stored between
// runs.

#include "frontend/automation.h"
#include "frontend/commandline.h"
#include "rom/rememberingchooser.h"
#include "window/frameplacement.h"
#include "window/qtfilechooser.h"
#include "frontend/timestamp.h"
#include "net/controller.h"
#include "net/operatorchannels.h"

#include <QMainWindow>

#include <cstdint>
#include <memory>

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

class TLvs_Form : public QMainWindow, private OperatorChannels {
    Q_OBJECT
public:
    // The client area; the frame around it belongs to the window manager.
    static constexpr QSize kClientSize{314, 482};

    // Creates the window with every control and the three port servers, stopped. FormCreate
    // opens them; run it before the first show. The options give the port edits' first texts,
    // the address to listen on, and what to load and when to end by themselves.
    explicit TLvs_Form(QWidget *parent = nullptr, const Options &options = Options());
    ~TLvs_Form() override;

    // The members of the window's definition, in its order. The port servers belong to the
    // controller; the widgets to the window.
    RememberingChooser OpenDialog;
    QStatusBar *StatusBar = nullptr;
    PortServer *Server0 = nullptr;
    OperatorLog *Rich0 = nullptr;
    QPushButton *ButStart = nullptr;
    QPushButton *ButSend = nullptr;
    QPushButton *ButStop = nullptr;
    PortServer *Server1 = nullptr;
    PortServer *Server2 = nullptr;
    QCheckBox *CBox5 = nullptr;
    QCheckBox *CBox6 = nullptr;
    QCheckBox *CBox7 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QLineEdit *Edit5 = nullptr;
    QLineEdit *Edit6 = nullptr;
    QLineEdit *Edit7 = nullptr;

    // The handlers the window's definition binds. The connection handlers are wired by the
    // controller itself; these forwards are for callers that hold the window.
    void FileOpen1Execute();
    void Server0ClientConnect(PortConnection &c);
    void Server1ClientConnect(PortConnection &c);
    void Server2ClientConnect(PortConnection &c);
    void Server0ClientRead(PortConnection &c);
    void Server1ClientRead(PortConnection &c);
    void Server2ClientRead(PortConnection &c);
    void Server0ClientDisconnect(PortConnection &c);
    void Server1ClientDisconnect(PortConnection &c);
    void Server2ClientDisconnect(PortConnection &c);
    void ButStartClick();
    void ButStopClick();
    void FormCreate();
    // Closes every listening server without a log line; leaves CanClose as given.
    void FormCloseQuery(bool &CanClose);

    // The program's own methods. They run inside a handler: an error they raise ends it.
    void Read_PU(std::uint8_t port);
    void InitLVS();
    void SendZ();
    void Send32(std::uint8_t n);
    void StartSrvers();

    Controller &controller() { return *controller_; }
    Automation &automation() { return *automation_; }
    HintPanel *hintPanel() const { return hintPanel_; }
    QLabel *statusLine() const { return statusLine_; }

    // Loads a path handed over by a second launch on the same ports as if it had been dropped
    // (nothing to load when empty), and brings the window to the front.
    void takeHandOver(const QString &path);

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
    void buildControls();
    void buildStatusBar();
    void buildTabOrder();
    void refuseDropsInControls();
    void place();
    QCheckBox *indicator(int server) const;
    QLineEdit *portEdit(int server) const;

    // OperatorChannels
    void setLogColour(LogColour colour) override;
    void setLogBold() override;
    void appendLogLine(const QString &line) override;
    void setStatusText(const QString &text) override;
    void setIndicator(int server, bool ticked) override;
    QString portEditText(int server) const override;
    void setPortEditEnabled(int server, bool enabled) override;
    QString timeOfDay() const override;
    void showError(const QString &message) override;

    HintPanel *hintPanel_ = nullptr;
    QLabel *statusLine_ = nullptr;
    ErrorBox *errorBox_ = nullptr;
    TimeStamp timeStamp_;
    bool shown_ = false;
    FramePlacement placement_;
    // Qt's dialog behind OpenDialog, which keeps the remembered name.
    QtFileChooser fileDialog_{this};
    // Last, so that they go first: the servers close before the widgets they report to.
    std::unique_ptr<Controller> controller_;
    std::unique_ptr<Automation> automation_;
};

// Creates the window, runs FormCreate, loads the image of the command line if any, shows the
// window and runs the event loop until it closes (by the operator, --once or a termination
// signal). Returns the exit status. A QApplication must exist.
int runWindow(const Options &options = Options());

} // namespace veclan
