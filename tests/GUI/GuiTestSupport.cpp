#include "GuiTestSupport.h"

// Allocations that system libraries keep for the whole process and never free (not ours
// to fix): fontconfig's configuration cache, built when Qt first looks up a font. Read by
// LeakSanitizer at exit; compiled into every console test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace GuiTest {

QApplication& App() {
  static int argc = 1;
  static char name[] = "gui-tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Without a display whatever the environment says, also when a test runner does not
    // pass the test's environment on.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);
    a->setOrganizationName(QStringLiteral("Marovane"));
    a->setApplicationName(QStringLiteral("Quillon"));
    return a;
  }();
  return *app;
}

} // namespace GuiTest
