#pragma once

// Where the window goes when first shown: its frame centred on the desktop by the formula
// left = (desktop width - frame width) / 2, top = (desktop height - frame height) / 2, half
// pixels dropped, each at least 0. The frame is the window manager's: until it has decorated the
// window, Qt knows only the client area and takes that for the frame. So the window is placed at
// its first show with what is known then, and once more when the frame turns out to differ;
// after a placement with the real decoration it stays wherever it is put.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace veclan {

class FramePlacement {
public:
    // The top-left corner of a frame of the given size centred on the desktop.
    static QPoint centredOrigin(const QRect &desktop, const QSize &frame);

    // Called at the first show and whenever the window may have learnt its frame (moved,
    // resized, activated): the client area's new top-left corner, given the frame and the client
    // area as they are now, or nothing when the window is to stay.
    std::optional<QPoint> clientOrigin(const QRect &desktop, const QRect &frame, const QRect &client);

    // True once the window has been placed with its real frame.
    bool settled() const { return settled_; }

private:
    std::optional<QSize> placedFrame_;
    bool settled_ = false;
};

} // namespace veclan
