#include "GUI/Main/MainDialogs.h"

#include "GUI/Device/ConnectDialog.h"
#include "GUI/Device/UserPrompts.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Preferences/Preferences.h"
#include "GUI/Types/UITypes.h"

#include <algorithm>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace GUI {

namespace {

QDialogButtonBox* OkCancel(QDialog& dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(EnglishText("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(EnglishText("Cancel"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  return buttons;
}

QSpinBox* NewSpin(QWidget* parent, int maximum, int step, int value) {
  auto* spin = new QSpinBox(parent);
  spin->setRange(0, maximum);
  spin->setSingleStep(step);
  spin->setValue(value);
  return spin;
}

void ShowNeeded(QWidget* owner, const QString& what) {
  QMessageBox::warning(owner, QStringLiteral("Quillon"), FormatText(Translate(QStringLiteral("Please specify %s")), {what}));
}

// The limits form: the control type and its values in KiB per second and milliseconds.
class TLimitsDialog : public QDialog {
public:
  TLimitsDialog(QWidget* owner, const QString& subject, const TLimitValues& values, bool allowBlock)
      : QDialog(owner) {
    setWindowTitle(subject);
    auto* form = new QFormLayout;
    FType = new QComboBox(this);
    FType->addItems({EnglishText("No restrictions"), EnglishText("Limit speed"), EnglishText("Add delay"),
                     EnglishText("Block access")});
    // The block choice stays in the list (its index is the control type) but cannot be taken.
    if (!allowBlock) {
      if (auto* items = qobject_cast<QStandardItemModel*>(FType->model())) items->item(Common::ctBlocked)->setEnabled(false);
    }
    FType->setCurrentIndex(values.CtrlType);
    FRecvLimit = NewSpin(this, 2000000000, 100, values.RecvLimit);
    FSendLimit = NewSpin(this, 2000000000, 100, values.SendLimit);
    FRecvDelay = NewSpin(this, 1000, 10, values.RecvDelay);
    FSendDelay = NewSpin(this, 1000, 10, values.SendDelay);
    for (QSpinBox* spin : {FRecvLimit, FSendLimit}) spin->setSuffix(QStringLiteral(" KB/s"));
    form->addRow(FType);
    form->addRow(EnglishText("Max download speed"), FRecvLimit);
    form->addRow(EnglishText("Max upload speed"), FSendLimit);
    form->addRow(EnglishText("Download delay, ms"), FRecvDelay);
    form->addRow(EnglishText("Upload delay, ms"), FSendDelay);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(OkCancel(*this));
    FAllowBlock = allowBlock;
  }

  TLimitValues Values() const {
    return {static_cast<Common::TCtrlType>(FType->currentIndex()), FRecvLimit->value(), FSendLimit->value(),
            FRecvDelay->value(), FSendDelay->value()};
  }

  void accept() override {
    const TLimitValues v = Values();
    if (v.CtrlType == Common::ctBlocked && !FAllowBlock) return;
    if (v.CtrlType == Common::ctLimited && v.RecvLimit == 0 && v.SendLimit == 0)
      return ShowNeeded(this, Translate(QStringLiteral("a download or upload limit")));
    if (v.CtrlType == Common::ctDelayed && v.RecvDelay == 0 && v.SendDelay == 0)
      return ShowNeeded(this, Translate(QStringLiteral("a download or upload delay")));
    QDialog::accept();
  }

private:
  QComboBox* FType;
  QSpinBox* FRecvLimit;
  QSpinBox* FSendLimit;
  QSpinBox* FRecvDelay;
  QSpinBox* FSendDelay;
  bool FAllowBlock = false;
};

} // namespace

bool TMainDialogs::EditLimits(QWidget* owner, const QString& subject, TLimitValues& values, bool allowBlock) {
  TLimitsDialog dialog(owner, subject, values, allowBlock);
  if (dialog.exec() != QDialog::Accepted) return false;
  values = dialog.Values();
  return true;
}

bool TMainDialogs::EditDeviceSettings(QWidget* owner, const QString& subject, TDeviceSettings& settings) {
  QDialog dialog(owner);
  dialog.setWindowTitle(FormatText(Translate(QStringLiteral("%s Settings")), {subject}));
  auto* password1 = new QLineEdit(settings.Password, &dialog);
  auto* password2 = new QLineEdit(settings.Password, &dialog);
  for (QLineEdit* edit : {password1, password2}) edit->setEchoMode(QLineEdit::Password);
  auto* monitoring = new QComboBox(&dialog);
  monitoring->addItems({EnglishText("Internet only"), EnglishText("Internet + LAN")});
  monitoring->setCurrentIndex(settings.FilterUsed ? 0 : 1);
  auto* month = new QComboBox(&dialog);
  for (int day = 1; day <= 31; ++day) month->addItem(QString::number(day));
  month->setCurrentIndex(std::clamp(settings.MonthStarts, 1, 31) - 1);
  auto* form = new QFormLayout;
  form->addRow(EnglishText("Set password"), password1);
  form->addRow(EnglishText("Confirm password"), password2);
  form->addRow(EnglishText("Monitoring"), monitoring);
  form->addRow(EnglishText("Month begins on day"), month);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(form);
  auto* buttons = OkCancel(dialog);
  layout->addWidget(buttons);
  QObject::disconnect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    if (password1->text() != password2->text()) {
      password2->setFocus();
      QMessageBox::warning(&dialog, QStringLiteral("Quillon"),
                           FormatText(Translate(QStringLiteral("Incorrect input: %s")),
                                      {Translate(QStringLiteral("Passwords do not match"))}));
      return;
    }
    dialog.accept();
  });
  if (dialog.exec() != QDialog::Accepted) return false;
  settings.Password = password1->text();
  settings.FilterUsed = monitoring->currentIndex() == 0;
  settings.MonthStarts = month->currentIndex() + 1;
  return true;
}

bool TMainDialogs::AskText(QWidget* owner, const QString& caption, const QString& prompt, QString& value) {
  bool ok = false;
  const QString text = QInputDialog::getText(owner, caption, prompt, QLineEdit::Normal, value, &ok);
  if (ok) value = text;
  return ok;
}

bool TMainDialogs::AskConnect(QWidget* owner, const QString& caption, bool fixedHost, QString& host,
                              QString& password) {
  TfmConnect dialog(FPrompts, owner);
  if (!caption.isEmpty()) dialog.setWindowTitle(caption);
  if (fixedHost) dialog.SetFixedHost(host);
  dialog.SetPassword(password);
  if (dialog.exec() != QDialog::Accepted) return false;
  host = dialog.HostText();
  password = dialog.Password();
  return true;
}

QString TMainDialogs::AskLanguageFile(QWidget* owner) {
  return QFileDialog::getOpenFileName(owner, Translate(QStringLiteral("Load From File")), QString(),
                                      Translate(QStringLiteral("Language files")) + QStringLiteral(" (*.ini)"));
}

bool TMainDialogs::EditPreferences(QWidget* owner, TPreferences& values) {
  return TfmPreferences::Execute(values, owner);
}

} // namespace GUI
