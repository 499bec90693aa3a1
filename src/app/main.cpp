#include "app/displaycheck.h"
#include "frontend/frontend.h"
#include "headless/headless.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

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

int headlessMain(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int status = 0;
    const std::optional<veclan::Options> options = veclan::startFrontEnd(&status);
    return options ? veclan::runHeadless(*options) : status;
}

} // namespace

int main(int argc, char *argv[])
{
    // A reader of standard output that goes away (`| head`), or a peer that closes a socket as
    // it is written to, must not end a transfer: the write fails with EPIPE instead, and the
    // front end drops the lines. First, so that it holds for the window module too.
    std::signal(SIGPIPE, SIG_IGN);
    {
        // --help, --version and a bad command line are answered here, before anything asks
        // for a display; the window module reads the same command line again.
        QCoreApplication app(argc, argv);
        int status = 0;
        const std::optional<veclan::Options> options = veclan::startFrontEnd(&status);
        if (!options)
            return status;
        if (options->headless)
            return veclan::runHeadless(*options);
        const veclan::DisplayCheck display = veclan::DisplayCheck::run();
        if (!display.usable) {
            std::fprintf(stderr, "veclan: %s, running headless (commands on standard input)\n",
                         display.problem.c_str());
            return veclan::runHeadless(*options);
        }
    }
    if (const WindowMain windowMain = loadWindowModule())
        return windowMain(argc, argv);
    return headlessMain(argc, argv);
}
