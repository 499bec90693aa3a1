#include "core/controller.h"

#include "core/porttext.h"
#include "engine/error.h"
#include "engine/messages.h"

#include <exception>

namespace veclan {

namespace {

// What belongs to each server, in server order: P5, P6, P7.
struct PortRole {
    Port port;
    char digit;                 // the port's digit in the log lines
    std::uint8_t readyBit;
    std::uint8_t ControllerState::*latch;
};

constexpr PortRole kRoles[3] = {
    {Port::P5, '5', kReadyP5, &ControllerState::InP5},
    {Port::P6, '6', kReadyP6, &ControllerState::InP6},
    {Port::P7, '7', kReadyP7, &ControllerState::InP7},
};

const PortRole &role(int index)
{
    return kRoles[static_cast<std::size_t>(index)];
}

QString text(const char *utf8, char digit)
{
    return QString::fromUtf8(utf8).arg(QLatin1Char(digit));
}

} // namespace

Controller::Controller(ControllerChannels &channels, FileChooser &dialog, QObject *parent)
    : Controller(channels, parent)
{
    dialog_ = &dialog;
}

Controller::Controller(ControllerChannels &channels, QObject *parent)
    : QObject(parent), channels_(channels), engine_(state_, *this), loader_(engine_, chooser_)
{
    for (int i = 0; i < 3; ++i) {
        PortServer *s = &ports_.server(i);
        connect(s, &PortServer::clientConnect, this, [this, i](PortConnection *c) { clientConnect(i, *c); });
        s->setReadHandler([this, i](PortConnection *c, std::span<const std::uint8_t> bytes) {
            return clientRead(i, *c, bytes);
        });
        connect(s, &PortServer::clientDisconnect, this, [this, i](PortConnection *c) { clientDisconnect(i, *c); });
        connect(s, &PortServer::socketError, this, [this](const QString &message) { channels_.showError(message); });
    }
}

Controller::~Controller() = default;

void Controller::setListenAddress(const QHostAddress &address)
{
    ports_.setListenAddress(address);
}

template <typename Body>
bool Controller::guard(Body &&body, Reason *failure)
{
    bool ended = false;
    try {
        body();
    } catch (const std::exception &e) {
        ended = true;
        keepFailure(e);
    }
    // What was sent before an error stays sent, so it goes out even after one; its failure
    // came first, at the send.
    try {
        ports_.endTurn();
    } catch (const std::exception &e) {
        channels_.showError(Reason::of(e));
    }
    if (ended)
        tellFailure(failure);
    return !ended;
}

void Controller::keepFailure(const std::exception &error)
{
    failure_ = Reason::of(error);
}

void Controller::tellFailure(Reason *failure)
{
    channels_.showError(failure_);
    if (failure)
        *failure = std::move(failure_);
    failure_ = {};
}

void Controller::sendToPort(Port port, std::span<const std::uint8_t> bytes)
{
    ports_.send(port, bytes);
    ports_.handOver();
}

void Controller::joinToPort(Port port, std::span<const std::uint8_t> bytes)
{
    ports_.send(port, bytes);
}

void Controller::sendRepeated(Port port, std::span<const std::uint8_t> bytes, int times)
{
    ports_.sendRepeated(port, bytes, times);
    ports_.handOver();
}

void Controller::setStatusText(std::string_view statusText)
{
    statusText_ = QString::fromUtf8(statusText.data(), static_cast<qsizetype>(statusText.size()));
    channels_.setStatusText(statusText_);
}

void Controller::reportFrameSent(int block, int blocks, std::uint64_t acknowledgements) noexcept
{
    emit frameSent(block, blocks, static_cast<quint64>(acknowledgements));
}

void Controller::reportTransferFinished() noexcept
{
    emit transferFinished();
}

void Controller::start(const std::array<QString, 3> &portTexts)
{
    guard([&] { openServers(portTexts); });
    emit serversSettled();
}

void Controller::openServers(const std::array<QString, 3> &portTexts)
{
    engine_.ClearReadyBits(kReadyAll);
    for (int i = 0; i < 3; ++i) {
        PortServer &s = ports_.server(i);
        if (s.isActive())
            continue;
        const QString &portText = portTexts[static_cast<std::size_t>(i)];
        try {
            s.setPort(portTextToInt(portText));
        } catch (const std::exception &e) {
            // The text that is no number ends the handler here, as it must; whoever waits for
            // this server learns why first.
            emit serverFailed(i, portText, QString::fromUtf8(e.what()));
            throw;
        }
        try {
            s.open();
        } catch (const std::exception &) {
            // The window's operator learns of it from the red line alone; the reason goes to
            // whoever listens for serverFailed.
        }
        if (s.isActive()) {
            channels_.appendLogLine(text(msg::kStartOk, role(i).digit) + QString::number(s.port()));
            channels_.setPortEditEnabled(i, false);
            emit serverOpened(i, s.port());
        } else {
            channels_.setLogColour(LogColour::Red);
            channels_.setLogBold();
            channels_.appendLogLine(text(msg::kStartError, role(i).digit) + QString::number(s.port()));
            emit serverFailed(i, QString::number(s.port()), s.openFailure());
        }
    }
}

void Controller::stop()
{
    guard([this] {
        for (int i = 0; i < 3; ++i) {
            PortServer &s = ports_.server(i);
            if (!s.isActive())
                continue;
            tidy_.departed(s.connectionCount());
            s.close();
            channels_.appendLogLine(text(msg::kStop, role(i).digit) + QString::number(s.port()));
            channels_.setPortEditEnabled(i, true);
            emit serverClosed(i);
        }
    });
    emit serversSettled();
}

void Controller::shutdown()
{
    guard([this] { closeServers(); });
    emit serversSettled();
}

void Controller::closeServers()
{
    bool wasActive[3];
    for (int i = 0; i < 3; ++i)
        wasActive[i] = ports_.server(i).isActive();
    ports_.closeAll();
    for (int i = 0; i < 3; ++i) {
        if (wasActive[i])
            emit serverClosed(i);
    }
}

bool Controller::loadImage()
{
    return loadImage(dialog_ ? dialog_->ask(chooser_.fileName()) : std::nullopt);
}

bool Controller::loadImage(const std::optional<QString> &answer)
{
    bool taken = false;
    statusText_.clear();
    Reason failure;
    const bool ranThrough = guard([&] { taken = loader_.load(answer); }, &failure);
    // Told after the handler, once its bytes are out: RomName names the file that was read; a
    // refusal's reason is what the operator was shown, the error or the status text.
    if (taken)
        emit imageLoaded(QString::fromStdString(state_.RomName), state_.RomSize);
    else
        emit imageRefused(ranThrough ? Reason(statusText_) : failure);
    emit rememberedName(chooser_.fileName());
    return taken;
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
        engine_.SetReadyBits(role(index).readyBit);
    });
}

std::size_t Controller::clientRead(int index, PortConnection &, std::span<const std::uint8_t> bytes)
{
    // Each byte is an event of its own, latched and stepped in turn; the first that fails ends
    // the run here, and the connection hands over the rest again.
    std::size_t taken = 0;
    guard([&] {
        if (index == 0) {
            engine_.readP5(bytes, taken);
            return;
        }
        const PortRole &r = role(index);
        for (const std::uint8_t byte : bytes) {
            ++taken;
            state_.*r.latch = byte;
            engine_.Read_PU(r.port);
        }
    });
    return taken;
}

void Controller::clientDisconnect(int index, PortConnection &)
{
    tidy_.departed(1);
    guard([&] {
        channels_.setLogColour(LogColour::Red);
        channels_.setLogBold();
        channels_.appendLogLine(QLatin1Char('[') + channels_.timeOfDay() + text(msg::kDisconnected, role(index).digit));
        channels_.setIndicator(index, false);
        engine_.ClearReadyBits(role(index).readyBit);
    });
}

} // namespace veclan
