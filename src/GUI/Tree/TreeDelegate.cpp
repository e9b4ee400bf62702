/*
 * Paints the device tree's cells. Each column except the chart column is drawn by the style as
 * usual. The chart column draws the row's background and selection, then a throughput graph of the
 * node's receive and send flows. NodeOf unwraps any chain of proxy models to reach the tree
 * model's node. Every row gets the same height, derived from the style's small icon size.
 */
#include "GUI/Tree/TreeDelegate.h"

#include "GUI/Charts/ThroughputGraph.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/Types/UITypes.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QPainter>
#include <QStyle>

#include <cmath>

namespace GUI {

TTreeDelegate::TTreeDelegate(const TDeviceTreeModel& Model, const TSettings& Settings, QObject* Parent)
    : QStyledItemDelegate(Parent), FModel(Model), FSettings(Settings), FRowHeight(DefaultRowHeight()) {}

int TTreeDelegate::DefaultRowHeight() {
  // Without an application style, 16 pixels is assumed; 16 x 1.25 gives a row height of 20.
  const int icon = QApplication::style() != nullptr ? QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize) : 16;
  return static_cast<int>(std::ceil(icon * 1.25));
}

TTreeNode* TTreeDelegate::NodeOf(const QModelIndex& Index) const {
  QModelIndex index = Index;
  // Walks down through any stack of proxy models. An index of any other model gives null.
  while (index.isValid() && index.model() != &FModel) {
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model());
    if (proxy == nullptr) return nullptr;
    index = proxy->mapToSource(index);
  }
  return FModel.NodeOf(index);
}

void TTreeDelegate::PaintChart(QPainter& Painter, const QRect& Cell, const TTreeNode& Node) const {
  const Common::TFlowInfo* recv = nullptr;
  const Common::TFlowInfo* send = nullptr;
  switch (Node.Kind) {
  case TNodeKind::Device:
    recv = &Node.Device->RecvFlow();
    send = &Node.Device->SendFlow();
    break;
  case TNodeKind::Process:
    recv = &Node.Process->RecvFlow();
    send = &Node.Process->SendFlow();
    break;
  case TNodeKind::Connection:
    recv = &Node.Connection->RecvFlow();
    send = &Node.Connection->SendFlow();
    break;
  }
  TThroughputGraph graph(*recv, *send);
  const TNodeDevice* device = Node.OwningDevice();
  // Every row's graph is scaled to its owning device's peak rate, so rows of one device compare
  // directly; a node without a device passes 0.
  graph.MaxValue = device != nullptr ? device->GetPeakRate() : 0;
  graph.ColumnWidth = FSettings.TickWidth;
  graph.RecvColor = FSettings.RecvColor;
  graph.SendColor = FSettings.SendColor;
  // The dark style uses a grey frame and the settings' background; otherwise the graph keeps its
  // own defaults.
  if (FDarkStyle) {
    graph.FrameColor = QColor(128, 128, 128);
    graph.Background = FSettings.BackColor;
  }
  // The graph is inset by 1 pixel on each side of the cell.
  graph.Draw(Painter, Cell.adjusted(1, 1, -1, -1));
}

void TTreeDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  QStyleOptionViewItem option = Option;
  initStyleOption(&option, Index);
  // Clearing the focus flag keeps the style from drawing a focus rectangle in any cell.
  option.state &= ~QStyle::State_HasFocus;
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  if (Index.column() != TDeviceTreeModel::colChart) {
    style->drawControl(QStyle::CE_ItemViewItem, &option, Painter, widget);
    return;
  }
  // The row's background and selection first, then the chart over it.
  option.text.clear();
  option.icon = QIcon();
  option.features &= ~QStyleOptionViewItem::HasDecoration;
  style->drawControl(QStyle::CE_ItemViewItem, &option, Painter, widget);
  if (const TTreeNode* node = NodeOf(Index)) PaintChart(*Painter, option.rect, *node);
}

QSize TTreeDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  QSize size = QStyledItemDelegate::sizeHint(Option, Index);
  // The width is the style's; the height is always FRowHeight.
  size.setHeight(FRowHeight);
  return size;
}

} // namespace GUI
