#include <QMainWindow>

#include "GUI/Application.h"

int main(int argc, char** argv) {
  GUI::TGUIApplication App(argc, argv);
  QMainWindow Window;
  Window.setWindowTitle(QStringLiteral("Quillon"));
  Window.show();
  return App.exec();
}
