#pragma once

// Painting of the taskbar speed display on any QPaintDevice: the upload and download
// texts in a column at the start, and a miniature history of block columns in the rest,
// scaled against the largest sample held (at least 1 KB/s). UI thread only.

#include "Common/Shaping.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>

class QPainter;
class QPaintDevice;

namespace GUI {

class TSettings;

// A font as the display stores it: bits 1 bold, 2 italic, 4 underline, 8 strike-out.
struct TTaskbarFont {
  QString Name;
  int Size = 0; // points
  int Style = 0;

  QFont ToFont() const;
  static TTaskbarFont FromFont(const QFont& Font);
  friend bool operator==(const TTaskbarFont&, const TTaskbarFont&) = default;
};

// Where a paint puts its parts, in device pixels.
struct TTaskbarLayout {
  QRect UploadText;   // upper half of the text column
  QRect DownloadText; // lower half
  QRect Graph;        // the rest of the client less a 2-pixel margin; empty when too small
};

class TTaskbarPainter {
public:
  static constexpr std::uint64_t MinScaleTop = 1024; // bytes per second
  static constexpr int BlockPitch = 4;               // a block every 4 pixels, 2 pixels high

  // Settings formats the rates and gives the tick width (the program's display settings
  // unless given; not owned, must outlive the painter).
  explicit TTaskbarPainter(bool Vertical, const TSettings* Settings = nullptr);

  bool Vertical() const { return FVertical; }
  bool Transparent = true;
  QFont Font;
  QColor RecvColor = QColor(255, 165, 0);
  QColor SendColor = QColor(154, 205, 50);
  QColor BackColor = QColor(128, 128, 128);
  int TickWidth = 0; // pixels per sample; 0: the settings' tick width

  // Copies both histories (of any length) into the display's two-minute buffers.
  void Load(const Common::TFlowInfo& Recv, const Common::TFlowInfo& Send);
  // Shifts both buffers by one second; the new values become the newest.
  void Step(std::uint64_t SendRate, std::uint64_t RecvRate);
  const Common::TFlowInfo& RecvFlow() const { return FRecvFlow; }
  const Common::TFlowInfo& SendFlow() const { return FSendFlow; }

  // "▲ 1.5 KB/s" and "▼ 3 KB/s" of the five-second means; a zero rate still has a text.
  QString UploadText() const;
  QString DownloadText() const;

  TTaskbarLayout Layout(const QSize& Size) const;
  // Largest sample in either buffer, at least MinScaleTop.
  std::uint64_t ScaleTop() const;
  // Blocks of one column of the graph for the given sample value.
  int Blocks(std::uint64_t Value, const QRect& Graph) const;
  // Rectangle of block K of a column from Left to Right (exclusive) in Graph.
  static QRect BlockRect(int Left, int Right, const QRect& Graph, int K);

  void Paint(QPainter& Canvas, const QSize& Size) const;
  void Paint(QPaintDevice& Device) const;

private:
  const TSettings& Settings() const;
  int ColumnWidth() const;
  void PaintColumns(QPainter& Canvas, const QRect& Graph) const;

  bool FVertical;
  const TSettings* FSettings;
  Common::TFlowInfo FRecvFlow = Common::TFlowInfo::CreateSmall();
  Common::TFlowInfo FSendFlow = Common::TFlowInfo::CreateSmall();
};

}  // namespace GUI
