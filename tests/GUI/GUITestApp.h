#pragma once

// One QApplication for a console test executable, created on first use on the test's
// main thread, with a fixed locale so number and date texts do not depend on the machine,
// and without a display unless the environment names a platform.

#include <QApplication>
#include <QLocale>

namespace GUITest {

inline QApplication& App() {
  static int Argc = 1;
  static char Name[] = "QuillonGUITests";
  static char* Argv[] = {Name, nullptr};
  static QApplication* Instance = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto* A = new QApplication(Argc, Argv);
    A->setApplicationName(QStringLiteral("Quillon"));
    return A;
  }();
  return *Instance;
}

}  // namespace GUITest

#include <QString>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& Text, std::ostream* Out) { *Out << '"' << Text.toStdString() << '"'; }
