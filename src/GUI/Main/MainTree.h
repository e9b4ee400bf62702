#pragma once

// Unit GUI.Main / tree: the main window's view of the device tree and the proxy between
// them, with the column captions and the texts of the columns other than the name.

#include <QString>

class QObject;
class QTreeView;
class QWidget;

namespace GUI {

class TDeviceTreeModel;
class TDeviceTreeProxy;

// The column captions, English, in column order ("Name" ... "Session").
QString MainColumnCaption(int column);

// A tree view set up as the main window shows it: several rows selected at once, whole
// rows, sorting by a header click (nothing sorted at start), no expansion by a
// double-click (that opens the node's dialog).
QTreeView* CreateMainTreeView(QWidget* parent);
// The sorting and filtering proxy over model, with translated column captions; the
// model's column texts are set here too.
TDeviceTreeProxy* CreateMainTreeProxy(TDeviceTreeModel& model, QObject* parent);
// After a language change: the header asks for its captions again.
void RetranslateColumns(TDeviceTreeProxy& proxy);

} // namespace GUI
