/*
 * Builds the shared frame of the console's input dialogs: a fixed-border dialog with a content
 * panel above a frame holding OK and Cancel. The buttons are wired to accept and reject. accept
 * runs the subclass's Validate first. For either validation exception it shows the message filled
 * with the exception's text and returns, so the dialog stays open.
 */
#include "GUI/Dialogs/BaseDialog.h"

#include "GUI/Dialogs/Error.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Types/DialogMessage.h"
#include "GUI/Types/UITypes.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace GUI {

TfmBaseDialog::TfmBaseDialog(QWidget* Parent) : QDialog(Parent) {
  // A fixed dialog border: no resizing grip, no help button.
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // With no grip, the dialog cannot be resized from its corner.
  setSizeGripEnabled(false);
}

TfmModalCtlWide::TfmModalCtlWide(QWidget* Parent) : QFrame(Parent) {
  setObjectName(QStringLiteral("fmModalCtlWide"));
  FOk = new QPushButton(Translate(QStringLiteral("OK")), this);
  FOk->setObjectName(QStringLiteral("btnOK"));
  // As the default button, OK is pressed by Enter and so goes through accept and validation.
  FOk->setDefault(true);
  FCancel = new QPushButton(Translate(QStringLiteral("Cancel")), this);
  FCancel->setObjectName(QStringLiteral("btnCancel"));
  auto* Layout = new QHBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  // The stretch comes first, so both buttons are pushed to the right edge.
  Layout->addStretch();
  Layout->addWidget(FOk);
  Layout->addWidget(FCancel);
}

TfmBaseDialogInput::TfmBaseDialogInput(QWidget* Parent) : TfmBaseDialog(Parent) {
  FContent = new QWidget(this);
  FContent->setObjectName(QStringLiteral("pnContent"));
  FButtons = new TfmModalCtlWide(this);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(BorderWidth, BorderWidth, BorderWidth, BorderWidth);
  // Stretch factor 1 gives the content panel all the extra height, while the button frame keeps
  // its own size.
  Layout->addWidget(FContent, 1);
  Layout->addWidget(FButtons);
  connect(FButtons->OkButton(), &QPushButton::clicked, this, &TfmBaseDialogInput::accept);
  connect(FButtons->CancelButton(), &QPushButton::clicked, this, &TfmBaseDialogInput::reject);
}

void TfmBaseDialogInput::accept() {
  try {
    // The Raise helpers focus the control at fault before throwing, so an early return leaves the
    // user on that control.
    Validate();
  } catch (const EValueNeeded& E) {
    TDialogMessage::Error(Translate(QStringLiteral("Please specify %s")), {E.Text()});
    return;
  } catch (const EInputError& E) {
    TDialogMessage::Error(Translate(QStringLiteral("Incorrect input: %s")), {E.Text()});
    return;
  }
  // Reached only when Validate raised nothing; any other exception has already left the method
  // without closing the dialog.
  QDialog::accept();
}

}  // namespace GUI
