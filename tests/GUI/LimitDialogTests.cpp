// The limit and device-settings dialogs: the limit units' conversion both ways as a table
// (the examples the dialog must honour among them), the dialogs' controls, the checks on
// OK that keep a dialog open with its message, and the Execute calls the main window uses.
// Message boxes are real: a timer answers them and records their texts.

#include "Common/Exceptions.h"
#include "GUI/Dialogs/DeviceSettings.h"
#include "GUI/Dialogs/Error.h"
#include "GUI/Dialogs/LimitUnits.h"
#include "GUI/Dialogs/NumberEdit.h"
#include "GUI/Dialogs/SetObjectLimit.h"
#include "GUI/Lang/Language.h"
#include "GUITestApp.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace GUI;
using Common::rvBits;
using Common::rvBytes;

namespace GUI {
// Readable values in failure messages.
inline void PrintTo(const TObjectLimit& L, std::ostream* Out) {
  *Out << "{type " << int(L.CtrlType) << ", limits " << L.RecvLimit << "/" << L.SendLimit << ", delays " << L.RecvDelay
       << "/" << L.SendDelay << "}";
}
// gtest finds PrintTo by argument-dependent lookup, so both overloads sit in namespace GUI next to
// the types they print.
inline void PrintTo(const TDeviceSettingsValues& V, std::ostream* Out) {
  *Out << "{password \"" << V.Password.toStdString() << "\", filtered " << V.Filtered << ", month " << V.MonthStarts << "}";
}
}  // namespace GUI

namespace {

// Answers every message box that opens while it lives: records the text, presses OK.
class TMessageCatcher {
public:
  // Starts polling at once, so a box opened by the very next call is answered.
  TMessageCatcher() { Poll(); }
  // Pending timers hold their own share of FAlive. Once the catcher is gone they read false and
  // stop without touching this.
  ~TMessageCatcher() { *FAlive = false; }
  TMessageCatcher(const TMessageCatcher&) = delete;
  TMessageCatcher& operator=(const TMessageCatcher&) = delete;

  // Texts of the answered boxes, in the order they opened.
  QStringList Texts;

private:
  // Runs every 5 ms while an event loop turns, such as a message box's own modal loop or
  // QTest::qWait. A box found active gets its text recorded and its OK pressed, which ends that
  // loop.
  void Poll() {
    if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      Texts.append(Box->text());
      Box->button(QMessageBox::Ok)->click();
    }
    // Timers outliving the catcher see the flag and stop.
    QTimer::singleShot(5, [this, Alive = FAlive] {
      if (*Alive) Poll();
    });
  }

  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// Presses OK of a shown dialog and lets a message box, if one opens, be answered.
QStringList PressOk(TfmBaseDialogInput& Dialog) {
  TMessageCatcher Catcher;
  // The click runs the dialog's OK check. When that check opens a message box, the catcher answers
  // it from inside the box's loop.
  Dialog.Buttons()->OkButton()->click();
  // Lets queued timers and events run while the catcher still lives, so a box that opens a little
  // late is answered too.
  QTest::qWait(20);
  return Catcher.Texts;
}

class DialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    GUITest::App();
    // Every dialog test needs the application object. An empty table makes Translate return each
    // text trimmed, so the expected texts are English whatever another test left in Language().
    Language().LoadFromText({});
  }
};

// ---- limit units -------------------------------------------------------------------

TEST(LimitUnitsTest, ShowingALimit) {
  // In bytes the limit is in KiB/s and moves to MB/s when it is a nonzero multiple of 1024: 2048
  // gives 2 MB/s, 1025 stays. In bits it is shown as limit × 8 Kb/s and moves to Mb/s when that is
  // a multiple of 1000: 125 gives 1000 Kb/s, so 1 Mb/s, while 256 gives 2048 Kb/s and stays.
  // Negative limits show as 0.
  struct TCase {
    Common::TRateValue Mode;
    std::int32_t Limit;
    // Position is 64-bit because the largest limit in bits, 2147483647 × 8 = 17179869176 Kb/s,
    // does not fit in 32 bits.
    TLimitEntry Shown;
  } const Cases[] = {
      {rvBytes, 2048, {2, 1}},       // 2 MB/s
      {rvBytes, 1500, {1500, 0}},    // stays KB/s
      {rvBytes, 1024, {1, 1}},       // a stored 1,024 opens as 1 MB/s
      {rvBytes, 1025, {1025, 0}},    // 1,025 stays in KB/s
      {rvBytes, 1048576, {1024, 1}}, // 1 GB/s: the second unit is the largest
      {rvBytes, 512, {512, 0}},
      {rvBytes, 0, {0, 0}},
      {rvBytes, -3, {0, 0}},
      {rvBits, 256, {2048, 0}},      // 256 KiB/s = 2,048 Kb/s
      {rvBits, 125, {1, 1}},         // 125 KiB/s = 1 Mb/s
      {rvBits, 250, {2, 1}},
      {rvBits, 1, {8, 0}},
      {rvBits, 0, {0, 0}},
      {rvBits, 2147483647, {17179869176, 0}},
  };
  for (const TCase& C : Cases) {
    const TLimitUnits Units(C.Mode);
    EXPECT_EQ(Units.Show(C.Limit), C.Shown) << C.Mode << " " << C.Limit;
  }
}

// Read reverses Show. In bytes it multiplies by 1024 per unit: 2097151 MB/s gives 2147482624. In
// bits it takes position × 1000 per unit in Kb/s, divided by 8 and rounded down: 1 Mb/s gives 125.
// A negative result or one above 2147483647 gives nullopt, e.g. 2097152 MB/s → 2147483648.
TEST(LimitUnitsTest, ReadingALimit) {
  struct TCase {
    Common::TRateValue Mode;
    std::int64_t Position;
    int Unit;
    std::optional<std::int32_t> Limit;
  } const Cases[] = {
      {rvBytes, 1, 1, 1024},
      {rvBytes, 1500, 0, 1500},
      {rvBytes, 2097151, 1, 2147482624},
      {rvBytes, 2097152, 1, std::nullopt}, // past the 32-bit limit the service stores
      {rvBytes, 2147483647, 0, 2147483647},
      {rvBytes, 2147483648, 0, std::nullopt},
      {rvBytes, -1, 0, std::nullopt},
      {rvBits, 1, 1, 125},                  // entering 1 Mb/s sends 125
      {rvBits, 7, 0, 0},                    // 7 Kb/s is below 1 KiB/s: whole KiB round down to 0
      {rvBits, 8, 0, 1},
      {rvBits, 2048, 0, 256},
      {rvBits, 17179869, 1, 2147483625},
      {rvBits, 17179870, 1, std::nullopt},
      {rvBits, 17179869183, 0, 2147483647},
  };
  for (const TCase& C : Cases) {
    const TLimitUnits Units(C.Mode);
    EXPECT_EQ(Units.Read(C.Position, C.Unit), C.Limit) << C.Mode << " " << C.Position << " unit " << C.Unit;
  }
  // LargestPosition is the largest entry per unit that Read still accepts. That is 2147483647 /
  // 1024 = 2097151 in MB/s and 2147483647 × 8 + 7 = 17179869183 in Kb/s, where the +7 rounds down
  // to the maximum. In Mb/s it is 17179869.
  EXPECT_EQ(TLimitUnits(rvBytes).LargestPosition(0), 2147483647);
  EXPECT_EQ(TLimitUnits(rvBytes).LargestPosition(1), 2097151);
  EXPECT_EQ(TLimitUnits(rvBits).LargestPosition(0), 17179869183);
  EXPECT_EQ(TLimitUnits(rvBits).LargestPosition(1), 17179869);
}

// Show followed by Read must give back the stored limit. In bits this holds because Show
// multiplies by 8 before Read divides, so the rounding down loses nothing.
TEST(LimitUnitsTest, EveryStoredLimitReadsBackAsShown) {
  for (const Common::TRateValue Mode : {rvBytes, rvBits}) {
    const TLimitUnits Units(Mode);
    for (std::int64_t Limit : {0ll, 1ll, 7ll, 124ll, 125ll, 1000ll, 1023ll, 1024ll, 1025ll, 2048ll, 3000ll, 1048576ll,
                               123456789ll, 2147483647ll}) {
      const TLimitEntry Entry = Units.Show(static_cast<std::int32_t>(Limit));
      EXPECT_EQ(Units.Read(Entry.Position, Entry.Unit), Limit) << Mode << " " << Limit;
    }
  }
}

TEST_F(DialogTest, UnitTextsFollowTheRateSetting) {
  // Bytes use a capital B and bits a lowercase b.
  EXPECT_EQ(TLimitUnits(rvBytes).UnitTexts(), QStringList({"KB/s", "MB/s"}));
  EXPECT_EQ(TLimitUnits(rvBits).UnitTexts(), QStringList({"Kb/s", "Mb/s"}));
}

// ---- the error helpers --------------------------------------------------------------

TEST_F(DialogTest, RequiredControlsAndFocusOnHiddenPages) {
  // Controls are placed on both tabs of a shown tab widget. CheckRequired throws EValueNeeded for
  // an empty edit, for a combo box with no item chosen or that is disabled, and for an editable
  // combo box with no text. It also brings the failing control's tab to the front.
  QTabWidget Tabs;
  auto* First = new QWidget;
  auto* Second = new QWidget;
  Tabs.addTab(First, QStringLiteral("one"));
  Tabs.addTab(Second, QStringLiteral("two"));
  auto* Edit = new QLineEdit(Second);
  auto* List = new QComboBox(Second);
  List->addItems({QStringLiteral("a"), QStringLiteral("b")});
  auto* Editable = new QComboBox(First);
  Editable->setEditable(true);
  Tabs.show();
  // Starting on the first tab means each later switch proves that CheckRequired moved the page.
  ASSERT_EQ(Tabs.currentIndex(), 0);

  // An empty edit on the hidden page: its page comes to the front.
  EXPECT_THROW(CheckRequired(Edit, QStringLiteral("a name")), EValueNeeded);
  EXPECT_EQ(Tabs.currentIndex(), 1);
  Edit->setText(QStringLiteral("x"));
  EXPECT_NO_THROW(CheckRequired(Edit, QStringLiteral("a name")));

  List->setCurrentIndex(-1);
  EXPECT_THROW(CheckRequired(List, QStringLiteral("a day")), EValueNeeded);
  List->setCurrentIndex(1);
  EXPECT_NO_THROW(CheckRequired(List, QStringLiteral("a day")));
  List->setEnabled(false);
  // A disabled list counts as not filled, even with an item chosen.
  EXPECT_THROW(CheckRequired(List, QStringLiteral("a day")), EValueNeeded);

  EXPECT_THROW(CheckRequired(Editable, QStringLiteral("a host")), EValueNeeded);
  EXPECT_EQ(Tabs.currentIndex(), 0);
  Editable->setEditText(QStringLiteral("pc"));
  EXPECT_NO_THROW(CheckRequired(Editable, QStringLiteral("a host")));

  // RaiseInputError throws EInputError carrying the given text and, like CheckRequired, brings the
  // control's page to the front.
  try {
    RaiseInputError(Edit, QStringLiteral("why"));
  } catch (const EInputError& E) {
    EXPECT_EQ(E.Text(), QStringLiteral("why"));
    EXPECT_EQ(Tabs.currentIndex(), 1);
  }
}

// ---- the limit dialog ---------------------------------------------------------------

TEST_F(DialogTest, LimitDialogShowsTheValuesItIsGiven) {
  // SetValues takes the control type, then the download and upload limits, then the download and
  // upload delays. The subject becomes the title and appears in the info texts. 1024 opens as 1
  // MB/s while 1025 stays in KB/s, yet Values() returns exactly what was given.
  TfmSetObjectLimit Dialog(rvBytes);
  Dialog.SetSubject(QStringLiteral("Firefox"));
  Dialog.SetValues({Common::ctLimited, 1024, 1025, 30, 40});
  EXPECT_EQ(Dialog.windowTitle(), QStringLiteral("Firefox"));
  EXPECT_EQ(Dialog.InfoLabel(Common::ctRegular)->text(), QStringLiteral("Firefox will not be restricted in any way."));
  EXPECT_EQ(Dialog.InfoLabel(Common::ctLimited)->text(), QStringLiteral("Enter a zero for unlimited speed."));
  EXPECT_EQ(Dialog.InfoLabel(Common::ctBlocked)->text(), QStringLiteral("Firefox will not be able to access the Internet."));
  EXPECT_TRUE(Dialog.CtrlTypeButton(Common::ctLimited)->isChecked());
  // The card index equals the control type's value, so the two are compared directly.
  EXPECT_EQ(Dialog.Cards()->currentIndex(), Common::ctLimited);
  EXPECT_EQ(Dialog.RecvLimitEdit()->text(), QStringLiteral("1"));
  EXPECT_EQ(Dialog.RecvUnitBox()->currentText(), QStringLiteral("MB/s"));
  EXPECT_EQ(Dialog.SendLimitEdit()->text(), QStringLiteral("1025"));
  EXPECT_EQ(Dialog.SendUnitBox()->currentText(), QStringLiteral("KB/s"));
  EXPECT_EQ(Dialog.RecvDelayEdit()->text(), QStringLiteral("30"));
  EXPECT_EQ(Dialog.Values(), (TObjectLimit{Common::ctLimited, 1024, 1025, 30, 40}));

  // A click on a radio item shows its card.
  Dialog.show();
  // Clicking a type's radio button switches both the card and GetCtrlType.
  QTest::mouseClick(Dialog.CtrlTypeButton(Common::ctDelayed), Qt::LeftButton);
  EXPECT_EQ(Dialog.Cards()->currentIndex(), Common::ctDelayed);
  EXPECT_EQ(Dialog.GetCtrlType(), Common::ctDelayed);
  // Values outside the control types, here 4 and -1, raise EAssertionFailed.
  EXPECT_THROW(Dialog.SetCtrlType(4), Common::EAssertionFailed);
  EXPECT_THROW(Dialog.SetCtrlType(-1), Common::EAssertionFailed);

  // SetBlockAllowed(false) disables the blocking choice.
  Dialog.SetBlockAllowed(false);
  EXPECT_FALSE(Dialog.CtrlTypeButton(Common::ctBlocked)->isEnabled());
}

// 256 KiB/s opens as 2048 Kb/s in unit 0 and 125 as 1 Mb/s in unit 1. Entering 3 Mb/s gives 3 ×
// 1000 / 8 = 375.
TEST_F(DialogTest, LimitDialogInBitsShowsAndStoresBits) {
  TfmSetObjectLimit Dialog(rvBits);
  EXPECT_EQ(Dialog.RecvUnitBox()->itemText(0), QStringLiteral("Kb/s"));
  Dialog.SetValues({Common::ctLimited, 256, 125, 0, 0});
  EXPECT_EQ(Dialog.RecvLimitEdit()->text(), QStringLiteral("2048"));
  EXPECT_EQ(Dialog.RecvUnitBox()->currentIndex(), 0);
  EXPECT_EQ(Dialog.SendLimitEdit()->text(), QStringLiteral("1"));
  EXPECT_EQ(Dialog.SendUnitBox()->currentIndex(), 1);
  Dialog.RecvLimitEdit()->SetText(QStringLiteral("3"));
  Dialog.RecvUnitBox()->setCurrentIndex(1);
  EXPECT_EQ(Dialog.GetRecvLimit(), 375);
}

// One OK attempt. Type picks the card, Recv and Send fill its two entries, and RecvUnit is the
// unit index for the limit under test. Result is compared only when Message is empty.
struct TLimitCase {
  const char* What;
  Common::TRateValue Mode;
  Common::TCtrlType Type;
  QString Recv, Send; // the entries of the card in use (limits or delays)
  int RecvUnit = 0;
  QString Message;    // empty: accepted
  TObjectLimit Result{};
};

// Every case starts from Given, a regular entry with both cards filled, so accepted results show
// that the other card's values are kept. Each message names the first bad entry with its unit's
// range: 2147483647 in KB/s, 2097151 in MB/s. In bits, 7 Kb/s would read as 0, which means no
// limit, so it is refused.
TEST_F(DialogTest, OkChecksTheCardInUseAndStaysOpenWithItsMessage) {
  const TObjectLimit Given{Common::ctRegular, 300, 400, 50, 60};
  const TLimitCase Cases[] = {
      {"letters", rvBytes, Common::ctLimited, "abc", "0", 0,
       "Incorrect input: Max download speed must be a whole number from 0 to 2147483647"},
      {"negative", rvBytes, Common::ctLimited, "100", "-5", 0,
       "Incorrect input: Max upload speed must be a whole number from 0 to 2147483647"},
      {"fraction", rvBytes, Common::ctLimited, "1.5", "0", 1,
       "Incorrect input: Max download speed must be a whole number from 0 to 2097151"},
      {"too large in MB/s", rvBytes, Common::ctLimited, "3000000", "0", 1,
       "Incorrect input: Max download speed must be a whole number from 0 to 2097151"},
      {"empty", rvBytes, Common::ctLimited, "", "10", 0,
       "Incorrect input: Max download speed must be a whole number from 0 to 2147483647"},
      {"both limits zero", rvBytes, Common::ctLimited, "0", "0", 0, "Please specify a download or upload limit"},
      {"below 1 KiB/s in bits", rvBits, Common::ctLimited, "7", "0", 0,
       "Incorrect input: Max download speed must be 0 (no limit) or at least 8 Kb/s"},
      {"delay above 1000", rvBytes, Common::ctDelayed, "1001", "0", 0,
       "Incorrect input: Download delay, ms must be a whole number from 0 to 1000"},
      {"delay letters", rvBytes, Common::ctDelayed, "10", "x", 0,
       "Incorrect input: Upload delay, ms must be a whole number from 0 to 1000"},
      {"both delays zero", rvBytes, Common::ctDelayed, "0", " 0 ", 0, "Please specify a download or upload delay"},
      // Accepted: one direction only, 1 Mb/s, a delay, and the other card's values kept.
      {"download only", rvBytes, Common::ctLimited, "100", "0", 0, "", {Common::ctLimited, 100, 0, 50, 60}},
      {"MB/s", rvBytes, Common::ctLimited, "0", "2", 1, "", {Common::ctLimited, 0, 2048, 50, 60}},
      {"1 Mb/s", rvBits, Common::ctLimited, "1", "0", 1, "", {Common::ctLimited, 125, 0, 50, 60}},
      {"8 Kb/s", rvBits, Common::ctLimited, "8", "0", 0, "", {Common::ctLimited, 1, 0, 50, 60}},
      {"upload delay", rvBytes, Common::ctDelayed, " 0", "1000", 0, "", {Common::ctDelayed, 300, 400, 0, 1000}},
  };
  for (const TLimitCase& C : Cases) {
    TfmSetObjectLimit Dialog(C.Mode);
    Dialog.SetValues(Given);
    Dialog.show();
    // Choosing the type also selects the card whose entries are checked on OK.
    QTest::mouseClick(Dialog.CtrlTypeButton(C.Type), Qt::LeftButton);
    const bool Limits = C.Type == Common::ctLimited;
    (Limits ? Dialog.RecvLimitEdit() : Dialog.RecvDelayEdit())->SetText(C.Recv);
    (Limits ? Dialog.SendLimitEdit() : Dialog.SendDelayEdit())->SetText(C.Send);
    if (Limits) {
      // The unit applies to the entry under test: the download's, or the upload's when
      // the download is 0.
      (C.Recv == "0" ? Dialog.SendUnitBox() : Dialog.RecvUnitBox())->setCurrentIndex(C.RecvUnit);
    }
    const QStringList Messages = PressOk(Dialog);
    if (C.Message.isEmpty()) {
      EXPECT_TRUE(Messages.isEmpty()) << C.What << ": " << Messages.join(" | ").toStdString();
      EXPECT_EQ(Dialog.result(), QDialog::Accepted) << C.What;
      EXPECT_EQ(Dialog.Values(), C.Result) << C.What;
    } else {
      // Messages holds the texts of every box OK opened; a refusal must show exactly one.
      EXPECT_EQ(Messages, QStringList{C.Message}) << C.What;
      // After a refusal the dialog stays shown and its result is not Accepted.
      EXPECT_TRUE(Dialog.isVisible()) << C.What;
      EXPECT_NE(Dialog.result(), QDialog::Accepted) << C.What;
    }
  }
}

// The window's focus child: where the focus returns when the message box closes.
TEST_F(DialogTest, TheMessageLeavesTheFocusWhereTheInputIsNeeded) {
  TfmSetObjectLimit Dialog(rvBytes);
  Dialog.SetValues({Common::ctLimited, 0, 0, 0, 0});
  Dialog.show();
  Dialog.activateWindow();
  // Waiting for activation makes the focus checks run as they would for a user.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Dialog));
  Dialog.SendLimitEdit()->SetText(QStringLiteral("x"));
  // A bad upload entry leaves the focus in that entry.
  EXPECT_EQ(PressOk(Dialog).size(), 1);
  EXPECT_EQ(Dialog.focusWidget(), Dialog.SendLimitEdit());
  Dialog.SendLimitEdit()->SetText(QStringLiteral("0"));
  EXPECT_EQ(PressOk(Dialog), QStringList{"Please specify a download or upload limit"});
  // With both limits zero no single entry is wrong, so the focus goes to the Limited radio button.
  EXPECT_EQ(Dialog.focusWidget(), Dialog.CtrlTypeButton(Common::ctLimited));

  TfmDeviceSettings Settings;
  Settings.show();
  Settings.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Settings));
  Settings.PasswordEdit()->setText(QStringLiteral("a"));
  // A password without its confirmation counts as a mismatch, and the focus goes to the
  // confirmation entry.
  EXPECT_EQ(PressOk(Settings), QStringList{"Incorrect input: Passwords do not match"});
  EXPECT_EQ(Settings.focusWidget(), Settings.ConfirmEdit());
}

TEST_F(DialogTest, EntriesOfACardNotInUseAreNotCheckedAndKeepTheirValues) {
  TfmSetObjectLimit Dialog(rvBytes);
  Dialog.SetValues({Common::ctLimited, 300, 400, 50, 60});
  Dialog.show();
  // Bad text on the limits card and on the delays card is ignored once Blocked is chosen. Values()
  // still returns the numbers set before.
  Dialog.RecvLimitEdit()->SetText(QStringLiteral("abc"));
  Dialog.SendDelayEdit()->SetText(QStringLiteral("-1"));
  QTest::mouseClick(Dialog.CtrlTypeButton(Common::ctBlocked), Qt::LeftButton);
  EXPECT_TRUE(PressOk(Dialog).isEmpty());
  EXPECT_EQ(Dialog.Values(), (TObjectLimit{Common::ctBlocked, 300, 400, 50, 60}));
}

TEST_F(DialogTest, ArrowsStepWithinTheRange) {
  // From text that is not a number, one step up gives 100 and five steps down stop at 0. Near the
  // top, 1999999950 steps up to 2000000000, and a delay of 995 steps up to 1000.
  TNumberEdit Limit(TLimitUnits::MaxPosition, TLimitUnits::Step);
  Limit.SetText(QStringLiteral("abc"));
  Limit.stepBy(1);
  EXPECT_EQ(Limit.text(), QStringLiteral("100"));
  Limit.stepBy(-5);
  EXPECT_EQ(Limit.text(), QStringLiteral("0"));
  Limit.SetPosition(1999999950);
  Limit.stepBy(1);
  EXPECT_EQ(Limit.text(), QStringLiteral("2000000000"));
  TNumberEdit Delay(TfmSetObjectLimit::MaxDelay, TfmSetObjectLimit::DelayStep);
  Delay.SetPosition(995);
  Delay.stepBy(1);
  EXPECT_EQ(Delay.Position(), 1000);
  // ParseWholeNumber accepts digits only, with blanks around them. Signs, exponents, inner blanks,
  // hex, decimal points, the empty string and the 20-digit number all give nullopt.
  EXPECT_EQ(TNumberEdit::ParseWholeNumber(QStringLiteral(" 42 ")), 42);
  for (const char* Bad : {"", "+1", "-1", "1e3", "1 000", "0x10", "4.0", "12345678901234567890"})
    EXPECT_EQ(TNumberEdit::ParseWholeNumber(QString::fromLatin1(Bad)), std::nullopt) << Bad;
}

// Runs Act on the modal dialog of type T once it is shown.
template <class T>
void WhenShown(const std::function<void(T&)>& Act) {
  // The timer is set before the modal Execute starts, so it fires inside the dialog's own loop. It
  // waits up to 200 × 5 ms for an active modal T and runs Act on it, or records a failure. Act is
  // copied into the lambda because the caller's std::function is gone by then.
  QTimer::singleShot(10, [Act] {
    for (int I = 0; I < 200; ++I) {
      if (auto* Dialog = qobject_cast<T*>(QApplication::activeModalWidget())) return Act(*Dialog);
      QTest::qWait(5);
    }
    ADD_FAILURE() << "no dialog was shown";
  });
}

TEST_F(DialogTest, LimitExecuteWritesBackOnlyOnOk) {
  TObjectLimit Values{Common::ctRegular, 1024, 0, 0, 0};
  // Execute's third argument false disables blocking. On OK the dialog's values replace Values:
  // Limited, with the 64 KB/s upload and the download of 1024 kept.
  WhenShown<TfmSetObjectLimit>([](TfmSetObjectLimit& Dialog) {
    EXPECT_EQ(Dialog.windowTitle(), QStringLiteral("curl, wget"));
    EXPECT_FALSE(Dialog.CtrlTypeButton(Common::ctBlocked)->isEnabled());
    Dialog.CtrlTypeButton(Common::ctLimited)->click();
    Dialog.SendLimitEdit()->SetText(QStringLiteral("64"));
    Dialog.Buttons()->OkButton()->click();
  });
  EXPECT_TRUE(TfmSetObjectLimit::Execute(QStringLiteral("curl, wget"), Values, false));
  EXPECT_EQ(Values, (TObjectLimit{Common::ctLimited, 1024, 64, 0, 0}));

  WhenShown<TfmSetObjectLimit>([](TfmSetObjectLimit& Dialog) {
    Dialog.CtrlTypeButton(Common::ctBlocked)->click();
    Dialog.Buttons()->CancelButton()->click();
  });
  // Cancel returns false and leaves Values as they were, though blocking was chosen in the dialog.
  EXPECT_FALSE(TfmSetObjectLimit::Execute(QStringLiteral("curl"), Values, true));
  EXPECT_EQ(Values, (TObjectLimit{Common::ctLimited, 1024, 64, 0, 0}));
}

// ---- the device settings dialog -----------------------------------------------------

TEST_F(DialogTest, DeviceSettingsShowsAndReadsTheValues) {
  // The title is the subject plus " Settings". SetValues takes the password, the filtered flag and
  // the month's first day. The password fills both entries, false checks InternetAndLanButton, and
  // the month box has 31 entries.
  TfmDeviceSettings Dialog;
  Dialog.SetSubject(QStringLiteral("PC1, PC2"));
  EXPECT_EQ(Dialog.windowTitle(), QStringLiteral("PC1, PC2 Settings"));
  Dialog.SetValues({QStringLiteral("s3cret"), false, 15});
  EXPECT_EQ(Dialog.PasswordEdit()->text(), QStringLiteral("s3cret"));
  EXPECT_EQ(Dialog.ConfirmEdit()->text(), QStringLiteral("s3cret"));
  EXPECT_EQ(Dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Dialog.ConfirmEdit()->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(Dialog.InternetAndLanButton()->isChecked());
  EXPECT_EQ(Dialog.MonthBox()->count(), 31);
  EXPECT_EQ(Dialog.MonthBox()->currentText(), QStringLiteral("15"));
  EXPECT_EQ(Dialog.Values(), (TDeviceSettingsValues{QStringLiteral("s3cret"), false, 15}));
}

TEST_F(DialogTest, DeviceSettingsChecksOnOk) {
  struct TCase {
    const char* What;
    QString Password1, Password2;
    int MonthStarts;
    QString Message;
  } const Cases[] = {
      {"different passwords", "one", "two", 1, "Incorrect input: Passwords do not match"},
      {"confirmation left empty", "one", "", 1, "Incorrect input: Passwords do not match"},
      {"month start 0", "", "", 0, "Please specify the first day of the month"},
      {"month start 32", "pw", "pw", 32, "Please specify the first day of the month"},
      {"no password", "", "", 31, ""},
      {"same password", "pw", "pw", 1, ""},
  };
  // Each case sets its passwords and first day, then presses OK. A refusal shows one message and
  // keeps the dialog open; an accepted case returns the entered values. 0 and 32 are not days in
  // the box, so the day is asked for.
  for (const TCase& C : Cases) {
    TfmDeviceSettings Dialog;
    Dialog.SetValues({QString(), true, C.MonthStarts});
    Dialog.show();
    Dialog.PasswordEdit()->setText(C.Password1);
    Dialog.ConfirmEdit()->setText(C.Password2);
    const QStringList Messages = PressOk(Dialog);
    if (C.Message.isEmpty()) {
      EXPECT_TRUE(Messages.isEmpty()) << C.What;
      EXPECT_EQ(Dialog.result(), QDialog::Accepted) << C.What;
      EXPECT_EQ(Dialog.Values(), (TDeviceSettingsValues{C.Password1, true, C.MonthStarts})) << C.What;
    } else {
      EXPECT_EQ(Messages, QStringList{C.Message}) << C.What;
      EXPECT_TRUE(Dialog.isVisible()) << C.What;
    }
  }
}

TEST_F(DialogTest, DeviceSettingsExecuteChangesNothingUntilOkSucceeds) {
  // 32 is not a day in the month box, so OK cannot succeed until a day is chosen.
  TDeviceSettingsValues Values{QStringLiteral("old"), true, 32};
  QStringList Seen;
  WhenShown<TfmDeviceSettings>([&Seen](TfmDeviceSettings& Dialog) {
    // A month start the service should never have sent: OK asks for a day and the
    // dialog stays; Cancel then leaves everything as it was.
    Seen = PressOk(Dialog);
    Dialog.InternetAndLanButton()->click();
    Dialog.Buttons()->CancelButton()->click();
  });
  // After the refusal, Cancel ends the dialog: Execute returns false, and Values, including the
  // filtered flag clicked in the dialog, stay unchanged.
  EXPECT_FALSE(TfmDeviceSettings::Execute(QStringLiteral("PC1"), Values));
  EXPECT_EQ(Seen, QStringList{"Please specify the first day of the month"});
  EXPECT_EQ(Values, (TDeviceSettingsValues{QStringLiteral("old"), true, 32}));

  WhenShown<TfmDeviceSettings>([](TfmDeviceSettings& Dialog) {
    // Index 9 is day 10, and clicking InternetAndLanButton turns filtered to false.
    Dialog.MonthBox()->setCurrentIndex(9);
    Dialog.PasswordEdit()->setText(QStringLiteral("new"));
    Dialog.ConfirmEdit()->setText(QStringLiteral("new"));
    Dialog.InternetAndLanButton()->click();
    Dialog.Buttons()->OkButton()->click();
  });
  EXPECT_TRUE(TfmDeviceSettings::Execute(QStringLiteral("PC1"), Values));
  EXPECT_EQ(Values, (TDeviceSettingsValues{QStringLiteral("new"), false, 10}));
}

}  // namespace
