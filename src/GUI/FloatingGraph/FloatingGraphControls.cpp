/*
 * Qt widgets that hold the floating graph's state and hand their painting to the painters. The
 * slider keeps a position within its range and turns mouse drags into values. The rate view keeps
 * the last two rates. The application list reads its rows from a list model on every paint. None
 * of them takes keyboard focus.
 */
#include "GUI/FloatingGraph/FloatingGraphControls.h"

#include "GUI/Tree/ProcessViewList.h"
#include "GUI/Types/UITypes.h"

#include <QMouseEvent>
#include <QPainter>

namespace GUI {

TSimpleSlider::TSimpleSlider(QWidget* Parent) : QWidget(Parent) { setFocusPolicy(Qt::NoFocus); }

// Clamps into [Min, Max] and repaints only on a real change. It emits neither signal, so a value
// set from code is not reported as a user change.
void TSimpleSlider::SetPos(int Pos) {
  Pos = std::clamp(Pos, FMath.Min, FMath.Max);
  if (Pos == FPos) return;
  FPos = Pos;
  update();
}

// A Max below Min is raised to Min, which leaves a one-value range; the current position is then
// clamped again.
void TSimpleSlider::SetRange(int Min, int Max) {
  FMath.Min = Min;
  FMath.Max = std::max(Min, Max);
  SetPos(FPos);
}

void TSimpleSlider::paintEvent(QPaintEvent*) {
  QPainter Canvas(this);
  Canvas.setPen(QPen(palette().color(QPalette::Dark), 2));
  Canvas.setBrush(palette().color(QPalette::Button));
  Canvas.drawRect(TSliderMath::Frame(size()));
  QRect Filled = TSliderMath::Bar(size());
  Filled.setWidth(FMath.FilledWidth(size(), FPos));
  Canvas.fillRect(Filled, palette().color(QPalette::WindowText));
}

// The press itself moves the bar to the pointer, so a click without a drag still sets a value.
void TSimpleSlider::mousePressEvent(QMouseEvent* Event) {
  FChanging = true;
  mouseMoveEvent(Event);
}

// Writes FPos directly because PosAt already returns a value within [Min, Max]. Changing is
// emitted on every move, even when the value has not changed.
void TSimpleSlider::mouseMoveEvent(QMouseEvent* Event) {
  if (!FChanging) return;
  FPos = FMath.PosAt(size(), Event->position().toPoint().x());
  update();
  emit Changing(FPos);
}

void TSimpleSlider::mouseReleaseEvent(QMouseEvent*) {
  if (!FChanging) return;
  FChanging = false;
  emit Changed();
}

TCurRateView::TCurRateView(QWidget* Parent) : QWidget(Parent) { setFocusPolicy(Qt::NoFocus); }

void TCurRateView::SetRates(std::uint64_t RecvRate, std::uint64_t SendRate) {
  FRecvRate = RecvRate;
  FSendRate = SendRate;
  update();
}

void TCurRateView::paintEvent(QPaintEvent*) {
  QPainter Canvas(this);
  TCurRateViewPainter::Paint(Canvas, size(), FRecvRate, FSendRate, DisplaySettings(), palette());
}

TProcessView::TProcessView(QWidget* Parent) : QWidget(Parent) { setFocusPolicy(Qt::NoFocus); }

void TProcessView::SetModel(TProcessViewModel* Model) {
  FModel = Model;
  update();
}

// Reads every model row through its roles on each call, so the list follows the model without
// keeping a copy; a model that has been deleted reads as null through the QPointer and gives no
// rows.
std::vector<TProcessViewRow> TProcessView::Rows() const {
  std::vector<TProcessViewRow> R;
  if (!FModel) return R;
  for (int I = 0; I < FModel->rowCount(); ++I) {
    const QModelIndex Index = FModel->index(I);
    TProcessViewRow Row;
    Row.Name = Index.data(Qt::DisplayRole).toString();
    Row.Icon = Index.data(Qt::DecorationRole).value<QIcon>();
    Row.RecvRate = Index.data(TProcessViewModel::RecvRateRole).toULongLong();
    Row.SendRate = Index.data(TProcessViewModel::SendRateRole).toULongLong();
    R.push_back(std::move(Row));
  }
  return R;
}

std::uint64_t TProcessView::RecvRate() const {
  std::uint64_t Sum = 0;
  if (FModel)
    for (const auto& Item : FModel->Items()) Sum += Item.RecvRate;
  return Sum;
}

std::uint64_t TProcessView::SendRate() const {
  std::uint64_t Sum = 0;
  if (FModel)
    for (const auto& Item : FModel->Items()) Sum += Item.SendRate;
  return Sum;
}

void TProcessView::paintEvent(QPaintEvent*) {
  QPainter Canvas(this);
  TProcessViewPainter::Paint(Canvas, size(), Rows(), IconSize(), DisplaySettings(), palette());
}

}  // namespace GUI
