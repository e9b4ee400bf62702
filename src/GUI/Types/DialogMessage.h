#pragma once

// Modal message boxes of the console. Callers pass translated texts; with arguments the
// text is a template whose "%s"/"%d" placeholders take them in order (FormatText).

#include <QMessageBox>
#include <QString>
#include <QStringList>

namespace GUI {

class TDialogMessage {
public:
  // Caption of confirmations and warnings.
  static const QString ProductCaption;

  // Question icon, OK and Cancel, caption "Marovane Quillon"; true when OK was pressed.
  static bool Confirm(const QString& Text, const QStringList& Args = {});
  // Error icon, OK, the application's title as caption.
  static void Error(const QString& Text, const QStringList& Args = {});
  // Warning icon, OK, caption "Marovane Quillon".
  static void Warning(const QString& Text, const QStringList& Args = {});

private:
  static int Show(QMessageBox::Icon Icon, const QString& Caption, const QString& Text,
                  QMessageBox::StandardButtons Buttons);
};

}  // namespace GUI
