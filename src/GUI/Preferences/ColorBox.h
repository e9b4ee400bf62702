#pragma once

// Unit GUI.Preferences, colour box: a drop-down list of the named colours (NamedColors)
// with a swatch before each name, 20 rows at a time, and a first entry "Custom..." that
// asks for any other colour. UI thread only.

#include <QColor>
#include <QComboBox>

#include <functional>
#include <optional>

namespace GUI {

class TColorBox : public QComboBox {
  Q_OBJECT
public:
  static constexpr int CustomIndex = 0;

  explicit TColorBox(QWidget* Parent = nullptr);

  QColor Color() const;
  // Selects the first named colour of that value, or else the custom entry holding it.
  // Does not emit ColorChanged.
  void SetColor(const QColor& Color);

  // Asks the user for a colour, starting from the current one; nothing when cancelled.
  // QColorDialog unless replaced (tests).
  using TPickColor = std::function<std::optional<QColor>(const QColor& Current, QWidget* Parent)>;
  void SetPickColor(TPickColor Pick) { FPickColor = std::move(Pick); }

signals:
  // The user chose another colour (from the list or as the custom one).
  void ColorChanged(const QColor& Color);

private:
  void OnActivated(int Index);
  void SetCustomColor(const QColor& Color);

  QColor FCustomColor = Qt::black;
  int FLastIndex = -1; // to return to when the custom colour is cancelled
  TPickColor FPickColor;
};

}  // namespace GUI
