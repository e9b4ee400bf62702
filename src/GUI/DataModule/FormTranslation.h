#pragma once

// Scaling and translation of a form and everything on it. TdmMain runs both for every
// form; they are apart from it so tests can drive them on one widget.

#include <QString>

class QWidget;

namespace GUI {

// A form with this dynamic property set to true is never scaled (the floating graph keeps
// the size its user gave it).
inline constexpr char NoScalingProperty[] = "QuillonNoScaling";
// Set on a form once it has been scaled, so it is scaled only once.
inline constexpr char ScaledProperty[] = "QuillonScaled";

// Widens a form by Factor once, if Factor is above 1 and the form allows it. A form other
// than the main window grows about its centre: its width is multiplied and, when Placed
// (it stands where it was put: shown, or moved by the program), it moves left by half
// the growth; otherwise it is only widened and takes its centred place when it is shown
// (a dialog centres itself on its owner as it is shown).
// Children that no layout manages (placed by coordinates) have their left edge and width
// multiplied; spin boxes keep their width; the insides of compound controls (combo boxes,
// spin boxes, item views, tab bars) are left to their owners.
void ScaleForm(QWidget* Form, double Factor, bool IsMainWindow, bool Placed);

// Translates the form and every object on it through the language table:
// - captions (window titles, button, label and group texts, menu titles, action texts),
//   hints (tool tips set by hand) and placeholder texts; accelerator marks are removed
//   and empty texts skipped; buttons that show an action's texts are left to the action;
// - tab texts, the columns of tree and table widgets and of views over a standard item
//   model, the items of list widgets and of combo boxes that the user cannot edit (the
//   selected index is kept), and the "items" and "hints" string-list properties of
//   controls that show a list of captions (the state switch).
// With RememberFirstTexts (the main window) every text is translated from the first,
// English, text seen for it, so switching languages never translates a translation; a
// text that the program changed since the last translation counts as a new English text.
// Message boxes only have their buttons translated: their texts come translated already.
void TranslateWidgetTree(QWidget* Form, bool RememberFirstTexts);

// The key a form text is looked up under: accelerator marks removed, then the text as
// Translate takes it (trimmed; a trailing "..." handled by Translate).
QString FormTextKey(const QString& Text);

}  // namespace GUI
