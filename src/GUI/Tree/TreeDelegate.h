#pragma once

// Paints the device tree's cells: the "Chart" column as a small bar chart of the row's
// recent rates (TThroughputGraph), scaled to the peak of the row's device so every row of
// one device shares one scale; the other columns as usual, without a focus rectangle.
// UI thread only.

#include <QStyledItemDelegate>

namespace GUI {

class TDeviceTreeModel;
class TSettings;
struct TTreeNode;

class TTreeDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  // Model: the tree's own model, also when the view shows it through proxies. Settings
  // gives the chart colours and bar width. Neither is owned; both must outlive the delegate.
  TTreeDelegate(const TDeviceTreeModel& Model, const TSettings& Settings, QObject* Parent = nullptr);

  // The dark style: gray chart frames on the settings' background colour.
  void SetDarkStyle(bool Dark) { FDarkStyle = Dark; }
  bool DarkStyle() const { return FDarkStyle; }
  // Height of every row, in pixels.
  void SetRowHeight(int Height) { FRowHeight = Height; }
  int RowHeight() const { return FRowHeight; }
  // The row height for the desktop's small icons: their height times 1.25, rounded up.
  static int DefaultRowHeight();

  // The node of an index of the model or of any chain of proxies over it; null otherwise.
  TTreeNode* NodeOf(const QModelIndex& Index) const;
  // Draws Node's chart into a cell: the graph stands one pixel inside Cell.
  void PaintChart(QPainter& Painter, const QRect& Cell, const TTreeNode& Node) const;

  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

private:
  const TDeviceTreeModel& FModel;
  const TSettings& FSettings;
  bool FDarkStyle = false;
  int FRowHeight;
};

} // namespace GUI
