#pragma once

// Unit GUI.SetObjectLimit: the limit dialog of the selected programs or devices. A radio
// group picks the control type (no restriction, speed limit, added delay, block); a card
// for each shows what the type means and takes its values: download and upload limits
// with their units (KB/s and MB/s, or Kb/s and Mb/s when rates are shown in bits), or
// download and upload delays in milliseconds.
//
// Use from the main window:
//
//     TObjectLimit Limit{Process.CtrlType, Process.RecvLimit, Process.SendLimit,
//                        Process.RecvDelay, Process.SendDelay};
//     if (TfmSetObjectLimit::Execute(Selection.JoinedNames(), Limit, BlockAllowed, this))
//       ... post XmlSetProcessLimit / XmlSetDeviceLimit with Limit's five values
//
// OK checks the card in use: a limit or delay that is not a whole number in range, or a
// "Limit speed" ("Add delay") with both values 0, keeps the dialog open with a message.
// UI thread only.

#include "Common/Shaping.h"
#include "GUI/Dialogs/BaseDialog.h"
#include "GUI/Dialogs/LimitUnits.h"

#include <cstdint>

class QButtonGroup;
class QComboBox;
class QLabel;
class QRadioButton;
class QStackedWidget;

namespace GUI {

class TNumberEdit;

// The five shaping values of a program or a device: limits in KiB per second, delays in
// milliseconds, 0 = none.
struct TObjectLimit {
  Common::TCtrlType CtrlType = Common::ctRegular;
  std::int32_t RecvLimit = 0;
  std::int32_t SendLimit = 0;
  std::int32_t RecvDelay = 0;
  std::int32_t SendDelay = 0;
  bool operator==(const TObjectLimit&) const = default;
};

class TfmSetObjectLimit : public TfmBaseDialogInput {
  Q_OBJECT
public:
  static constexpr int MaxDelay = 1000; // ms
  static constexpr int DelayStep = 10;

  // RateValue: the display setting that picks bytes or bits units.
  explicit TfmSetObjectLimit(Common::TRateValue RateValue, QWidget* Parent = nullptr);
  // With the program's display settings.
  explicit TfmSetObjectLimit(QWidget* Parent = nullptr);

  // The caption, and the info texts completed with Name.
  void SetSubject(const QString& Name);
  // Selects the radio item and shows its card; a type outside 0..3 is an assertion
  // failure.
  void SetCtrlType(int Value);
  void SetRecvLimit(std::int32_t Value);
  void SetSendLimit(std::int32_t Value);
  void SetRecvDelay(std::int32_t Value);
  void SetSendDelay(std::int32_t Value);
  // "Block access" is offered only for programs and for the computer the console runs on.
  void SetBlockAllowed(bool Allowed);

  Common::TCtrlType GetCtrlType() const;
  // The entries as KiB/s or ms. An entry that cannot be read (only possible on a card not
  // in use: OK checks the one in use) gives the value the dialog was given.
  std::int32_t GetRecvLimit() const;
  std::int32_t GetSendLimit() const;
  std::int32_t GetRecvDelay() const;
  std::int32_t GetSendDelay() const;

  void SetValues(const TObjectLimit& Values);
  TObjectLimit Values() const;

  // Shows the dialog modally with Subject and Values; on OK writes the entries back and
  // returns true. Cancel leaves Values as they were.
  static bool Execute(const QString& Subject, TObjectLimit& Values, bool BlockAllowed, QWidget* Parent = nullptr);

  // The controls, by their names, for tests and screenshots.
  QRadioButton* CtrlTypeButton(int Type) const { return FTypeButtons[Type]; }
  QWidget* CtrlTypeGroup() const { return FTypeGroup; }
  QStackedWidget* Cards() const { return FCards; }
  QLabel* InfoLabel(int Type) const { return FInfo[Type]; }
  TNumberEdit* RecvLimitEdit() const { return FRecvLimit; }
  TNumberEdit* SendLimitEdit() const { return FSendLimit; }
  QComboBox* RecvUnitBox() const { return FRecvUnit; }
  QComboBox* SendUnitBox() const { return FSendUnit; }
  TNumberEdit* RecvDelayEdit() const { return FRecvDelay; }
  TNumberEdit* SendDelayEdit() const { return FSendDelay; }
  const TLimitUnits& Units() const { return FUnits; }

protected:
  void Validate() override;

private:
  // A limit entry: its number, unit box and the value it was given.
  std::optional<std::int32_t> ReadLimit(const TNumberEdit* Edit, const QComboBox* Unit) const;
  void ShowLimit(std::int32_t Value, TNumberEdit* Edit, QComboBox* Unit, std::int32_t& Given);
  // The edit's number when it is a whole number from 0 to MaxDelay.
  static std::optional<std::int32_t> ReadDelay(const TNumberEdit* Edit);
  void CheckLimit(TNumberEdit* Edit, const QComboBox* Unit, const QString& Caption);
  void CheckDelay(TNumberEdit* Edit, const QString& Caption);
  void AdjustUnitRange(TNumberEdit* Edit, const QComboBox* Unit);

  TLimitUnits FUnits;
  QWidget* FTypeGroup;
  QButtonGroup* FTypeButtonGroup;
  QRadioButton* FTypeButtons[4];
  QStackedWidget* FCards;
  QLabel* FInfo[4];
  QString FInfoTemplates[4];
  TNumberEdit* FRecvLimit;
  TNumberEdit* FSendLimit;
  QComboBox* FRecvUnit;
  QComboBox* FSendUnit;
  TNumberEdit* FRecvDelay;
  TNumberEdit* FSendDelay;
  // The values the dialog was given, for entries that cannot be read.
  TObjectLimit FGiven;
};

}  // namespace GUI
