#pragma once

// The input dialog base (units GUI.Base.Dialog, GUI.Base.Input.Dialog and the button
// frame GUI.Frame.ModalCtl.Wide): every input dialog of the console checks its entries
// the same way. OK runs Validate; when it raises EValueNeeded the user reads "Please
// specify %s", when it raises EInputError "Incorrect input: %s" (both completed with the
// exception's text), and the dialog stays open with the focus on the control at fault.
// Other exceptions pass on. UI thread only.

#include <QDialog>
#include <QFrame>

class QPushButton;

namespace GUI {

// A dialog-border form with a border of 10 pixels, centred on its owner.
class TfmBaseDialog : public QDialog {
  Q_OBJECT
public:
  static constexpr int BorderWidth = 10;
  explicit TfmBaseDialog(QWidget* Parent = nullptr);
};

// The OK (default) and Cancel buttons at the bottom right of an input dialog.
class TfmModalCtlWide : public QFrame {
  Q_OBJECT
public:
  explicit TfmModalCtlWide(QWidget* Parent = nullptr);
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CancelButton() const { return FCancel; }

private:
  QPushButton* FOk;
  QPushButton* FCancel;
};

class TfmBaseDialogInput : public TfmBaseDialog {
  Q_OBJECT
public:
  explicit TfmBaseDialogInput(QWidget* Parent = nullptr);

  // Where a dialog puts its controls; the button frame stands below it.
  QWidget* Content() const { return FContent; }
  TfmModalCtlWide* Buttons() const { return FButtons; }

  // OK: closes the dialog with Accepted only when Validate raises nothing.
  void accept() override;

protected:
  // Checks the entries; raises EValueNeeded or EInputError (GUI/Dialogs/Error.h). The
  // base accepts everything.
  virtual void Validate() {}

private:
  QWidget* FContent;
  TfmModalCtlWide* FButtons;
};

}  // namespace GUI
