/*
 * A dialog around one QKeySequenceEdit whose value is exchanged as a single key combination packed
 * into an int.
 */
#include "GUI/FloatingGraph/HotkeyDialog.h"

#include "GUI/Lang/Translate.h"

#include <QDialogButtonBox>
#include <QKeySequenceEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace GUI {

TfmGlobalHotkey::TfmGlobalHotkey(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(Translate("Global Hotkey"));
  auto* Layout = new QVBoxLayout(this);
  hkHotkey = new QKeySequenceEdit(this);
  hkHotkey->setObjectName(QStringLiteral("hkHotkey"));
  // The clear button lets the user empty the field, and Hotkey then reports 0.
  hkHotkey->setClearButtonEnabled(true);
  Layout->addWidget(hkHotkey);
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Buttons->button(QDialogButtonBox::Ok)->setText(Translate("OK"));
  Buttons->button(QDialogButtonBox::Cancel)->setText(Translate("Cancel"));
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  Layout->addWidget(Buttons);
}

int TfmGlobalHotkey::Hotkey() const {
  const QKeySequence S = hkHotkey->keySequence();
  // Only the first combination of the sequence counts; any further keys typed are ignored.
  return S.isEmpty() ? 0 : S[0].toCombined();
}

void TfmGlobalHotkey::SetHotkey(int Key) {
  // 0 clears the field instead of building a sequence.
  hkHotkey->setKeySequence(Key ? QKeySequence(QKeyCombination::fromCombined(Key)) : QKeySequence());
}

}  // namespace GUI
