#include "net/portset.h"

#include "engine/error.h"
#include "engine/messages.h"

namespace veclan {

PortSet::PortSet(const std::array<std::int32_t, 3> &ports)
{
    for (std::size_t i = 0; i < servers_.size(); ++i)
        servers_[i] = std::make_unique<PortServer>(ports[i]);
}

// The servers close their clients without events.
PortSet::~PortSet() = default;

void PortSet::setListenAddress(const QHostAddress &address)
{
    for (auto &server : servers_)
        server->setListenAddress(address);
}

PortConnection *PortSet::target(Port port, std::span<const std::uint8_t> bytes)
{
    PortConnection *c = first(port);
    // The earlier run was sent before these bytes: it reaches the system first, and its
    // failure is the one that ends the turn.
    if (run_ && run_ != c)
        handOver();
    if (!c)
        failWithoutClient(port);
    if (!c->canSend()) {
        if (tap_)
            tap_->sent(c->wireId(), bytes, 0);
        return nullptr;
    }
    c->failIfBroken();
    return c;
}

void PortSet::failWithoutClient(Port port)
{
    const std::string message = QString::fromUtf8(msg::kListIndex).arg(0).toStdString();
    if (tap_)
        tap_->failed({port, 0}, message);
    throw Error(message);
}

void PortSet::send(Port port, std::span<const std::uint8_t> bytes)
{
    PortConnection *c = target(port, bytes);
    if (!c)
        return;
    const qint64 kept = c->join(bytes);
    if (tap_)
        tap_->sent(c->wireId(), bytes, static_cast<std::size_t>(kept));
    // Assigning a QPointer takes a reference on the object's guard: once per run.
    if (run_ != c)
        run_ = c;
}

void PortSet::sendRepeated(Port port, std::span<const std::uint8_t> bytes, int times)
{
    PortConnection *c = target(port, bytes);
    if (!c) {
        // The first went nowhere and was told so; the others go the same way.
        for (int i = 1; tap_ && i < times; ++i)
            tap_->sent(first(port)->wireId(), bytes, 0);
        return;
    }
    c->joinRepeated(bytes, times);
    if (tap_)
        tap_->sentRepeated(c->wireId(), bytes, times);
    if (run_ != c)
        run_ = c;
}

void PortSet::endTurn()
{
    handOver();
    if (tap_)
        tap_->endTurn();
}

void PortSet::handOver()
{
    PortConnection *c = run_.data();
    run_ = nullptr;
    if (c)
        c->writeRun();
}

void PortSet::setTap(WireTap *tap)
{
    tap_ = tap;
    for (std::size_t i = 0; i < servers_.size(); ++i)
        servers_[i]->setTap(tap, static_cast<Port>(static_cast<int>(Port::P5) + static_cast<int>(i)));
}

void PortSet::closeAll()
{
    run_ = nullptr;
    for (auto &server : servers_)
        server->close();
}

} // namespace veclan
