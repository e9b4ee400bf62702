#pragma once

// "Global Hotkey": a modal dialog with one key field; OK takes the key, an empty field
// means no hotkey. UI thread only.

#include <QDialog>

class QKeySequenceEdit;

namespace GUI {

class TfmGlobalHotkey : public QDialog {
  Q_OBJECT

public:
  explicit TfmGlobalHotkey(QWidget* Parent = nullptr);
  // A QKeyCombination as an int; 0 none.
  int Hotkey() const;
  void SetHotkey(int Key);
  QKeySequenceEdit* hkHotkey = nullptr;
};

}  // namespace GUI
