// What a settings panel shows, in words: each control of a widget with its
// state and value, one line each, for the hosts' --print.
#pragma once
#include <QString>
#include <QStringList>

class QWidget;

// "name: value" for each label, check box, radio button, push button, spin
// box, combo box and text field under root (root included), in the order
// they were made; a control the user cannot reach now says so: "[disabled]"
// or "[hidden]".
QStringList DescribeControls(const QWidget* root);

// Shows the window and writes a PNG of it as it stands on the screen (with
// whatever covers it there), or of the window alone where the platform
// cannot capture its screen; false when the file cannot be written.
bool SaveShownWindow(QWidget* window, const QString& path);
