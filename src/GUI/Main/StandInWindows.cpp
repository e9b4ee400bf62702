/*
 * Makes the usage report and application blocking windows as plain top-level widgets: NewWindow
 * gives each one an owner, deletion on close, a caption and a 640 by 420 size, and each public
 * function builds the caption from a translated title plus the subject and sets a fixed object
 * name.
 */
#include "GUI/Main/StandInWindows.h"

#include "GUI/Lang/Translate.h"

#include <QWidget>

namespace GUI {

namespace {

QWidget* NewWindow(QWidget* owner, const QString& title) {
  // Qt::Window makes it a separate top-level window even though owner is its parent.
  auto* window = new QWidget(owner, Qt::Window);
  // The widget deletes itself when closed, so a caller must not use the returned pointer after
  // that.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(title);
  window->resize(640, 420);
  return window;
}

} // namespace

QWidget* CreateUsageWindow(QWidget* owner, const QString& subject) {
  QWidget* window = NewWindow(owner, Translate(QStringLiteral("Usage")) + QStringLiteral(" - ") + subject);
  window->setObjectName(QStringLiteral("fmUsageReport"));
  return window;
}

QWidget* OpenBlockingWindow(QWidget* owner, const QString& subject) {
  QWidget* window = NewWindow(owner, Translate(QStringLiteral("Application Blocking")) + QStringLiteral(" - ") + subject);
  window->setObjectName(QStringLiteral("fmAppBlocking"));
  return window;
}

} // namespace GUI
