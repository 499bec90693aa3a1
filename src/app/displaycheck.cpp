#include "app/displaycheck.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace veclan {

namespace {

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// The X server of DISPLAY, asked through libxcb as Qt's xcb platform will ask it. Without
// libxcb Qt's xcb platform cannot load either.
bool xDisplayOpens()
{
    if (env("DISPLAY").empty())
        return false;
    void *xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb)
        return false;
    using Connect = void *(*)(const char *, int *);
    using HasError = int (*)(void *);
    using Disconnect = void (*)(void *);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool opens = false;
    if (connect && hasError && disconnect) {
        // xcb_connect never returns null: a failed connection is an object in an error state.
        void *connection = connect(nullptr, nullptr);
        opens = hasError(connection) == 0;
        disconnect(connection);
    }
    ::dlclose(xcb);
    return opens;
}

// The compositor's socket: WAYLAND_DISPLAY, a name in XDG_RUNTIME_DIR or an absolute path.
bool waylandDisplayOpens()
{
    std::string path = env("WAYLAND_DISPLAY");
    if (path.empty())
        return false;
    if (path.front() != '/') {
        const std::string runtime = env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = runtime + "/" + path;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool opens = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return opens;
}

// One platform name of QT_QPA_PLATFORM ("xcb", "wayland:option", "offscreen").
bool platformOpens(const std::string &entry)
{
    const std::string name = entry.substr(0, entry.find(':'));
    if (name == "xcb")
        return xDisplayOpens();
    if (name.rfind("wayland", 0) == 0)
        return waylandDisplayOpens();
    // offscreen, minimal, vnc, eglfs, linuxfb...: theirs to open, nothing to ask beforehand.
    return !name.empty();
}

} // namespace

DisplayCheck DisplayCheck::run()
{
    DisplayCheck check;
    const std::string platforms = env("QT_QPA_PLATFORM");
    if (!platforms.empty()) {
        // Qt tries the platforms of the list in turn.
        std::size_t start = 0;
        while (start <= platforms.size()) {
            const std::size_t end = std::min(platforms.find(';', start), platforms.size());
            if (platformOpens(platforms.substr(start, end - start))) {
                check.usable = true;
                return check;
            }
            start = end + 1;
        }
        check.problem = QCoreApplication::translate("DisplayCheck", "cannot open the display of QT_QPA_PLATFORM=%1")
                            .arg(QString::fromStdString(platforms)).toStdString();
        return check;
    }
    if (xDisplayOpens() || waylandDisplayOpens()) {
        check.usable = true;
        return check;
    }
    const std::string display = env("DISPLAY");
    if (!display.empty())
        check.problem = QCoreApplication::translate("DisplayCheck", "cannot open display %1")
                            .arg(QString::fromStdString(display)).toStdString();
    else if (!env("WAYLAND_DISPLAY").empty())
        check.problem = QCoreApplication::translate("DisplayCheck", "cannot open display %1")
                            .arg(QString::fromStdString(env("WAYLAND_DISPLAY"))).toStdString();
    else
        check.problem = QCoreApplication::translate("DisplayCheck", "no display found").toStdString();
    return check;
}

} // namespace veclan
