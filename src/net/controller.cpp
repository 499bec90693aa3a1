#include "net/controller.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "net/defaultports.h"
#include "net/porttext.h"

#include <exception>

namespace veclan {

namespace {

// What belongs to each server, in server order: P5, P6, P7.
struct PortRole {
    char digit;                 // the port's digit in the log lines
    std::uint8_t readyBit;
    // Points to the field of the state that receives this port's incoming byte; clientRead applies
    // it to state_.
    std::uint8_t ControllerState::*latch;
};

constexpr PortRole kRoles[3] = {
    {'5', kReadyP5, &ControllerState::InP5},
    {'6', kReadyP6, &ControllerState::InP6},
    {'7', kReadyP7, &ControllerState::InP7},
};

const PortRole &role(int index)
{
    return kRoles[static_cast<std::size_t>(index)];
}

// The digit fills the text's place marker, so one message serves all three servers: with '6', "%1"
// becomes "6".
QString text(const char *utf8, char digit)
{
    return QString::fromUtf8(utf8).arg(QLatin1Char(digit));
}

} // namespace

Controller::Controller(OperatorChannels &channels, RememberingChooser &chooser, QObject *parent)
    : QObject(parent), channels_(channels), engine_(state_, *this), loader_(engine_, chooser)
{
    for (int i = 0; i < 3; ++i) {
        servers_[static_cast<std::size_t>(i)] = std::make_unique<PortServer>(kDefaultPorts[static_cast<std::size_t>(i)]);
        PortServer *s = servers_[static_cast<std::size_t>(i)].get();
        connect(s, &PortServer::clientConnect, this, [this, i](PortConnection *c) { clientConnect(i, *c); });
        s->setReadHandler([this, i](PortConnection *c) { clientRead(i, *c); });
        connect(s, &PortServer::clientDisconnect, this, [this, i](PortConnection *c) { clientDisconnect(i, *c); });
        connect(s, &PortServer::socketError, this, [this](const QString &message) { channels_.showError(message); });
    }
}

// The servers, declared last, go first: closing them raises no event into the rest.
Controller::~Controller() = default;

void Controller::setListenAddress(const QHostAddress &address)
{
    for (auto &server : servers_)
        server->setListenAddress(address);
}

template <typename Body>
void Controller::guard(Body &&body)
{
    std::optional<QString> failure;
    try {
        body();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // What was sent before an error stays sent, so it goes out even after one.
    const std::optional<QString> sendFailure = flushPending();
    if (sendFailure)
        channels_.showError(*sendFailure);
    if (failure)
        channels_.showError(*failure);
}

std::optional<QString> Controller::flushPending()
{
    const int index = std::exchange(unflushedServer_, -1);
    if (index < 0)
        return std::nullopt;
    try {
        servers_[static_cast<std::size_t>(index)]->flush();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

void Controller::sendToPort(Port port, std::span<const std::uint8_t> bytes)
{
    const int index = static_cast<int>(port) - static_cast<int>(Port::P5);
    // The machine reads P6 the moment a strobe arrives on P5: the bytes of one port must reach
    // the system before anything later is sent to another. Runs to one port share a flush.
    if (unflushedServer_ >= 0 && unflushedServer_ != index)
        servers_[static_cast<std::size_t>(std::exchange(unflushedServer_, -1))]->flush();
    servers_[static_cast<std::size_t>(index)]->send(bytes);
    unflushedServer_ = index;
}

void Controller::setStatusText(std::string_view statusText)
{
    channels_.setStatusText(QString::fromUtf8(statusText.data(), static_cast<qsizetype>(statusText.size())));
}

void Controller::reportFrameSent(int block, int blocks, std::uint64_t acknowledgements) noexcept
{
    emit frameSent(block, blocks, static_cast<quint64>(acknowledgements));
}

void Controller::reportTransferFinished() noexcept
{
    emit transferFinished();
}

void Controller::start()
{
    guard([this] { openServers(); });
}

void Controller::openServers()
{
    state_.ReadyMask = 0;
    for (int i = 0; i < 3; ++i) {
        PortServer &s = server(i);
        if (s.isActive())
            continue;
        s.setPort(portTextToInt(channels_.portEditText(i)));
        try {
            s.open();
        } catch (const std::exception &) {
            // The operator learns of it from the red line alone.
        }
        if (s.isActive()) {
            channels_.appendLogLine(text(msg::kStartOk, role(i).digit) + QString::number(s.port()));
            channels_.setPortEditEnabled(i, false);
        } else {
            channels_.setLogColour(LogColour::Red);
            channels_.setLogBold();
            channels_.appendLogLine(text(msg::kStartError, role(i).digit) + QString::number(s.port()));
        }
    }
}

void Controller::stop()
{
    guard([this] {
        for (int i = 0; i < 3; ++i) {
            PortServer &s = server(i);
            if (!s.isActive())
                continue;
            s.close();
            channels_.appendLogLine(text(msg::kStop, role(i).digit) + QString::number(s.port()));
            channels_.setPortEditEnabled(i, true);
        }
    });
}

void Controller::shutdown()
{
    guard([this] { closeServers(); });
}

void Controller::closeServers()
{
    for (auto &server : servers_)
        server->close();
}

void Controller::loadImage()
{
    bool taken = false;
    guard([&] { taken = loader_.load(); });
    // Told after the handler, once its bytes are out: RomName names the file that was read.
    if (taken)
        emit imageLoaded(QString::fromStdString(state_.RomName));
}

void Controller::clientConnect(int index, PortConnection &c)
{
    guard([&] {
        channels_.setLogColour(LogColour::Green);
        channels_.setLogBold();
        const QString line = QLatin1Char('[') + channels_.timeOfDay()
            + text(msg::kConnected, role(index).digit) + QString::number(c.peerPort());
        channels_.appendLogLine(line);
        channels_.setIndicator(index, true);
        // Set last, after the operator has been shown the connection.
        engine_.SetReadyBits(role(index).readyBit);
    });
}

void Controller::clientRead(int index, PortConnection &c)
{
    guard([&] {
        c.receive(&(state_.*role(index).latch), 1);
        engine_.Read_PU(static_cast<std::uint8_t>(static_cast<int>(Port::P5) + index));
    });
}

void Controller::clientDisconnect(int index, PortConnection &)
{
    guard([&] {
        channels_.setLogColour(LogColour::Red);
        channels_.setLogBold();
        channels_.appendLogLine(QLatin1Char('[') + channels_.timeOfDay() + text(msg::kDisconnected, role(index).digit));
        channels_.setIndicator(index, false);
        state_.ReadyMask = static_cast<std::uint8_t>(state_.ReadyMask & (kReadyAll & ~role(index).readyBit));
    });
}

} // namespace veclan
