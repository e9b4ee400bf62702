#include "GUI/Dialogs/Error.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>

namespace GUI {

void FocusControl(QWidget* Control) {
  if (Control == nullptr) return;
  // Walk up to the window: each page between the control and it is brought to the
  // front of its stack (a tab widget keeps its pages in a stacked widget too).
  for (QWidget* Child = Control; Child != nullptr && !Child->isWindow(); Child = Child->parentWidget()) {
    auto* Stack = qobject_cast<QStackedWidget*>(Child->parentWidget());
    if (Stack == nullptr) continue;
    if (auto* Tabs = qobject_cast<QTabWidget*>(Stack->parentWidget()))
      Tabs->setCurrentWidget(Child);
    else
      Stack->setCurrentWidget(Child);
  }
  Control->setFocus(Qt::OtherFocusReason);
}

void RaiseValueNeeded(QWidget* Control, const QString& Text) {
  FocusControl(Control);
  throw EValueNeeded(Text);
}

void RaiseInputError(QWidget* Control, const QString& Text) {
  FocusControl(Control);
  throw EInputError(Text);
}

void CheckRequired(QWidget* Control, const QString& Text) {
  if (auto* Combo = qobject_cast<QComboBox*>(Control); Combo != nullptr && !Combo->isEditable()) {
    if (!Combo->isEnabled() || Combo->currentIndex() < 0) RaiseValueNeeded(Control, Text);
    return;
  }
  QString Value;
  if (auto* Combo = qobject_cast<QComboBox*>(Control)) Value = Combo->currentText();
  else if (auto* Edit = qobject_cast<QLineEdit*>(Control)) Value = Edit->text();
  else if (auto* Spin = qobject_cast<QAbstractSpinBox*>(Control)) Value = Spin->text();
  if (Value.isEmpty()) RaiseValueNeeded(Control, Text);
}

}  // namespace GUI
