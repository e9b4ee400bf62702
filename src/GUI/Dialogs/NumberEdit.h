#pragma once

// An edit with up and down arrows for a whole number, the console's counterpart of an
// edit with an up-down control: the arrows step the number within 0..Max, and the user
// may type anything, so that a dialog can tell them what is wrong with "abc" or "-5"
// when they press OK instead of silently refusing the keys. UI thread only.

#include <QAbstractSpinBox>

#include <cstdint>
#include <optional>

namespace GUI {

class TNumberEdit : public QAbstractSpinBox {
  Q_OBJECT
public:
  TNumberEdit(std::int64_t Max, int Step, QWidget* Parent = nullptr);

  void SetPosition(std::int64_t Value);
  // The number typed, blanks around it ignored; nothing for a text that is not a whole
  // number of decimal digits (a sign, letters, a fraction, empty).
  std::optional<std::int64_t> Position() const;
  void SetText(const QString& Text);

  std::int64_t Max() const { return FMax; }
  void SetMax(std::int64_t Max) { FMax = Max; }

  // The number in Text, as Position reads it.
  static std::optional<std::int64_t> ParseWholeNumber(const QString& Text);

  void stepBy(int Steps) override;

protected:
  QValidator::State validate(QString& Input, int& Pos) const override;
  StepEnabled stepEnabled() const override;

private:
  std::int64_t FMax;
  int FStep;
};

}  // namespace GUI
