#pragma once

// Unit GUI.DeviceSettings: the service settings of the selected devices: the remote-access
// password (typed twice), the monitoring scope (Internet only, or the local network too)
// and the first day of the accounting month.
//
// Use from the main window:
//
//     TDeviceSettingsValues Values{Device.Password(), Settings.FilterUsed, Settings.MonthStarts};
//     if (TfmDeviceSettings::Execute(Selection.JoinedNames(), Values, this))
//       ... post XmlSetSettings with "filtered" = Values.Filtered, "mstarts" =
//           Values.MonthStarts, "password" = Values.Password to each selected device
//
// OK refuses two different passwords ("Passwords do not match") and a month start that
// is not a day from 1 to 31; an empty pair of passwords is taken (no password). UI thread
// only.

#include "GUI/Dialogs/BaseDialog.h"

#include <cstdint>

class QComboBox;
class QLineEdit;
class QRadioButton;

namespace GUI {

struct TDeviceSettingsValues {
  QString Password;
  bool Filtered = true;         // "Internet only": traffic inside the local network is not counted
  std::int32_t MonthStarts = 1; // 1..31
  bool operator==(const TDeviceSettingsValues&) const = default;
};

class TfmDeviceSettings : public TfmBaseDialogInput {
  Q_OBJECT
public:
  explicit TfmDeviceSettings(QWidget* Parent = nullptr);

  // The caption: the translated "%s Settings" with the devices' joined names.
  void SetSubject(const QString& JoinedNames);
  // Both password boxes take the password. A month start outside 1..31 (a service that
  // reports nonsense) leaves the month box without a selection, so OK asks for one.
  void SetValues(const TDeviceSettingsValues& Values);
  // The entries; MonthStarts is 0 while the month box has no selection.
  TDeviceSettingsValues Values() const;

  // Shows the dialog modally; on OK writes the entries back and returns true.
  static bool Execute(const QString& JoinedNames, TDeviceSettingsValues& Values, QWidget* Parent = nullptr);

  // The controls, by their names, for tests and screenshots.
  QLineEdit* PasswordEdit() const { return FPassword1; }
  QLineEdit* ConfirmEdit() const { return FPassword2; }
  QRadioButton* InternetOnlyButton() const { return FInternetOnly; }
  QRadioButton* InternetAndLanButton() const { return FInternetAndLan; }
  QComboBox* MonthBox() const { return FMonthBeginsOn; }

protected:
  void Validate() override;

private:
  QLineEdit* FPassword1;
  QLineEdit* FPassword2;
  QRadioButton* FInternetOnly;
  QRadioButton* FInternetAndLan;
  QComboBox* FMonthBeginsOn;
};

}  // namespace GUI
