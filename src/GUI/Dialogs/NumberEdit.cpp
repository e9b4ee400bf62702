/*
 * A spin box that never refuses a key. validate accepts any text, and Position parses the text
 * only when asked. stepBy starts from the parsed number, or 0, and moves by Step within 0..Max.
 * SetMax changes only where the arrows stop; text already typed stays as it is.
 */
#include "GUI/Dialogs/NumberEdit.h"

#include <QLineEdit>

#include <algorithm>

namespace GUI {

namespace {

// More digits than this cannot be a limit or a delay, and would overflow.
constexpr int MAX_DIGITS = 18;

}  // namespace

TNumberEdit::TNumberEdit(std::int64_t Max, int Step, QWidget* Parent) : QAbstractSpinBox(Parent), FMax(Max), FStep(Step) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setAccelerated(true);
  SetPosition(0);
}

std::optional<std::int64_t> TNumberEdit::ParseWholeNumber(const QString& Text) {
  const QString Trimmed = Text.trimmed();
  // Eighteen digits reach at most 999,999,999,999,999,999, which is below the int64 maximum, so
  // the loop below cannot overflow. Leading zeros pass: "007" gives 7.
  if (Trimmed.isEmpty() || Trimmed.size() > MAX_DIGITS) return std::nullopt;
  std::int64_t Value = 0;
  for (const QChar C : Trimmed) {
    if (C < QLatin1Char('0') || C > QLatin1Char('9')) return std::nullopt;
    Value = Value * 10 + (C.unicode() - '0');
  }
  return Value;
}

void TNumberEdit::SetPosition(std::int64_t Value) { SetText(QString::number(Value)); }

void TNumberEdit::SetText(const QString& Text) { lineEdit()->setText(Text); }

std::optional<std::int64_t> TNumberEdit::Position() const { return ParseWholeNumber(text()); }

void TNumberEdit::stepBy(int Steps) {
  // From what is typed, or from 0 when it is not a number; never outside 0..Max.
  const std::int64_t From = std::clamp<std::int64_t>(Position().value_or(0), 0, FMax);
  // With Max 1000 and Step 10, "995" stepped up gives 1000, not 1005, and "abc" stepped down gives
  // 0.
  SetPosition(std::clamp<std::int64_t>(From + static_cast<std::int64_t>(Steps) * FStep, 0, FMax));
  lineEdit()->selectAll();
}

QValidator::State TNumberEdit::validate(QString&, int&) const { return QValidator::Acceptable; }

QAbstractSpinBox::StepEnabled TNumberEdit::stepEnabled() const {
  const std::optional<std::int64_t> Value = Position();
  // An unreadable text leaves both arrows on, so stepping replaces it with a number.
  if (!Value) return StepUpEnabled | StepDownEnabled;
  StepEnabled Enabled = StepNone;
  if (*Value < FMax) Enabled |= StepUpEnabled;
  if (*Value > 0) Enabled |= StepDownEnabled;
  return Enabled;
}

}  // namespace GUI
