#pragma once

#include <QApplication>

namespace GUI {

// The console's application object: names the organisation and program so every
// QSettings() of the console lands under "Marovane/Quillon", and carries the build-wide
// version text that the service must match.
class TGUIApplication : public QApplication {
  Q_OBJECT
public:
  TGUIApplication(int& argc, char** argv);
};

}  // namespace GUI
