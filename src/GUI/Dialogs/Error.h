#pragma once

// Unit GUI.Error: the validation failures of the input dialogs. A dialog's check raises
// one of them with the text that completes its message; the dialog base shows "Please
// specify %s" or "Incorrect input: %s" and keeps the dialog open. Before raising, the
// offending control gets the focus (a control on a page that is not shown has its page
// shown first), so the user lands where the input is needed. UI thread only.

#include "Common/Exceptions.h"

#include <QString>

class QWidget;

namespace GUI {

// Something the dialog needs was left out; the text names it ("a download or upload
// limit").
class EValueNeeded : public Common::Exception {
public:
  explicit EValueNeeded(const QString& Text) : Common::Exception(Text.toStdString()), FText(Text) {}
  const QString& Text() const { return FText; }

private:
  QString FText;
};

// What was entered cannot be taken; the text says why ("Passwords do not match").
class EInputError : public Common::Exception {
public:
  explicit EInputError(const QString& Text) : Common::Exception(Text.toStdString()), FText(Text) {}
  const QString& Text() const { return FText; }

private:
  QString FText;
};

// Focus Control, then raise. Control may be null (nothing to focus).
[[noreturn]] void RaiseValueNeeded(QWidget* Control, const QString& Text);
[[noreturn]] void RaiseInputError(QWidget* Control, const QString& Text);
// A required control: a combo box the user cannot type into must be enabled and have a
// selected item; any other control (an edit, an editable combo box) a text that is not
// empty. Otherwise RaiseValueNeeded(Control, Text).
void CheckRequired(QWidget* Control, const QString& Text);

// Gives Control the focus, first showing every page of a stacked widget or tab widget
// that holds it and is not shown.
void FocusControl(QWidget* Control);

}  // namespace GUI
