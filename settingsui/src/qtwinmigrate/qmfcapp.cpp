// A native host has no Qt application; the one made here outlives any use of
// its arguments, which Qt keeps pointers to. Its events are handled whenever
// the host's own message loop dispatches, through a thread timer, as
// QtWinMigrate hooks the host's loop.
#include "qmfcapp.h"

#include <QApplication>

namespace {

void CALLBACK ProcessQtEvents(HWND, UINT, UINT_PTR timer, DWORD) {
    // The application the plug-in made goes with its last page.
    if (!QCoreApplication::instance()) {
        KillTimer(nullptr, timer);
        return;
    }
    QCoreApplication::processEvents();
}

}  // namespace

bool QMfcApp::pluginInstance(HINSTANCE) {
    if (QCoreApplication::instance()) return false;
    static int argc = 1;
    static char name[] = "PX4820Wz";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    SetTimer(nullptr, 0, USER_TIMER_MINIMUM, &ProcessQtEvents);
    return true;
}
