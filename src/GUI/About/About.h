#pragma once

// Unit GUI.About: the About window, and the project's own documents that the Help menu
// opens (the console has no web site of its own: the manual, the "web site" and the
// contact page are the installed documentation).

#include <QDialog>
#include <QString>
#include <QUrl>

namespace GUI {

enum class TProjectLink { Manual, WebSite, Contact };

// A file:// address inside the installed documentation (or the source tree's, for a
// console run from its build folder).
QUrl ProjectLinkUrl(TProjectLink link);
// Opens it with the desktop; raises Common::Exception "Cannot open %s" when that fails.
void OpenProjectLink(TProjectLink link);

// "Version", the console's version text and the build's word size ("64-bit").
QString AboutVersionLine(const QString& versionText);

class TfmAbout : public QDialog {
  Q_OBJECT
public:
  explicit TfmAbout(QWidget* parent = nullptr);
};

} // namespace GUI
