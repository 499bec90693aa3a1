#include "frontend/frontend.h"
#include "headless/headless.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

// Without a display the window cannot open: veclan then runs headless by itself.
bool displayAvailable()
{
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

bool headlessAsked(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--headless") == 0)
            return true;
    }
    return false;
}

using WindowMain = int (*)(int, char **);

// The window module lies beside the program in the build, and in its own folder of the
// libraries once installed.
WindowMain loadWindowModule()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return nullptr;
    self[n] = '\0';
    std::string folder(self);
    folder.erase(folder.rfind('/') + 1);
    for (const std::string &path : {folder + VECLAN_WINDOW_MODULE, folder + VECLAN_WINDOW_MODULE_INSTALLED}) {
        if (void *module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return reinterpret_cast<WindowMain>(::dlsym(module, "veclan_window_main"));
    }
    std::fprintf(stderr, "veclan: cannot load the window (%s); running headless\n", ::dlerror());
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    const bool headless = headlessAsked(argc, argv) || !displayAvailable();
    if (!headless) {
        if (const WindowMain windowMain = loadWindowModule())
            return windowMain(argc, argv);
    }
    QCoreApplication app(argc, argv);
    int status = 0;
    const std::optional<veclan::Options> options = veclan::startFrontEnd(&status);
    if (!options)
        return status;
    if (!displayAvailable() && !options->headless)
        std::fputs("veclan: no display found, running headless (commands on standard input)\n", stderr);
    return veclan::runHeadless(*options);
}
