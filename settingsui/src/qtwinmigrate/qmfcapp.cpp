// A native host has no Qt application; the one made here outlives any use of
// its arguments, which Qt keeps pointers to.
#include "qmfcapp.h"

#include <QApplication>

bool QMfcApp::pluginInstance(HINSTANCE) {
    if (QCoreApplication::instance()) return false;
    static int argc = 1;
    static char name[] = "PX4820Wz";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    return true;
}
