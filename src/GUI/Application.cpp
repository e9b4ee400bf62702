/*
 * Names the organisation and program on the application object at construction and sets its
 * version from the build-wide version text.
 */
#include "GUI/Application.h"

#include "Common/Types/Version.h"

namespace GUI {

TGUIApplication::TGUIApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setOrganizationName(QStringLiteral("Marovane"));
  setApplicationName(QStringLiteral("Quillon"));
  setApplicationVersion(QString::fromStdString(Common::GetVersionText()));
}

}  // namespace GUI
