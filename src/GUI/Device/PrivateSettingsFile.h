#pragma once

// The console's settings file holds device passwords (Base64, not encrypted) where no
// secret store answers, so it is readable by its owner alone: made 0600 before the first
// write (QSettings keeps the mode of the file it rewrites) and tightened when an earlier
// version left it readable by others. UI thread.

#include <QString>

namespace GUI {

// Creates FileName (and its folder) empty with mode 0600 when it is missing, or
// takes the group's and others' permissions from an existing one. Failures are written
// to standard error (the file may then stay readable); false when one happened.
bool MakeSettingsFilePrivate(const QString& FileName);

} // namespace GUI
