#pragma once

// The main window's device tree (stMainView): a tree view over TDeviceTreeModel through a
// sorting and filtering proxy, set up as the console shows it. A click on a header sorts
// by that column, ascending and descending in turn (no column is sorted at start, and the
// order is kept as rows change); several rows of one tree level can be selected; a right
// click selects the row under the mouse first; typing searches every node from the start.
// The view reports expansion and the focused node to the model, and expands what the
// model asks for. UI thread only.

#include <QTreeView>

#include <vector>

namespace GUI {

class TDeviceTreeModel;
class TDeviceTreeProxy;
class TSettings;
class TTreeDelegate;
struct TTreeNode;

class TDeviceTreeView : public QTreeView {
  Q_OBJECT
public:
  // Model must outlive the view; Settings gives the chart cells' colours (not owned).
  TDeviceTreeView(TDeviceTreeModel& Model, const TSettings& Settings, QWidget* Parent = nullptr);
  ~TDeviceTreeView() override;

  // Widths of the columns at the console's design size (16-pixel icons, an 8-point font).
  static int DesignWidth(int Column);

  TDeviceTreeModel& Model() const { return FModel; }
  TDeviceTreeProxy& Proxy() const { return *FProxy; }
  TTreeDelegate& Delegate() const { return *FDelegate; }

  // The node of a view index (an index of the proxy); null for none.
  TTreeNode* NodeAt(const QModelIndex& Index) const;
  // The proxy index of a node's column.
  QModelIndex IndexOfNode(const TTreeNode* Node, int Column = 0) const;
  // The focused node (the current row), or null.
  TTreeNode* FocusedNode() const;
  // The selected nodes in the order they are shown.
  std::vector<TTreeNode*> SelectedNodes() const;
  // Makes Node the current and only selected row, its parents expanded.
  void FocusNode(const TTreeNode* Node);

  // Incremental search: each call searches every node from the start for a name that
  // begins with the text typed so far.
  void keyboardSearch(const QString& Search) override;

signals:
  // The current row changed, also by keyboard; null when no row is current.
  void FocusedNodeChanged(GUI::TTreeNode* Node);

protected:
  void mousePressEvent(QMouseEvent* Event) override;

private:
  void OnCurrentChanged(const QModelIndex& Current);
  // Keeps the selection on the level of the current row.
  void KeepOneLevel();

  TDeviceTreeModel& FModel;
  TDeviceTreeProxy* FProxy;    // owned (child)
  TTreeDelegate* FDelegate;    // owned (child)
  QString FTyped;              // incremental search text
  qint64 FLastKeyTime = 0;     // ms
  bool FPruning = false;
};

} // namespace GUI
