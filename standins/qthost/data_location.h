// Where a host program's Qt keeps application data: in the machine root,
// as the application-data folder of the machine's Windows account, so that
// what a plug-in keeps there (driver presets) belongs to the machine.
#pragma once

// Points Qt's data location (on Linux: XDG_DATA_HOME) at the machine root's
// local application-data folder, which it makes when missing. Call before
// Qt reads it (before the QApplication is made or a Qt plug-in is loaded).
// False when the folder cannot be had; Qt's own default stays then.
bool UseMachineDataLocation();
