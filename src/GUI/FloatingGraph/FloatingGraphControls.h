#pragma once

// The floating graph's thin controls around their painters: the transparency slider, the
// rate view and the application list. UI thread only.

#include "GUI/FloatingGraph/FloatingGraphPainters.h"

#include <QPointer>
#include <QWidget>

namespace GUI {

class TProcessViewModel;

class TSimpleSlider : public QWidget {
  Q_OBJECT

public:
  explicit TSimpleSlider(QWidget* Parent = nullptr);
  int Pos() const { return FPos; }
  void SetPos(int Pos);
  void SetRange(int Min, int Max);
  int Min() const { return FMath.Min; }
  int Max() const { return FMath.Max; }
  const TSliderMath& Math() const { return FMath; }

signals:
  void Changing(int Value); // while dragging
  void Changed();           // on release

protected:
  void paintEvent(QPaintEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;

private:
  TSliderMath FMath;
  int FPos = 255;
  bool FChanging = false;
};

class TCurRateView : public QWidget {
  Q_OBJECT

public:
  explicit TCurRateView(QWidget* Parent = nullptr);
  void SetRates(std::uint64_t RecvRate, std::uint64_t SendRate);
  std::uint64_t RecvRate() const { return FRecvRate; }
  std::uint64_t SendRate() const { return FSendRate; }

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  std::uint64_t FRecvRate = 0;
  std::uint64_t FSendRate = 0;
};

// The application list, read from the main window's list model (busiest first).
class TProcessView : public QWidget {
  Q_OBJECT

public:
  explicit TProcessView(QWidget* Parent = nullptr);
  // The list (not owned); nullptr: an empty list.
  void SetModel(TProcessViewModel* Model);
  std::vector<TProcessViewRow> Rows() const;
  QSize IconSize() const { return QSize(16, 16); }
  // Sums of the list's rates.
  std::uint64_t RecvRate() const;
  std::uint64_t SendRate() const;

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  QPointer<TProcessViewModel> FModel;
};

}  // namespace GUI
