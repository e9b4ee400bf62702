/*
 * Provides a combo box of colours. The first entry holds a custom colour the user chooses, and the
 * entries after it hold each named colour. Each item keeps its QColor in UserRole data and shows a
 * swatch icon. SetColor selects an entry by value and records FLastIndex. OnActivated handles the
 * user's choices: it opens the picker for the custom entry and goes back to FLastIndex when the
 * picker is cancelled. ColorChanged is emitted only from user activation.
 */
#include "GUI/Preferences/ColorBox.h"

#include "GUI/Lang/Translate.h"
#include "GUI/Preferences/ColorSchemes.h"

#include <QColorDialog>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace GUI {

namespace {

constexpr int ColorRole = Qt::UserRole;

QIcon Swatch(const QColor& Color) {
  QPixmap Picture(16, 12);
  Picture.fill(Color);
  QPainter Canvas(&Picture);
  Canvas.setPen(QColor(Qt::darkGray));
  // The rectangle is shrunk by one pixel at the right and bottom so the border is drawn inside the
  // 16x12 pixmap.
  Canvas.drawRect(Picture.rect().adjusted(0, 0, -1, -1));
  return QIcon(Picture);
}

}  // namespace

TColorBox::TColorBox(QWidget* Parent) : QComboBox(Parent) {
  setMaxVisibleItems(20);
  setIconSize(QSize(16, 12));
  addItem(Swatch(FCustomColor), Translate(QStringLiteral("Custom...")), FCustomColor);
  for (const TNamedColor& Named : NamedColors()) addItem(Swatch(Named.Color), Translate(Named.Name), Named.Color);
  FPickColor = [](const QColor& Current, QWidget* Owner) -> std::optional<QColor> {
    const QColor Chosen = QColorDialog::getColor(Current, Owner);
    if (!Chosen.isValid()) return std::nullopt;
    return Chosen;
  };
  connect(this, &QComboBox::activated, this, &TColorBox::OnActivated);
  SetColor(FCustomColor);
}

QColor TColorBox::Color() const {
  const int Index = currentIndex();
  // An index below zero, meaning no selection, falls back to the custom colour, as the custom
  // entry itself does.
  return Index == CustomIndex || Index < 0 ? FCustomColor : itemData(Index, ColorRole).value<QColor>();
}

void TColorBox::SetColor(const QColor& Color) {
  // Matching is by value and the first match in list order wins, so a value shared by two names,
  // such as Fuchsia and Magenta, always selects the earlier name.
  const QColor Opaque = Color.toRgb();
  for (int I = CustomIndex + 1; I < count(); ++I) {
    if (itemData(I, ColorRole).value<QColor>() == Opaque) {
      setCurrentIndex(I);
      FLastIndex = I;
      return;
    }
  }
  SetCustomColor(Opaque);
  setCurrentIndex(CustomIndex);
  FLastIndex = CustomIndex;
}

void TColorBox::SetCustomColor(const QColor& Color) {
  FCustomColor = Color;
  setItemIcon(CustomIndex, Swatch(Color));
  setItemData(CustomIndex, Color, ColorRole);
}

void TColorBox::OnActivated(int Index) {
  if (Index == CustomIndex) {
    // The picker starts from the last named colour chosen, or from the custom colour when that was
    // the last choice or nothing has been chosen yet.
    const QColor Start = FLastIndex >= 0 && FLastIndex != CustomIndex ? itemData(FLastIndex, ColorRole).value<QColor>()
                                                                      : FCustomColor;
    const std::optional<QColor> Chosen = FPickColor ? FPickColor(Start, this) : std::nullopt;
    if (!Chosen) {
      setCurrentIndex(FLastIndex); // cancelled: the colour stays what it was
      return;
    }
    SetColor(*Chosen); // a named colour picked by value selects its name
    emit ColorChanged(Color());
    return;
  }
  FLastIndex = Index;
  emit ColorChanged(Color());
}

}  // namespace GUI
