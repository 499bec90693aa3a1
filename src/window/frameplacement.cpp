#include "window/frameplacement.h"

#include <algorithm>

namespace veclan {

QPoint FramePlacement::centredOrigin(const QRect &desktop, const QSize &frame)
{
    const int left = std::max(0, (desktop.width() - frame.width()) / 2);
    const int top = std::max(0, (desktop.height() - frame.height()) / 2);
    return desktop.topLeft() + QPoint(left, top);
}

std::optional<QPoint> FramePlacement::clientOrigin(const QRect &desktop, const QRect &frame,
                                                   const QRect &client)
{
    if (settled_ || (placedFrame_ && *placedFrame_ == frame.size()))
        return std::nullopt;
    placedFrame_ = frame.size();
    // A frame larger than the client area is the window manager's decoration: the last placement.
    settled_ = frame != client;
    // The client area keeps its place inside the frame.
    const QPoint origin = client.topLeft() + (centredOrigin(desktop, frame.size()) - frame.topLeft());
    if (origin == client.topLeft())
        return std::nullopt;
    return origin;
}

} // namespace veclan
