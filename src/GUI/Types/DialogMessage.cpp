/*
 * Shows the console's modal message boxes. Confirm, Error and Warning fill in the template only
 * when arguments are given and pass the text to Show. Show runs one application-modal box and
 * returns the pressed button.
 */
#include "GUI/Types/DialogMessage.h"

#include <QApplication>

#include "GUI/Types/UITypes.h"

namespace GUI {

const QString TDialogMessage::ProductCaption = QStringLiteral("Marovane Quillon");

int TDialogMessage::Show(QMessageBox::Icon Icon, const QString& Caption, const QString& Text,
                         QMessageBox::StandardButtons Buttons) {
  // Owned by the active window so it stays above it; application-modal either way.
  QMessageBox Box(Icon, Caption, Text, Buttons, QApplication::activeWindow());
  Box.setWindowModality(Qt::ApplicationModal);
  // Every caller includes Ok among the buttons, so Enter presses it.
  Box.setDefaultButton(QMessageBox::Ok);
  return Box.exec();
}

bool TDialogMessage::Confirm(const QString& Text, const QStringList& Args) {
  return Show(QMessageBox::Question, ProductCaption, Args.isEmpty() ? Text : FormatText(Text, Args),
              QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void TDialogMessage::Error(const QString& Text, const QStringList& Args) {
  QString Caption = QApplication::applicationDisplayName();
  // When the application has no display name, a fixed short caption is used.
  if (Caption.isEmpty()) Caption = QStringLiteral("Quillon");
  Show(QMessageBox::Critical, Caption, Args.isEmpty() ? Text : FormatText(Text, Args), QMessageBox::Ok);
}

void TDialogMessage::Warning(const QString& Text, const QStringList& Args) {
  Show(QMessageBox::Warning, ProductCaption, Args.isEmpty() ? Text : FormatText(Text, Args), QMessageBox::Ok);
}

}  // namespace GUI
