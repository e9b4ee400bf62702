/*
 * Draws the speed display in two parts: the upload and download rate texts in a column, and a
 * block history filling the rest. Layout splits the client area, ScaleTop and Blocks turn a sample
 * into a block count, and PaintColumns draws sample 0 at the graph's right edge with each later
 * sample one column width further left. The painter holds its own copies of both histories, fed by
 * Load and Step. It takes rate formatting and the tick width from the given settings or from the
 * program's display settings.
 */
#include "GUI/Taskbar/TaskbarPainter.h"

#include "GUI/Charts/ChartMath.h"
#include "GUI/Types/UITypes.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace GUI {

QFont TTaskbarFont::ToFont() const {
  QFont F(Name);
  if (Size > 0) F.setPointSize(Size);
  F.setBold((Style & 1) != 0);
  F.setItalic((Style & 2) != 0);
  F.setUnderline((Style & 4) != 0);
  F.setStrikeOut((Style & 8) != 0);
  return F;
}

TTaskbarFont TTaskbarFont::FromFont(const QFont& Font) {
  TTaskbarFont R;
  R.Name = Font.family();
  // A font sized in pixels reports a point size of -1, which becomes 0, meaning no stored size.
  R.Size = Font.pointSize() > 0 ? Font.pointSize() : 0;
  R.Style = (Font.bold() ? 1 : 0) | (Font.italic() ? 2 : 0) | (Font.underline() ? 4 : 0) |
            (Font.strikeOut() ? 8 : 0);
  return R;
}

TTaskbarPainter::TTaskbarPainter(bool Vertical, const TSettings* Settings)
    : FVertical(Vertical), FSettings(Settings) {}

const TSettings& TTaskbarPainter::Settings() const {
  return FSettings ? *FSettings : DisplaySettings();
}

int TTaskbarPainter::ColumnWidth() const {
  // A TickWidth set on the painter takes precedence over the settings, and either way a column is
  // at least 1 pixel wide.
  return std::max(TickWidth > 0 ? TickWidth : Settings().TickWidth, 1);
}

void TTaskbarPainter::Load(const Common::TFlowInfo& Recv, const Common::TFlowInfo& Send) {
  FRecvFlow.SetData(Recv.Data());
  FSendFlow.SetData(Send.Data());
}

void TTaskbarPainter::Step(std::uint64_t SendRate, std::uint64_t RecvRate) {
  FSendFlow.MoveThenSet(SendRate);
  FRecvFlow.MoveThenSet(RecvRate);
}

QString TTaskbarPainter::UploadText() const {
  return QStringLiteral("\u25B2") + Settings().FormatRate(FSendFlow.GetRate(), -1);
}

QString TTaskbarPainter::DownloadText() const {
  return QStringLiteral("\u25BC") + Settings().FormatRate(FRecvFlow.GetRate(), -1);
}

TTaskbarLayout TTaskbarPainter::Layout(const QSize& Size) const {
  // Everything is laid out inside a 2-pixel margin.
  const QRect R = QRect(QPoint(0, 0), Size).adjusted(2, 2, -2, -2);
  const QFontMetrics M(Font);
  const QString Up = UploadText(), Down = DownloadText();
  TTaskbarLayout L;
  QRect Column;
  if (!FVertical) {
    const int TextWidth = std::max(M.horizontalAdvance(Up), M.horizontalAdvance(Down));
    // The text column is the wider text rounded up to a multiple of 20 pixels and capped by the
    // space available. For example, texts 47 pixels wide give (47+19)/20*20 = 60. The graph
    // appears only when more than 40 pixels remain.
    const int W = std::min((TextWidth + 19) / 20 * 20, std::max(R.width(), 0));
    Column = QRect(R.left(), R.top(), W, R.height());
    L.Graph = QRect(Column.right() + 1, R.top(), R.width() - W, R.height());
    if (L.Graph.width() <= 40) L.Graph = QRect();
  } else {
    const int TextHeight = M.height();
    // The column holds two text lines rounded up to 20 pixels; for example, a 17-pixel line gives
    // (34+19)/20*20 = 40. The graph needs more than 20 pixels below the column.
    const int H = std::min((TextHeight * 2 + 19) / 20 * 20, std::max(R.height(), 0));
    Column = QRect(R.left(), R.top(), R.width(), H);
    L.Graph = QRect(R.left(), Column.bottom() + 1, R.width(), R.height() - H);
    if (L.Graph.height() <= 20) L.Graph = QRect();
  }
  // The column is split in halves, and with an odd height the lower half gets the extra pixel.
  L.UploadText = QRect(Column.left(), Column.top(), Column.width(), Column.height() / 2);
  L.DownloadText = QRect(Column.left(), Column.top() + Column.height() / 2, Column.width(),
                         Column.height() - Column.height() / 2);
  return L;
}

std::uint64_t TTaskbarPainter::ScaleTop() const {
  // The MinScaleTop floor keeps the scale from collapsing when both histories are quiet.
  return std::max({FRecvFlow.GetMax(), FSendFlow.GetMax(), MinScaleTop});
}

int TTaskbarPainter::Blocks(std::uint64_t Value, const QRect& Graph) const {
  // The graph height divided by BlockPitch is passed as the block capacity, so a 30-pixel graph
  // allows 7 blocks.
  return BlockCount(Value, ScaleTop(), Graph.height() / BlockPitch);
}

// Block K is two rows high, with its lower row BlockPitch*K above the row just over the graph's
// bottom. For example, a bottom of 40 and a K of 2 give rows 30 and 31.
QRect TTaskbarPainter::BlockRect(int Left, int Right, const QRect& Graph, int K) {
  const int Y = Graph.bottom() - 1 - BlockPitch * K; // the block's lower row
  return QRect(QPoint(Left, Y - 1), QPoint(Right - 1, Y));
}

void TTaskbarPainter::PaintColumns(QPainter& Canvas, const QRect& Graph) const {
  const int W = ColumnWidth();
  const int Right = Graph.right() + 1; // exclusive
  // Only as many columns as the shorter history holds are drawn.
  const std::size_t Count = std::min(FRecvFlow.Size(), FSendFlow.Size());
  for (std::size_t I = 0; I < Count; ++I) {
    const int ColumnRight = Right - static_cast<int>(I) * W;
    // The last column is clipped to the graph's left edge, and the loop stops once a column
    // reaches or passes that edge.
    const int ColumnLeft = std::max(ColumnRight - W, Graph.left());
    if (ColumnRight <= Graph.left()) break;
    // Download blocks first, then upload over them, both counted from the bottom.
    const int NR = Blocks(FRecvFlow.Item(I), Graph);
    for (int K = 0; K < NR; ++K) Canvas.fillRect(BlockRect(ColumnLeft, ColumnRight, Graph, K), RecvColor);
    const int NS = Blocks(FSendFlow.Item(I), Graph);
    for (int K = 0; K < NS; ++K) Canvas.fillRect(BlockRect(ColumnLeft, ColumnRight, Graph, K), SendColor);
    if (ColumnLeft <= Graph.left()) break;
  }
}

void TTaskbarPainter::Paint(QPainter& Canvas, const QSize& Size) const {
  const QRect Client(QPoint(0, 0), Size);
  // Opaque mode paints a one-pixel silver frame and fills the inside with BackColor; transparent
  // mode leaves the background untouched.
  if (!Transparent) {
    Canvas.fillRect(Client, QColor(192, 192, 192)); // silver frame
    Canvas.fillRect(Client.adjusted(1, 1, -1, -1), BackColor);
  }
  const TTaskbarLayout L = Layout(Size);
  Canvas.setFont(Font);
  const int Flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
  Canvas.setPen(SendColor);
  Canvas.drawText(L.UploadText, Flags, UploadText());
  Canvas.setPen(RecvColor);
  Canvas.drawText(L.DownloadText, Flags, DownloadText());
  // A graph rectangle cleared by Layout is not valid, so a display too small for it shows only the
  // texts.
  if (L.Graph.isValid()) PaintColumns(Canvas, L.Graph);
}

void TTaskbarPainter::Paint(QPaintDevice& Device) const {
  // This overload paints over the device's full width and height.
  QPainter Canvas(&Device);
  Paint(Canvas, QSize(Device.width(), Device.height()));
}

}  // namespace GUI
