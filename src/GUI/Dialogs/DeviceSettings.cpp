/*
 * Builds the device settings dialog from three groups: two masked password boxes, two radio
 * buttons for the monitoring scope, and a combo box of days 1 to 31. SetValues loads a
 * TDeviceSettingsValues into the controls, and Values reads them back, with combo index i standing
 * for day i+1. Validate, run by the base's accept, compares the passwords and requires a day.
 * Execute chains these steps for one modal run and writes back only on OK.
 */
#include "GUI/Dialogs/DeviceSettings.h"

#include "GUI/Dialogs/Error.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Types/UITypes.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace GUI {

namespace {

// The number of days offered; the item at index d-1 is day d.
constexpr int DAYS = 31;

}  // namespace

TfmDeviceSettings::TfmDeviceSettings(QWidget* Parent) : TfmBaseDialogInput(Parent) {
  setObjectName(QStringLiteral("fmDeviceSettings"));

  auto* Access = new QGroupBox(EnglishText("Remote access"), Content());
  Access->setObjectName(QStringLiteral("gbRemoteAccess"));
  auto* AccessRows = new QFormLayout(Access);
  FPassword1 = new QLineEdit(Access);
  FPassword1->setObjectName(QStringLiteral("lePassword1"));
  // Typed characters stay hidden, so the second box is the only check on typing errors.
  FPassword1->setEchoMode(QLineEdit::Password);
  FPassword2 = new QLineEdit(Access);
  FPassword2->setObjectName(QStringLiteral("lePassword2"));
  FPassword2->setEchoMode(QLineEdit::Password);
  AccessRows->addRow(EnglishText("Set password"), FPassword1);
  AccessRows->addRow(EnglishText("Confirm password"), FPassword2);

  auto* Monitoring = new QGroupBox(EnglishText("Monitoring"), Content());
  Monitoring->setObjectName(QStringLiteral("rgMonitoring"));
  auto* MonitoringColumn = new QVBoxLayout(Monitoring);
  FInternetOnly = new QRadioButton(EnglishText("Internet only"), Monitoring);
  FInternetOnly->setObjectName(QStringLiteral("rbInternetOnly"));
  FInternetAndLan = new QRadioButton(EnglishText("Internet + LAN"), Monitoring);
  FInternetAndLan->setObjectName(QStringLiteral("rbInternetAndLan"));
  MonitoringColumn->addWidget(FInternetOnly);
  MonitoringColumn->addWidget(FInternetAndLan);

  auto* Misc = new QGroupBox(EnglishText("Miscellaneous"), Content());
  Misc->setObjectName(QStringLiteral("gbMiscellaneous"));
  auto* MiscRows = new QFormLayout(Misc);
  FMonthBeginsOn = new QComboBox(Misc);
  FMonthBeginsOn->setObjectName(QStringLiteral("cmbMonthBeginsOn"));
  // Items "1" to "31" sit at indices 0 to 30.
  for (int Day = 1; Day <= DAYS; ++Day) FMonthBeginsOn->addItem(QString::number(Day));
  MiscRows->addRow(EnglishText("Month begins on day"), FMonthBeginsOn);

  auto* Layout = new QVBoxLayout(Content());
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(Access);
  Layout->addWidget(Monitoring);
  Layout->addWidget(Misc);
  setMinimumWidth(340);
  // The defaults check "Internet only" and select day 1 (index 0), so the dialog starts in a valid
  // state even without a SetValues call.
  SetValues(TDeviceSettingsValues{});
}

void TfmDeviceSettings::SetSubject(const QString& JoinedNames) {
  // For example, the joined names fill the %s of the translated caption.
  setWindowTitle(FormatText(Translate(QStringLiteral("%s Settings")), {JoinedNames}));
}

void TfmDeviceSettings::SetValues(const TDeviceSettingsValues& Values) {
  FPassword1->setText(Values.Password);
  FPassword2->setText(Values.Password);
  (Values.Filtered ? FInternetOnly : FInternetAndLan)->setChecked(true);
  // MonthStarts 15 selects index 14, while 0 or 32 selects -1 (nothing), which Validate then
  // refuses.
  FMonthBeginsOn->setCurrentIndex(Values.MonthStarts >= 1 && Values.MonthStarts <= DAYS ? Values.MonthStarts - 1 : -1);
}

TDeviceSettingsValues TfmDeviceSettings::Values() const {
  const int Index = FMonthBeginsOn->currentIndex();
  // With no selection the index is -1 and MonthStarts becomes 0. Filtered comes from the "Internet
  // only" button alone.
  return TDeviceSettingsValues{FPassword1->text(), FInternetOnly->isChecked(), Index >= 0 ? Index + 1 : 0};
}

void TfmDeviceSettings::Validate() {
  // The mismatch is checked first and puts the focus on the confirm box; two empty boxes match and
  // pass.
  if (FPassword1->text() != FPassword2->text())
    RaiseInputError(FPassword2, Translate(QStringLiteral("Passwords do not match")));
  // The combo box is not editable, so CheckRequired demands that it is enabled and has an item
  // selected.
  CheckRequired(FMonthBeginsOn, Translate(QStringLiteral("the first day of the month")));
}

bool TfmDeviceSettings::Execute(const QString& JoinedNames, TDeviceSettingsValues& Values, QWidget* Parent) {
  TfmDeviceSettings Dialog(Parent);
  Dialog.SetSubject(JoinedNames);
  Dialog.SetValues(Values);
  // On Cancel, Values is left as it was.
  if (Dialog.exec() != QDialog::Accepted) return false;
  Values = Dialog.Values();
  return true;
}

}  // namespace GUI
