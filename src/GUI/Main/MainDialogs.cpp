/*
 * Implements IMainDialogs with real modal dialogs. Each method opens one dialog and, only on OK,
 * writes the answers back through the caller's in/out arguments, returning false on cancel with
 * them untouched. The limits and preferences calls hand the caller's values straight to their
 * dialogs' Execute; the others copy the answers themselves.
 */
#include "GUI/Main/MainDialogs.h"

#include "GUI/Device/ConnectDialog.h"
#include "GUI/Device/UserPrompts.h"
#include "GUI/Dialogs/DeviceSettings.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Preferences/Preferences.h"

#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QLineEdit>

namespace GUI {

// The dialog's Execute edits values directly, so whether they change on cancel is up to that
// dialog.
bool TMainDialogs::EditLimits(QWidget* owner, const QString& subject, TLimitValues& values, bool allowBlock) {
  return TfmSetObjectLimit::Execute(subject, values, allowBlock, owner);
}

bool TMainDialogs::EditDeviceSettings(QWidget* owner, const QString& subject, TDeviceSettings& settings) {
  // The dialog works on its own struct; FilterUsed maps to Filtered. Nothing reaches settings
  // unless Execute returns true.
  TDeviceSettingsValues values{settings.Password, settings.FilterUsed, settings.MonthStarts};
  if (!TfmDeviceSettings::Execute(subject, values, owner)) return false;
  settings.Password = values.Password;
  settings.FilterUsed = values.Filtered;
  settings.MonthStarts = values.MonthStarts;
  return true;
}

bool TMainDialogs::AskText(QWidget* owner, const QString& caption, const QString& prompt, QString& value) {
  bool ok = false;
  // getText starts the editor at the current value and sets ok to false on cancel.
  const QString text = QInputDialog::getText(owner, caption, prompt, QLineEdit::Normal, value, &ok);
  if (ok) value = text;
  return ok;
}

bool TMainDialogs::AskConnect(QWidget* owner, const QString& caption, bool fixedHost, QString& host,
                              QString& password) {
  // FPrompts lets the dialog report its own input errors without closing.
  TfmConnect dialog(FPrompts, owner);
  // An empty caption keeps the dialog's own title.
  if (!caption.isEmpty()) dialog.setWindowTitle(caption);
  if (fixedHost) dialog.SetFixedHost(host);
  dialog.SetPassword(password);
  // Any result other than Accepted leaves host and password as they were.
  if (dialog.exec() != QDialog::Accepted) return false;
  host = dialog.HostText();
  password = dialog.Password();
  return true;
}

QString TMainDialogs::AskLanguageFile(QWidget* owner) {
  // Only *.ini files are offered; an empty string comes back on cancel.
  return QFileDialog::getOpenFileName(owner, Translate(QStringLiteral("Load From File")), QString(),
                                      Translate(QStringLiteral("Language files")) + QStringLiteral(" (*.ini)"));
}

bool TMainDialogs::EditPreferences(QWidget* owner, TPreferences& values) {
  return TfmPreferences::Execute(values, owner);
}

bool TMainDialogs::ChooseFont(QWidget* owner, QFont& font) {
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, font, owner);
  if (ok) font = chosen;
  return ok;
}

} // namespace GUI
