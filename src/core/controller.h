#pragma once

// The window-free controller: it owns the one ControllerState, the engine, the ROM loader and
// the three port servers, runs every event handler, and reaches the operator only through
// ControllerChannels. Each public handler is a whole event: an Error raised inside it ends it at
// the failing step and goes to OperatorChannels::showError, here and nowhere else. The front
// ends learn what happened from its signals, never from the texts it shows. It runs on the
// thread it lives on; the programs give it a thread of its own (ControllerThread).

#include "engine/controllerstate.h"
#include "engine/engine.h"
#include "engine/portsink.h"
#include "core/defaultports.h"
#include "core/memorytidy.h"
#include "core/operatorchannels.h"
#include "core/reason.h"
#include "net/portserver.h"
#include "net/portset.h"
#include "rom/filechooser.h"
#include "rom/rememberingchooser.h"
#include "rom/romloader.h"

#include <QHostAddress>
#include <QObject>

#include <array>
#include <memory>
#include <optional>

namespace veclan {

class Controller : public QObject, private PortSink {
    Q_OBJECT
public:
    // Without a dialog "Open File" finds no answer but the one it is given.
    explicit Controller(ControllerChannels &channels, QObject *parent = nullptr);
    // dialog: what loadImage() asks, shown the name the controller remembers.
    Controller(ControllerChannels &channels, FileChooser &dialog, QObject *parent = nullptr);
    ~Controller() override;

    // The address the servers bind to at their next open; all IPv4 addresses by default.
    void setListenAddress(const QHostAddress &address);
    // Who follows the wire (the trace); nullptr for nobody.
    void setWireTap(WireTap *tap) { ports_.setTap(tap); }

    // The handlers of the operator side, each one whole event.
    // start: the window's create event and the Start button (FormCreate, ButStartClick), with
    // the texts of the three port edits at that moment.
    void start(const std::array<QString, 3> &portTexts);
    // stop: the Stop button (ButStopClick).
    void stop();
    // shutdown: the close query (FormCloseQuery); closes every server without a log line.
    void shutdown();
    // loadImage: "Open File" (FileOpen1Execute) with the dialog's answer: a path, or nothing
    // for a cancelled dialog. True when it took an image; it then emits imageLoaded, otherwise
    // imageRefused. Afterwards it tells the name the dialog remembers.
    bool loadImage(const std::optional<QString> &answer);
    // The same, asking the dialog given at construction (none: a cancel). The window asks its
    // own on its thread and hands the answer over.
    bool loadImage();

signals:
    // A load took the image at path, of size bytes: it is in RomBuf and the status line says so.
    void imageLoaded(const QString &path, int size);
    // A load took no image: the chooser was cancelled, the file is missing, too large or could
    // not be read. reason is what the operator was shown: the status text or the error.
    void imageRefused(const veclan::Reason &reason);
    // The server with the given index (0 for P5) did not open; reason is the system's text,
    // such as "The bound address is already in use". Its red log line is written first.
    void serverFailed(int index, const QString &port, const QString &reason);
    // The server with the given index listens on port, after its log line.
    void serverOpened(int index, int port);
    // The server with the given index no longer listens (Stop, or the close query).
    void serverClosed(int index);
    // A Start, a Stop or the close query is done: every server it opened or closed has been
    // told, so who follows the servers served looks once, not at each server.
    void serversSettled();
    // After every load: the name the dialog shows in its name box next time.
    void rememberedName(const QString &name);
    // A frame of block `block` (from 0) of `blocks` went out, after `acknowledgements`
    // acknowledgements since the program started. Emitted inside the input handler.
    void frameSent(int block, int blocks, quint64 acknowledgements);
    // Every block of the image is out. Emitted inside the input handler that sent the last
    // frame's answer, and again whenever the end test repeats.
    void transferFinished();

private:
    // Tests look inside through it (tests/support/controllertestaccess.h), and nothing else.
    friend class ControllerTestAccess;

    // Opens every stopped server on the number in its edit's text (StartSrvers); throws on a
    // text that is no number. Emits serverOpened or serverFailed for each server it tries. It
    // runs inside a handler.
    void openServers(const std::array<QString, 3> &portTexts);

    // The connection events of the server with the given index (0 for P5, 1 for P6, 2 for P7),
    // wired to the servers by the constructor (Server0ClientConnect ... Server2ClientDisconnect).
    void clientConnect(int index, PortConnection &c);
    // The bytes that arrived on the port, each one read event; returns how many were taken.
    std::size_t clientRead(int index, PortConnection &c, std::span<const std::uint8_t> bytes);
    void clientDisconnect(int index, PortConnection &c);

    // Every send of the engine, as it makes it.
    void sendToPort(Port port, std::span<const std::uint8_t> bytes) override;
    void joinToPort(Port port, std::span<const std::uint8_t> bytes) override;
    void sendRepeated(Port port, std::span<const std::uint8_t> bytes, int times) override;
    void setStatusText(std::string_view text) override;
    void reportFrameSent(int block, int blocks, std::uint64_t acknowledgements) noexcept override;
    void reportTransferFinished() noexcept override;

    // The edge of every handler: runs it, ends it at the first error, ends the ports' turn
    // and passes any error to the operator. Returns false when an error ended the handler, and
    // then its reason in *failure when asked for. A handler that runs through (every byte of a
    // transfer) makes no reason at all.
    template <typename Body> bool guard(Body &&body, Reason *failure = nullptr);
    // The error that ends the handler, kept until the ports' turn has ended.
    void keepFailure(const std::exception &error);
    // Shows it, and hands it to whoever asked.
    void tellFailure(Reason *failure);

    void closeServers();

    ControllerChannels &channels_;
    FileChooser *dialog_ = nullptr;
    RememberingChooser chooser_;
    ControllerState state_;
    Engine engine_;
    RomLoader loader_;
    // The last status text, for the reason of a refused load.
    QString statusText_;
    Reason failure_;
    MemoryTidy tidy_{[this] { return engine_.acknowledgements(); }};
    // Declared last, so that it goes first: closing the servers raises no event into the rest.
    PortSet ports_{kDefaultPorts};
};

} // namespace veclan
