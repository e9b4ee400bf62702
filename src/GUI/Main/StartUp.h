#pragma once

// Unit GUI.Main / start-up: the console's command line and its dark look.

#include <QColor>
#include <QString>
#include <QStringList>

#include <functional>

class QApplication;

namespace GUI {

struct TStartOptions {
  // "auto", "-auto" or "/auto" (any case): start in the notification area, window hidden.
  bool StartHidden = false;
  // "--connect HOST" (repeatable): services to add to the device list unless listed.
  QStringList Connect;
};

// arguments: the program's arguments without the program name; unknown ones are left to
// Qt (which has taken its own already).
TStartOptions ParseStartOptions(const QStringList& arguments);

// What the desktop says about dark colours.
struct TDarkHints {
  QString ColorScheme; // GNOME's org.gnome.desktop.interface color-scheme, e.g. "'prefer-dark'"
  QString GtkTheme;    // GTK_THEME of the environment, e.g. "Adwaita:dark"
  QColor WindowColor;  // the window colour of the platform's palette (invalid: unknown)
};

// True when any hint asks for dark: the colour scheme "prefer-dark", a GTK theme with a
// ":dark" variant or a name ending in "-dark", or a window colour darker than mid-grey.
bool PrefersDark(const TDarkHints& hints);
// The hints of this desktop (asks gsettings when it is installed, for at most a second).
TDarkHints ReadDarkHints();
// The Fusion style with a dark palette; DarkStyleActive is true from then on.
void ApplyDarkPalette(QApplication& app);
// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in a terminal) run onSignal on the UI
// thread instead of killing the program, so it can end as "Exit" does: settings saved,
// its socket removed. Call once, after the application object exists.
void HandleTerminationSignals(std::function<void()> onSignal);

// Whether the dark palette was applied (the tree's chart cells draw a dark frame then).
bool DarkStyleActive();

} // namespace GUI
