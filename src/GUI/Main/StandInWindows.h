#pragma once

// The usage report and application blocking windows as the main window opens them: for
// now plain windows with their caption, which the full windows replace.

#include <QString>

class QWidget;

namespace GUI {

// A usage report window for the named device or program; frees itself when closed.
QWidget* CreateUsageWindow(QWidget* owner, const QString& subject);
// The application blocking window of the named devices; frees itself when closed.
QWidget* OpenBlockingWindow(QWidget* owner, const QString& subject);

} // namespace GUI
