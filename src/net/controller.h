#pragma once

// The window-free controller: it owns the one ControllerState, the engine, the ROM loader and
// the three port servers, runs every event handler, and reaches the operator only through
// OperatorChannels. Each public handler is a whole event: an Error raised inside it ends it at
// the failing step and goes to OperatorChannels::showError, here and nowhere else.

#include "engine/controllerstate.h"
#include "engine/engine.h"
#include "engine/portsink.h"
#include "net/operatorchannels.h"
#include "net/portserver.h"
#include "net/portset.h"
#include "rom/filechooser.h"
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
    Controller(OperatorChannels &channels, FileChooser &chooser, QObject *parent = nullptr);
    ~Controller() override;

    ControllerState &state() { return state_; }
    Engine &engine() { return engine_; }
    PortServer &server(int index) { return ports_.server(index); }

    // The address the servers bind to at their next open; all IPv4 addresses by default.
    void setListenAddress(const QHostAddress &address);

    // Event handlers of the operator side.
    void FormCreate();
    void ButStartClick();
    void ButStopClick();
    void FormCloseQuery();
    void FileOpen1Execute();

    // Opens every stopped server on the number in its edit; throws on a text that is no number.
    void StartSrvers();

    // The connection events of the three servers, wired to them by the constructor.
    void Server0ClientConnect(PortConnection &c) { clientConnect(0, c); }
    void Server1ClientConnect(PortConnection &c) { clientConnect(1, c); }
    void Server2ClientConnect(PortConnection &c) { clientConnect(2, c); }
    void Server0ClientRead(PortConnection &c) { clientRead(0, c); }
    void Server1ClientRead(PortConnection &c) { clientRead(1, c); }
    void Server2ClientRead(PortConnection &c) { clientRead(2, c); }
    void Server0ClientDisconnect(PortConnection &c) { clientDisconnect(0, c); }
    void Server1ClientDisconnect(PortConnection &c) { clientDisconnect(1, c); }
    void Server2ClientDisconnect(PortConnection &c) { clientDisconnect(2, c); }

    // The same for the server with the given index (0 for P5, 1 for P6, 2 for P7).
    void clientConnect(int index, PortConnection &c);
    void clientRead(int index, PortConnection &c);
    void clientDisconnect(int index, PortConnection &c);

signals:
    // Emitted every time the status line is set, after the channels have shown it.
    void statusTextSet(const QString &text);

private:
    void sendToPort(Port port, std::span<const std::uint8_t> bytes) override;
    void setStatusText(std::string_view text) override;

    // The edge of every handler: runs it, ends it at the first error, ends the ports' turn
    // and passes any error to the operator.
    template <typename Body> void guard(Body &&body);

    void closeServers();

    OperatorChannels &channels_;
    ControllerState state_;
    Engine engine_;
    RomLoader loader_;
    // Declared last, so that it goes first: closing the servers raises no event into the rest.
    PortSet ports_;
};

} // namespace veclan
