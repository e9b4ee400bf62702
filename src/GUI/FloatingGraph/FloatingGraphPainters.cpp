/*
 * Geometry and drawing for the floating graph, kept apart from widgets: the opening rectangle, the
 * slider's fill and pointer arithmetic, and two painters that take all their data as arguments and
 * so draw into any QPainter. Both painters get their rate texts from FloatingRateText, which
 * blanks small rates.
 */
#include "GUI/FloatingGraph/FloatingGraphPainters.h"

#include "GUI/Lang/Translate.h"
#include "GUI/Types/UITypes.h"

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace GUI {

// A blank rate returns nothing, so no arrow is drawn on its own.
QString FloatingRateText(bool Up, std::uint64_t Rate, const TSettings& Settings) {
  const QString Text = Settings.FormatRate(Rate, FloatingBlankBelow);
  if (Text.isEmpty()) return {};
  return (Up ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC")) + Text;
}

// The centred rectangle is the fallback: a work area of 0,0 1920×1040 and a size of 300×200 give
// the corner 810,420. With no screens, the stored place is never used.
QRect FloatingGraphRect(const TGraphSettings& Settings, const QRect& WorkArea, const std::vector<QRect>& Screens) {
  const QSize Size = Settings.Size;
  const QPoint Centred(WorkArea.left() + WorkArea.width() / 2 - Size.width() / 2,
                       WorkArea.top() + WorkArea.height() / 2 - Size.height() / 2);
  if (Settings.Position) {
    const QRect Stored(*Settings.Position, Size);
    for (const QRect& S : Screens)
      if (S.contains(Stored.center())) return Stored;
  }
  return QRect(Centred, Size);
}

// Max ≤ 0 returns 0 so the division cannot fail. Example: bar width 89, Pos 128 and Max 255 give
// 89 × 128 / 255 = 44.7, which rounds to 45.
int TSliderMath::FilledWidth(const QSize& Client, int Pos) const {
  if (Max <= 0) return 0;
  return static_cast<int>(std::lround(static_cast<double>(Bar(Client).width()) * Pos / Max));
}

// A client 52 pixels wide has a frame 51 wide and a bar from x 6 that is 41 wide. With Min 50 and
// Max 255, the pointer at x 16 gives 50 + 205 / 41 × 10 = 100.
int TSliderMath::PosAt(const QSize& Client, int X) const {
  const QRect B = Bar(Client);
  if (X < B.left() || B.width() <= 0) return Min;
  if (X > B.right()) return Max;
  return Min + static_cast<int>(std::lround(static_cast<double>(Max - Min) / B.width() * (X - B.left())));
}

void TCurRateViewPainter::Paint(QPainter& Canvas, const QSize& Size, std::uint64_t RecvRate, std::uint64_t SendRate,
                                const TSettings& Settings, const QPalette& Palette) {
  Canvas.setPen(QPen(Palette.color(QPalette::Dark), 2));
  Canvas.setBrush(Settings.BackColor);
  Canvas.drawRect(QRect(QPoint(1, 1), Size).adjusted(0, 0, -1, -1));
  const int Flags = Qt::AlignCenter | Qt::TextSingleLine;
  const QString Up = FloatingRateText(true, SendRate, Settings);
  if (!Up.isEmpty()) {
    const QRect R = UploadRect(Size);
    Canvas.setPen(Settings.SendColor);
    Canvas.drawText(R, Flags, Canvas.fontMetrics().elidedText(Up, Qt::ElideRight, R.width()));
  }
  const QString Down = FloatingRateText(false, RecvRate, Settings);
  if (!Down.isEmpty()) {
    const QRect R = DownloadRect(Size);
    Canvas.setPen(Settings.RecvColor);
    Canvas.drawText(R, Flags, Canvas.fontMetrics().elidedText(Down, Qt::ElideRight, R.width()));
  }
}

// The margin and pitch scale with the icon: 16-pixel icons give a margin of 6 and a pitch of 22,
// so a client 60 high holds rows at y 6 and y 28. The name takes half the client width. The rest,
// 10 pixels in from each side, is split between download and upload; upload takes any odd pixel,
// and the max with 0 keeps widths from going negative in a narrow window.
std::vector<TProcessRowRects> TProcessViewPainter::Rows(const QSize& Client, const QSize& IconSize, std::size_t Count) {
  std::vector<TProcessRowRects> Result;
  const int M = static_cast<int>(std::lround(0.35 * IconSize.width()));
  const int Pitch = std::max(static_cast<int>(std::lround(1.35 * IconSize.height())), 1);
  for (int Y = M; Result.size() < Count && Client.height() >= Y + IconSize.height(); Y += Pitch) {
    TProcessRowRects R;
    R.Icon = QRect(QPoint(M, Y), IconSize);
    R.Name = QRect(2 * M + IconSize.width(), Y, Client.width() / 2, IconSize.height());
    const int RestLeft = R.Name.right() + 1 + 10, RestRight = Client.width() - 10;
    const int Half = std::max(RestRight - RestLeft, 0) / 2;
    R.Download = QRect(RestLeft, Y, Half, IconSize.height());
    R.Upload = QRect(RestLeft + Half, Y, std::max(RestRight - RestLeft - Half, 0), IconSize.height());
    Result.push_back(R);
  }
  return Result;
}

void TProcessViewPainter::Paint(QPainter& Canvas, const QSize& Size, const std::vector<TProcessViewRow>& Rows,
                                const QSize& IconSize, const TSettings& Settings, const QPalette& Palette) {
  Canvas.fillRect(QRect(QPoint(0, 0), Size), Palette.color(QPalette::Button));
  Canvas.setPen(Palette.color(QPalette::WindowText));
  if (Rows.empty()) {
    Canvas.drawText(QRect(QPoint(0, 0), Size), Qt::AlignCenter | Qt::TextSingleLine, Translate("No active connections"));
    return;
  }
  // Rects has at most Rows.size() entries, so Rows[I] stays in range; rows that do not fit are not
  // drawn.
  const auto Rects = TProcessViewPainter::Rows(Size, IconSize, Rows.size());
  const QFontMetrics& M = Canvas.fontMetrics();
  const int Centre = Qt::AlignCenter | Qt::TextSingleLine;
  for (std::size_t I = 0; I < Rects.size(); ++I) {
    const TProcessViewRow& Row = Rows[I];
    const TProcessRowRects& R = Rects[I];
    if (!Row.Icon.isNull()) Row.Icon.paint(&Canvas, R.Icon);
    Canvas.drawText(R.Name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    M.elidedText(Row.Name, Qt::ElideRight, R.Name.width()));
    Canvas.drawText(R.Upload, Centre, FloatingRateText(true, Row.SendRate, Settings));
    Canvas.drawText(R.Download, Centre, FloatingRateText(false, Row.RecvRate, Settings));
  }
}

}  // namespace GUI
