/*
 * Builds a radio group of the four control types beside a stack of four cards, where the button
 * id, card index and info label index all equal the type value. The Set methods show a value and
 * remember it in FGiven; the Get methods read the edits and fall back to FGiven for text that
 * cannot be read. Limits pass through FUnits in both directions, and each unit box narrows its
 * edit's arrow range to what the chosen unit can store. Validate checks only the card of the
 * checked type.
 */
#include "GUI/Dialogs/SetObjectLimit.h"

#include "GUI/DataModule/DataModule.h"
#include "GUI/Dialogs/Error.h"
#include "GUI/Dialogs/NumberEdit.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Types/UITypes.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace GUI {

namespace {

constexpr const char* kSetObjectLimitUnit = "GUI.SetObjectLimit";
constexpr int PICTURE_SIZE = 48;

// A card: its controls at the left, its picture (if any) at the right.
QWidget* MakeCard(QStackedWidget* Cards, const char* Name, const char* Picture, QLayout* Body) {
  auto* Card = new QWidget(Cards);
  Card->setObjectName(QLatin1String(Name));
  auto* Row = new QHBoxLayout(Card);
  auto* Left = new QWidget(Card);
  Left->setLayout(Body);
  Row->addWidget(Left, 1);
  if (Picture != nullptr) {
    auto* Image = new QLabel(Card);
    Image->setObjectName(QStringLiteral("imgCard"));
    Image->setPixmap(TdmMain::Image(QLatin1String(Picture)).pixmap(PICTURE_SIZE, PICTURE_SIZE));
    Image->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Row->addWidget(Image);
  }
  Cards->addWidget(Card);
  return Card;
}

QLabel* MakeInfo(const QString& Text, bool Centred) {
  auto* Label = new QLabel(Text);
  Label->setWordWrap(true);
  if (Centred) Label->setAlignment(Qt::AlignCenter);
  return Label;
}

QString Range(std::int64_t Max) { return QString::number(Max); }

}  // namespace

TfmSetObjectLimit::TfmSetObjectLimit(QWidget* Parent) : TfmSetObjectLimit(DisplaySettings().RateValue, Parent) {}

TfmSetObjectLimit::TfmSetObjectLimit(Common::TRateValue RateValue, QWidget* Parent)
    : TfmBaseDialogInput(Parent), FUnits(RateValue) {
  setObjectName(QStringLiteral("fmSetObjectLimit"));

  FTypeGroup = new QGroupBox(Content());
  FTypeGroup->setObjectName(QStringLiteral("rgCtrlType"));
  FTypeButtonGroup = new QButtonGroup(this);
  auto* TypeColumn = new QVBoxLayout(FTypeGroup);
  const QString TypeTexts[4] = {EnglishText("No restrictions"), EnglishText("Limit speed"), EnglishText("Add delay"),
                                EnglishText("Block access")};
  // The loop and the four-element arrays expect the types to run 0..3 in this order; the ids given
  // here are what GetCtrlType reads back.
  for (int Type = Common::ctRegular; Type <= Common::ctBlocked; ++Type) {
    FTypeButtons[Type] = new QRadioButton(TypeTexts[Type], FTypeGroup);
    FTypeButtons[Type]->setObjectName(QStringLiteral("rbCtrlType%1").arg(Type));
    FTypeButtonGroup->addButton(FTypeButtons[Type], Type);
    TypeColumn->addWidget(FTypeButtons[Type]);
  }
  TypeColumn->addStretch();

  FCards = new QStackedWidget(Content());
  FCards->setObjectName(QStringLiteral("cpValues"));
  // The templates are kept untranslated so that SetSubject can translate and complete them again
  // for each name.
  FInfoTemplates[Common::ctRegular] = QStringLiteral("%s will not be restricted in any way.");
  FInfoTemplates[Common::ctLimited] = QStringLiteral("Enter a zero for unlimited speed.");
  FInfoTemplates[Common::ctDelayed] = QStringLiteral("Enter a zero for no additional delay.");
  FInfoTemplates[Common::ctBlocked] = QStringLiteral("%s will not be able to access the Internet.");
  // The info texts are translated here and completed by SetSubject; the form
  // translation leaves texts it has no key for as they are.
  const QString InfoTexts[4] = {Translate(QStringLiteral("%s will not be restricted in any way.")),
                                Translate(QStringLiteral("Enter a zero for unlimited speed.")),
                                Translate(QStringLiteral("Enter a zero for no additional delay.")),
                                Translate(QStringLiteral("%s will not be able to access the Internet."))};
  // Only the cards that hold nothing but their info text, regular and blocked, centre it.
  for (int Type = 0; Type < 4; ++Type) FInfo[Type] = MakeInfo(InfoTexts[Type], Type == 0 || Type == 3);

  auto* Regular = new QVBoxLayout;
  Regular->addWidget(FInfo[Common::ctRegular], 1);
  // Cards must be added in type order, because the radio handler below uses the type as the card
  // index.
  MakeCard(FCards, "crRegular", nullptr, Regular);

  const QStringList UnitTexts = FUnits.UnitTexts();
  auto LimitRow = [&](const char* EditName, const char* UnitName, TNumberEdit*& Edit, QComboBox*& Unit) {
    // The arrow maximum starts at MaxPosition and is narrowed by AdjustUnitRange for the unit
    // shown.
    Edit = new TNumberEdit(TLimitUnits::MaxPosition, TLimitUnits::Step);
    Edit->setObjectName(QLatin1String(EditName));
    Unit = new QComboBox;
    Unit->setObjectName(QLatin1String(UnitName));
    Unit->addItems(UnitTexts);
    Unit->setCurrentIndex(0);
    auto* Row = new QHBoxLayout;
    Row->addWidget(Edit, 1);
    Row->addWidget(Unit);
    // Changing the unit only re-limits the arrows. The typed number keeps its value and is read in
    // the new unit, so 2 typed in MB/s and switched to KB/s reads as 2 KiB/s in bytes mode.
    connect(Unit, &QComboBox::currentIndexChanged, this, [this, Edit, Unit] { AdjustUnitRange(Edit, Unit); });
    return Row;
  };
  auto* Limited = new QVBoxLayout;
  auto* LimitForm = new QFormLayout;
  LimitForm->addRow(EnglishText("Max download speed"), LimitRow("leRecvLimit", "cmbRecvUnit", FRecvLimit, FRecvUnit));
  LimitForm->addRow(EnglishText("Max upload speed"), LimitRow("leSendLimit", "cmbSendUnit", FSendLimit, FSendUnit));
  Limited->addLayout(LimitForm);
  Limited->addWidget(FInfo[Common::ctLimited]);
  Limited->addStretch();
  MakeCard(FCards, "crLimited", "Toolbar\\speed", Limited);

  auto* Delayed = new QVBoxLayout;
  auto* DelayForm = new QFormLayout;
  FRecvDelay = new TNumberEdit(MaxDelay, DelayStep);
  FRecvDelay->setObjectName(QStringLiteral("leRecvDelay"));
  FSendDelay = new TNumberEdit(MaxDelay, DelayStep);
  FSendDelay->setObjectName(QStringLiteral("leSendDelay"));
  DelayForm->addRow(EnglishText("Download delay, ms"), FRecvDelay);
  DelayForm->addRow(EnglishText("Upload delay, ms"), FSendDelay);
  Delayed->addLayout(DelayForm);
  Delayed->addWidget(FInfo[Common::ctDelayed]);
  Delayed->addStretch();
  MakeCard(FCards, "crDelayed", "Toolbar\\clock", Delayed);

  auto* Blocked = new QVBoxLayout;
  Blocked->addWidget(FInfo[Common::ctBlocked], 1);
  MakeCard(FCards, "crBlocked", "Toolbar\\block", Blocked);

  auto* Layout = new QHBoxLayout(Content());
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(FTypeGroup);
  Layout->addWidget(FCards, 1);
  setMinimumWidth(520);

  connect(FTypeButtonGroup, &QButtonGroup::idClicked, this, [this](int Type) { FCards->setCurrentIndex(Type); });
  // Puts every control into a known state (regular type, zero limits in unit 0, zero delays) and
  // fills FGiven before translation runs.
  SetValues(TObjectLimit{});
  if (TdmMain* DataModule = TdmMain::Instance()) DataModule->TranslateForm(this);
}

void TfmSetObjectLimit::SetSubject(const QString& Name) {
  setWindowTitle(Name);
  // Each template is translated again and then formatted with Name, so a later call with another
  // name starts from the template, not from the previous text.
  for (int Type = 0; Type < 4; ++Type) FInfo[Type]->setText(FormatText(Translate(FInfoTemplates[Type]), {Name}));
}

void TfmSetObjectLimit::SetCtrlType(int Value) {
  QL_ASSERT(kSetObjectLimitUnit, Value >= Common::ctRegular && Value <= Common::ctBlocked);
  // setChecked emits no clicked signal, so the card is switched here as well.
  FTypeButtons[Value]->setChecked(true);
  FCards->setCurrentIndex(Value);
  FGiven.CtrlType = static_cast<Common::TCtrlType>(Value);
}

Common::TCtrlType TfmSetObjectLimit::GetCtrlType() const {
  // checkedId is -1 when no button is checked, which the assertion reports; the constructor's
  // SetValues checks one first.
  const int Type = FTypeButtonGroup->checkedId();
  QL_ASSERT(kSetObjectLimitUnit, Type >= Common::ctRegular && Type <= Common::ctBlocked);
  return static_cast<Common::TCtrlType>(Type);
}

void TfmSetObjectLimit::ShowLimit(std::int32_t Value, TNumberEdit* Edit, QComboBox* Unit, std::int32_t& Given) {
  // Example in bytes mode: 2,048 gives position 2 in unit 1 (MB/s), and the arrows then stop at
  // 2,097,151.
  const TLimitEntry Entry = FUnits.Show(Value);
  // setCurrentIndex re-limits the arrows through the index-changed handler only when the index
  // actually changes. For that reason AdjustUnitRange is also called directly before the position
  // is shown.
  Unit->setCurrentIndex(Entry.Unit);
  AdjustUnitRange(Edit, Unit);
  Edit->SetPosition(Entry.Position);
  Given = Value;
}

void TfmSetObjectLimit::AdjustUnitRange(TNumberEdit* Edit, const QComboBox* Unit) {
  // Index -1 of an empty box is treated as unit 0. The arrow stop is the smaller of MaxPosition
  // and what the unit can store: KB/s stops at 2,000,000,000, MB/s at 2,097,151 and Mb/s at
  // 17,179,869.
  Edit->SetMax(std::min(TLimitUnits::MaxPosition, FUnits.LargestPosition(std::max(Unit->currentIndex(), 0))));
}

void TfmSetObjectLimit::SetRecvLimit(std::int32_t Value) { ShowLimit(Value, FRecvLimit, FRecvUnit, FGiven.RecvLimit); }
void TfmSetObjectLimit::SetSendLimit(std::int32_t Value) { ShowLimit(Value, FSendLimit, FSendUnit, FGiven.SendLimit); }

void TfmSetObjectLimit::SetRecvDelay(std::int32_t Value) {
  FRecvDelay->SetPosition(Value);
  FGiven.RecvDelay = Value;
}

void TfmSetObjectLimit::SetSendDelay(std::int32_t Value) {
  FSendDelay->SetPosition(Value);
  FGiven.SendDelay = Value;
}

void TfmSetObjectLimit::SetBlockAllowed(bool Allowed) { FTypeButtons[Common::ctBlocked]->setEnabled(Allowed); }

// An unreadable text and a number the unit cannot store both give nothing; callers then use FGiven
// or report the entry.
std::optional<std::int32_t> TfmSetObjectLimit::ReadLimit(const TNumberEdit* Edit, const QComboBox* Unit) const {
  const std::optional<std::int64_t> Position = Edit->Position();
  if (!Position) return std::nullopt;
  return FUnits.Read(*Position, std::max(Unit->currentIndex(), 0));
}

std::optional<std::int32_t> TfmSetObjectLimit::ReadDelay(const TNumberEdit* Edit) {
  const std::optional<std::int64_t> Position = Edit->Position();
  // Signs are already rejected by the parse, so the range checked here is 0..MaxDelay.
  if (!Position || *Position > MaxDelay) return std::nullopt;
  return static_cast<std::int32_t>(*Position);
}

std::int32_t TfmSetObjectLimit::GetRecvLimit() const { return ReadLimit(FRecvLimit, FRecvUnit).value_or(FGiven.RecvLimit); }
std::int32_t TfmSetObjectLimit::GetSendLimit() const { return ReadLimit(FSendLimit, FSendUnit).value_or(FGiven.SendLimit); }
std::int32_t TfmSetObjectLimit::GetRecvDelay() const { return ReadDelay(FRecvDelay).value_or(FGiven.RecvDelay); }
std::int32_t TfmSetObjectLimit::GetSendDelay() const { return ReadDelay(FSendDelay).value_or(FGiven.SendDelay); }

void TfmSetObjectLimit::SetValues(const TObjectLimit& Values) {
  SetCtrlType(Values.CtrlType);
  SetRecvLimit(Values.RecvLimit);
  SetSendLimit(Values.SendLimit);
  SetRecvDelay(Values.RecvDelay);
  SetSendDelay(Values.SendDelay);
}

TObjectLimit TfmSetObjectLimit::Values() const {
  // Reads every card, not only the checked one; the fallback in the getters covers the cards not
  // in use.
  return TObjectLimit{GetCtrlType(), GetRecvLimit(), GetSendLimit(), GetRecvDelay(), GetSendDelay()};
}

void TfmSetObjectLimit::CheckLimit(TNumberEdit* Edit, const QComboBox* Unit, const QString& Caption) {
  const int UnitIndex = std::max(Unit->currentIndex(), 0);
  const std::optional<std::int64_t> Position = Edit->Position();
  const std::optional<std::int32_t> Limit = ReadLimit(Edit, Unit);
  // The first message gives the range of the chosen unit, for example 0 to 2,097,151 for MB/s in
  // bytes mode. The second case arises only in bits mode, where Kb/s positions 1 to 7 divide by 8
  // to 0 KiB. 8 Kb/s is the smallest entry that stores 1.
  if (!Limit)
    RaiseInputError(Edit, FormatText(Translate(QStringLiteral("%s must be a whole number from %d to %d")),
                                     {Caption, QStringLiteral("0"), Range(FUnits.LargestPosition(UnitIndex))}));
  // Below one KiB per second a limit would be stored as 0, which means no limit at all:
  // the opposite of what was asked for.
  if (*Limit == 0 && *Position != 0)
    RaiseInputError(Edit, FormatText(Translate(QStringLiteral("%s must be 0 (no limit) or at least %s")),
                                     {Caption, QStringLiteral("8 ") + Unit->itemText(0)}));
}

void TfmSetObjectLimit::CheckDelay(TNumberEdit* Edit, const QString& Caption) {
  // Uses the same message as a limit, with MaxDelay as the top of the range.
  if (!ReadDelay(Edit))
    RaiseInputError(Edit, FormatText(Translate(QStringLiteral("%s must be a whole number from %d to %d")),
                                     {Caption, QStringLiteral("0"), Range(MaxDelay)}));
}

// A missing limit or delay sends the user back to the radio group, on the chosen item.
void TfmSetObjectLimit::Validate() {
  // Only the card of the checked type is checked; regular and blocked need no values.
  switch (GetCtrlType()) {
  case Common::ctLimited:
    CheckLimit(FRecvLimit, FRecvUnit, Translate(QStringLiteral("Max download speed")));
    CheckLimit(FSendLimit, FSendUnit, Translate(QStringLiteral("Max upload speed")));
    // Two zero limits would mean no restriction at all, so a value is asked for on the Limit speed
    // button.
    if (GetRecvLimit() == 0 && GetSendLimit() == 0)
      RaiseValueNeeded(FTypeButtons[Common::ctLimited], Translate(QStringLiteral("a download or upload limit")));
    break;
  case Common::ctDelayed:
    CheckDelay(FRecvDelay, Translate(QStringLiteral("Download delay, ms")));
    CheckDelay(FSendDelay, Translate(QStringLiteral("Upload delay, ms")));
    if (GetRecvDelay() == 0 && GetSendDelay() == 0)
      RaiseValueNeeded(FTypeButtons[Common::ctDelayed], Translate(QStringLiteral("a download or upload delay")));
    break;
  default:
    break;
  }
}

bool TfmSetObjectLimit::Execute(const QString& Subject, TObjectLimit& Values, bool BlockAllowed, QWidget* Parent) {
  // Blocking is enabled or disabled after the values are set, so a given blocked type stays
  // checked even when its button is disabled.
  TfmSetObjectLimit Dialog(Parent);
  Dialog.SetSubject(Subject);
  Dialog.SetValues(Values);
  Dialog.SetBlockAllowed(BlockAllowed);
  if (Dialog.exec() != QDialog::Accepted) return false;
  Values = Dialog.Values();
  return true;
}

}  // namespace GUI
