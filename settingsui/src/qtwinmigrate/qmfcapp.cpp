// A native host has no Qt application; the one made here outlives any use of
// its arguments, which Qt keeps pointers to. Its events are handled whenever
// the host's own message loop dispatches, through a thread timer, as
// QtWinMigrate hooks the host's loop.
#include "qmfcapp.h"

#include <QApplication>

namespace {

void CALLBACK ProcessQtEvents(HWND, UINT, UINT_PTR, DWORD) {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

}  // namespace

bool QMfcApp::pluginInstance(HINSTANCE) {
    if (QCoreApplication::instance()) return false;
    static int argc = 1;
    static char name[] = "PX4820Wz";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    // The application the plug-in made goes with its last page, and the
    // timer with it: the plug-in may be unloaded next.
    const UINT_PTR timer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, &ProcessQtEvents);
    QObject::connect(app, &QObject::destroyed, [timer] { KillTimer(nullptr, timer); });
    return true;
}
