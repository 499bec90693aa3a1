// The window as a module that the program loads only when it opens a window, so that the
// headless program never loads Qt's widget and GUI libraries.

#include "frontend/frontend.h"
#include "frontend/translations.h"
#include "window/lvsmain.h"

#include <QApplication>

// The options are the program's, read once before it loaded the module; argc and argv are for
// Qt's own options of the application object.
extern "C" __attribute__((visibility("default"))) int veclan_window_main(int argc, char *argv[],
                                                                         const veclan::Options &options)
{
    // The name of the desktop entry (data/), so that the desktop shows the window with the
    // entry's name and icon: Wayland matches it as the app id; X11 matches the entry's
    // StartupWMClass against the class in WM_CLASS, which Qt takes from the application name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.veclan.Veclan"));
    QApplication app(argc, argv);
    veclan::nameApplication();
    veclan::speakUsersLanguage();
    return veclan::runWindow(options);
}
