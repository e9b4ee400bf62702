/*
 * Builds the usage report and application blocking windows for the main window: each function
 * creates its window with owner as parent, gives it its selection and stored settings or its
 * translated caption, and returns it unshown for the caller to finish.
 */
#include "GUI/Main/SideWindows.h"

#include "GUI/AppBlocking/AppBlocking.h"

#include "GUI/Lang/Translate.h"
#include "GUI/UsageReport/UsageReport.h"

#include <QWidget>

namespace GUI {

QWidget* CreateUsageWindow(QWidget* owner, IUserPrompts& prompts, const TNodeDevice& device, std::uint64_t rowId,
                           TUsageSection* settings) {
  auto* window = new TfmUsageReport(prompts, owner);
  window->SetObjectSelected(device, rowId);
  window->BindSettings(settings);
  return window;
}

QWidget* OpenBlockingWindow(QWidget* owner, const QString& subject) {
  // The caller hands the window its devices (TfmAppBlocking::Open) and shows it.
  auto* window = new TfmAppBlocking(owner);
  window->setWindowTitle(Translate(QStringLiteral("Application Blocking")) + QStringLiteral(" - ") + subject);
  return window;
}

} // namespace GUI
