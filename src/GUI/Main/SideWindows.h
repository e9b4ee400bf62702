#pragma once

// The usage report and application blocking windows as the main window opens them (the
// windows themselves live in UsageReport/ and AppBlocking/).

#include <QString>

#include <cstdint>

class QWidget;

namespace GUI {

class IUserPrompts;
class TNodeDevice;
struct TUsageSection;

// The usage report window of a device, the application of rowId (0: none) selected
// first; frees itself when closed. Not yet shown. settings (may be null, must outlive the
// window): the stored list height and column widths, applied and kept up to date.
QWidget* CreateUsageWindow(QWidget* owner, IUserPrompts& prompts, const TNodeDevice& device, std::uint64_t rowId,
                           TUsageSection* settings);
// The application blocking window of the named devices; frees itself when closed.
QWidget* OpenBlockingWindow(QWidget* owner, const QString& subject);

} // namespace GUI
