#pragma once

// "Open File Location": the desktop's file manager opens the folder of a program with the
// program's file selected (the freedesktop FileManager1 interface over the session bus);
// where no file manager answers that, the folder is opened with the desktop's default
// handler, once it is known to be a folder. Nothing is ever started: the path is a
// service's text.

#include <QString>

namespace GUI {

// Raises Common::Exception "Cannot open %s" when neither way works.
void ShowFileLocation(const QString& filePath);

} // namespace GUI
