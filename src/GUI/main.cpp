#include <QMainWindow>

#include "GUI/Application.h"
#include "GUI/DataModule/DataModule.h"

int main(int argc, char** argv) {
  GUI::TGUIApplication App(argc, argv);
  // The language table in the user's language, before any window exists.
  GUI::TdmMain DataModule;
  QMainWindow Window;
  DataModule.SetMainWindow(&Window);
  Window.setWindowTitle(QStringLiteral("Quillon"));
  Window.show();
  return App.exec();
}
