// The part of QtWinMigrate's QMfcApp the plug-in uses: a Qt application for
// a native host process that has none.
#pragma once
#include <platform/windows.h>

class QMfcApp {
public:
    // Creates the process's QApplication when there is none; true when it did.
    static bool pluginInstance(HINSTANCE plugin = nullptr);
};
