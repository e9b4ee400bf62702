/*
 * Builds the program's single data module. On construction it loads the built-in language table,
 * picks the language for a locale, and installs itself as an application-wide event filter. Each
 * form other than the main window is then scaled and translated through ScaleForm and
 * TranslateWidgetTree whenever it is shown. The main window is only recorded, and is translated
 * when it calls TranslateForm itself, with its first texts remembered. A fixed table of group and
 * name pairs maps picture names to SVG resources.
 */
#include "GUI/DataModule/DataModule.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QWidget>

#include "GUI/DataModule/FormTranslation.h"
#include "GUI/Lang/Language.h"

namespace GUI {

namespace {

// Set to the most recently constructed module. The destructor clears it only if it still points at
// the object being destroyed.
TdmMain* TheDataModule = nullptr;

struct TImageName {
  const char* Group;
  const char* Name;
};

// A bare name takes the first entry whose name matches, so a name used in two groups would need
// its group given.
constexpr TImageName IMAGES[] = {
    {"Toolbar", "ball"},      {"Toolbar", "speed"},    {"Toolbar", "sum"},      {"Toolbar", "radio"},
    {"Toolbar", "cross"},     {"Toolbar", "info"},     {"Toolbar", "save"},     {"Toolbar", "clock"},
    {"Toolbar", "block"},     {"Toolbar", "bin"},      {"Toolbar", "graph"},    {"Common", "logo"},
    {"Common", "back"},       {"Common", "forward"},   {"TreeView", "pc-on"},   {"TreeView", "pc-off"},
    {"TreeView", "gear"},     {"TreeView", "console"}, {"TreeView", "hourglass"},
};

// For example, {"Toolbar", "ball"} gives ":/Images/Toolbar/ball.svg".
QString ResourcePath(const TImageName& Image) {
  return QStringLiteral(":/Images/%1/%2.svg").arg(QLatin1String(Image.Group), QLatin1String(Image.Name));
}

// Only top-level widgets of these four window types count. Menus, which are top-level while popped
// up, and other types such as popups or tool tips are excluded.
bool IsForm(const QWidget* W) {
  if (!W->isWindow() || qobject_cast<const QMenu*>(W)) return false;
  const Qt::WindowType Type = W->windowType();
  return Type == Qt::Window || Type == Qt::Dialog || Type == Qt::Sheet || Type == Qt::Tool;
}

}  // namespace

QLocale TdmMain::UserLocale() { return TLanguage::UserLocale(); }

TdmMain::TdmMain(const QLocale& Locale, QObject* Parent) : QObject(Parent) {
  Language().LoadBuiltIn();
  Language().ChooseForLocale(Locale);
  // Without a QApplication the filter is not installed, and no form is translated by itself on
  // show.
  if (qApp) qApp->installEventFilter(this);
  TheDataModule = this;
}

TdmMain::~TdmMain() {
  if (TheDataModule == this) TheDataModule = nullptr;
}

TdmMain* TdmMain::Instance() { return TheDataModule; }

void TdmMain::SetMainWindow(QWidget* Window) { FMainWindow = Window; }

void TdmMain::TranslateForm(QWidget* Form) {
  // A form that is already visible, or that the program has moved, counts as placed, so ScaleForm
  // shifts it left to keep its centre.
  if (Form) TranslateForm(Form, Form->isVisible() || Form->testAttribute(Qt::WA_Moved));
}

void TdmMain::TranslateForm(QWidget* Form, bool Placed) {
  const bool IsMain = Form == FMainWindow;
  // Scaling comes before translation. ScaleForm acts once per form through its property, while
  // translation runs on every call.
  ScaleForm(Form, Language().WindowScale(), IsMain, Placed);
  TranslateWidgetTree(Form, IsMain);
}

bool TdmMain::eventFilter(QObject* Watched, QEvent* Event) {
  // The show event reaches a window before the window system maps it and before the
  // window's own handler (where a dialog centres itself on its owner unless the program
  // placed it), so a dialog appears already scaled, centred and in the user's language.
  if (Event->type() == QEvent::Show && Watched->isWidgetType()) {
    auto* W = static_cast<QWidget*>(Watched);
    // Only WA_Moved counts as placed here, so a dialog the program did not move is only widened
    // and then centres itself.
    if (W != FMainWindow && IsForm(W)) TranslateForm(W, W->testAttribute(Qt::WA_Moved));
  }
  return QObject::eventFilter(Watched, Event);
}

QIcon TdmMain::Image(const QString& Name) {
  QString Group;
  QString Short = Name;
  // Either slash splits the name, and the last one wins: "A\B/c" gives group "A\B" and short name
  // "c".
  const qsizetype Split = Name.lastIndexOf(QRegularExpression(QStringLiteral("[\\\\/]")));
  if (Split >= 0) {
    Group = Name.left(Split);
    Short = Name.mid(Split + 1);
  }
  for (const TImageName& Image : IMAGES) {
    if (Short != QLatin1String(Image.Name)) continue;
    // An empty group matches any group, so "ball" finds the Toolbar entry, while "Common\ball"
    // gives a null icon.
    if (!Group.isEmpty() && Group != QLatin1String(Image.Group)) continue;
    return QIcon(ResourcePath(Image));
  }
  return QIcon();
}

QStringList TdmMain::ImageNames() {
  QStringList Names;
  for (const TImageName& Image : IMAGES)
    Names.append(QStringLiteral("%1\\%2").arg(QLatin1String(Image.Group), QLatin1String(Image.Name)));
  return Names;
}

}  // namespace GUI
