/*
 * Widens a form once and translates every text on it. ScaleForm marks the form as scaled, widens
 * the window, then walks its children through ScaleChildren, which multiplies the geometry only of
 * widgets whose parent does not place them and descends into plain containers. TranslateWidgetTree
 * visits the form and then every descendant object that belongs to it rather than to another owned
 * window, sending widgets, actions and other objects to the matching TFormTranslator method. When
 * remembering, the translator stores the English source and the shown result of each text as
 * dynamic properties, one pair per named slot, so that later passes start again from the English
 * text.
 */
#include "GUI/DataModule/FormTranslation.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QWidget>

#include <cmath>
#include <functional>

#include "GUI/Lang/Translate.h"

namespace GUI {

namespace {

// ---- scaling ----------------------------------------------------------------------------

int Scaled(int Value, double Factor) { return static_cast<int>(std::lround(Value * Factor)); }

// Plain containers whose children are placed by the form itself; anything else (item
// views, spin boxes, combo boxes, scroll areas) lays out its own insides.
bool IsPlainContainer(const QWidget* W) {
  // Exact class names are compared, so subclasses of QWidget or QFrame (custom controls, labels)
  // are not taken as containers. The qobject_cast tests accept subclasses of the other containers.
  const char* Name = W->metaObject()->className();
  return qstrcmp(Name, "QWidget") == 0 || qstrcmp(Name, "QFrame") == 0 || qobject_cast<const QGroupBox*>(W) ||
         qobject_cast<const QStackedWidget*>(W) || qobject_cast<const QTabWidget*>(W) ||
         qobject_cast<const QSplitter*>(W);
}

// Containers that place their children themselves.
bool PlacesChildren(const QWidget* W) {
  // The geometry of children under these parents is left alone, since the parent positions them
  // itself.
  return W->layout() != nullptr || qobject_cast<const QStackedWidget*>(W) || qobject_cast<const QTabWidget*>(W) ||
         qobject_cast<const QSplitter*>(W);
}

// Only the left edge and the width change. With factor 1.2, a child at x=100 with width 50 becomes
// x=120 with width 60; its top and height are kept. The recursion enters plain containers even
// under a placing parent, because their own coordinate-placed children still need scaling.
void ScaleChildren(QWidget* Parent, double Factor) {
  for (QObject* Object : Parent->children()) {
    auto* Child = qobject_cast<QWidget*>(Object);
    // Child windows, such as dialogs parented here, are skipped; they are scaled when they are
    // shown themselves.
    if (!Child || Child->isWindow()) continue;
    if (!PlacesChildren(Parent)) {
      QRect R = Child->geometry();
      R.moveLeft(Scaled(R.left(), Factor));
      // Spin boxes are moved but keep their width.
      if (!qobject_cast<QAbstractSpinBox*>(Child)) R.setWidth(Scaled(R.width(), Factor));
      Child->setGeometry(R);
    }
    if (IsPlainContainer(Child)) ScaleChildren(Child, Factor);
  }
}

// ---- translation ------------------------------------------------------------------------

class TFormTranslator {
public:
  explicit TFormTranslator(bool Remember) : FRemember(Remember) {}

  // The translation of a text shown by Object under the name Slot.
  QString Text(QObject* Object, const QString& Slot, const QString& Current) {
    if (Current.isEmpty()) return Current;
    // Without remembering, the current text is the source, so a second pass over a translated form
    // looks up the translations themselves.
    if (!FRemember) return Translate(FormTextKey(Current));
    // Each slot gets its own pair of properties; slot "caption" uses "QuillonEn.caption" and
    // "QuillonTr.caption", so several texts on one object stay apart.
    const QByteArray EnglishName = "QuillonEn." + Slot.toUtf8();
    const QByteArray ShownName = "QuillonTr." + Slot.toUtf8();
    const QVariant English = Object->property(EnglishName.constData());
    const QVariant Shown = Object->property(ShownName.constData());
    QString Source = English.toString();
    // A text the program set since the last translation is a new English text.
    if (!English.isValid() || Current != Shown.toString()) {
      Source = Current;
      Object->setProperty(EnglishName.constData(), Source);
    }
    const QString Result = Translate(FormTextKey(Source));
    Object->setProperty(ShownName.constData(), Result);
    return Result;
  }

  void Apply(QObject* Object, const QString& Slot, const QString& Current, const std::function<void(const QString&)>& Set) {
    if (Current.isEmpty()) return;
    const QString Result = Text(Object, Slot, Current);
    // The setter is called only when the translation differs, so untranslated texts cause no
    // setter call.
    if (Result != Current) Set(Result);
  }

  void Widget(QWidget* W, bool IsForm) {
    auto* Tool = qobject_cast<QToolButton*>(W);
    // A tool button with a default action shows the action's text and tool tip, so those are
    // translated on the action instead.
    const bool FromAction = Tool && Tool->defaultAction();
    // Window titles are translated only on the form itself and on dock widgets.
    if (IsForm || qobject_cast<QDockWidget*>(W))
      Apply(W, QStringLiteral("title"), W->windowTitle(), [W](const QString& T) { W->setWindowTitle(T); });
    if (!FromAction)
      Apply(W, QStringLiteral("hint"), W->toolTip(), [W](const QString& T) { W->setToolTip(T); });

    // Each widget takes at most one branch, so order matters: QTabWidget comes before QTabBar, and
    // the tree and table widgets come before the plain QTreeView and QTableView test that they
    // would also pass.
    if (auto* Button = qobject_cast<QAbstractButton*>(W)) {
      if (!FromAction) Apply(W, QStringLiteral("caption"), Button->text(), [Button](const QString& T) { Button->setText(T); });
    } else if (auto* Label = qobject_cast<QLabel*>(W)) {
      Apply(W, QStringLiteral("caption"), Label->text(), [Label](const QString& T) { Label->setText(T); });
    } else if (auto* Group = qobject_cast<QGroupBox*>(W)) {
      Apply(W, QStringLiteral("caption"), Group->title(), [Group](const QString& T) { Group->setTitle(T); });
    } else if (auto* Menu = qobject_cast<QMenu*>(W)) {
      Apply(W, QStringLiteral("caption"), Menu->title(), [Menu](const QString& T) { Menu->setTitle(T); });
    } else if (auto* Edit = qobject_cast<QLineEdit*>(W)) {
      Apply(W, QStringLiteral("texthint"), Edit->placeholderText(), [Edit](const QString& T) { Edit->setPlaceholderText(T); });
    } else if (auto* TextEdit = qobject_cast<QTextEdit*>(W)) {
      Apply(W, QStringLiteral("texthint"), TextEdit->placeholderText(), [TextEdit](const QString& T) { TextEdit->setPlaceholderText(T); });
    } else if (auto* Plain = qobject_cast<QPlainTextEdit*>(W)) {
      Apply(W, QStringLiteral("texthint"), Plain->placeholderText(), [Plain](const QString& T) { Plain->setPlaceholderText(T); });
    } else if (auto* Combo = qobject_cast<QComboBox*>(W)) {
      ComboBox(Combo);
    } else if (auto* Tabs = qobject_cast<QTabWidget*>(W)) {
      TabBar(Tabs->tabBar());
    } else if (auto* Bar = qobject_cast<QTabBar*>(W)) {
      // A tab bar owned by a tab widget is skipped, so its tabs are handled once, through the tab
      // widget.
      if (!qobject_cast<QTabWidget*>(Bar->parentWidget())) TabBar(Bar);
    } else if (auto* TreeWidget = qobject_cast<QTreeWidget*>(W)) {
      if (QTreeWidgetItem* Header = TreeWidget->headerItem())
        for (int I = 0; I < Header->columnCount(); ++I)
          Apply(W, QStringLiteral("column%1").arg(I), Header->text(I), [Header, I](const QString& T) { Header->setText(I, T); });
    } else if (auto* ListWidget = qobject_cast<QListWidget*>(W)) {
      for (int I = 0; I < ListWidget->count(); ++I) {
        QListWidgetItem* Item = ListWidget->item(I);
        Apply(W, QStringLiteral("item%1").arg(I), Item->text(), [Item](const QString& T) { Item->setText(T); });
      }
    } else if (auto* TableWidget = qobject_cast<QTableWidget*>(W)) {
      for (int I = 0; I < TableWidget->columnCount(); ++I)
        if (QTableWidgetItem* Header = TableWidget->horizontalHeaderItem(I))
          Apply(W, QStringLiteral("column%1").arg(I), Header->text(), [Header](const QString& T) { Header->setText(T); });
    } else if (qobject_cast<QTreeView*>(W) || qobject_cast<QTableView*>(W)) {
      // Only headers of a QStandardItemModel are translated; views over other models are left
      // unchanged.
      StandardModelColumns(W, qobject_cast<QAbstractItemView*>(W));
    }
    // Runs for every widget, whichever branch matched.
    CaptionList(W);
  }

  void Action(QAction* A) {
    // Separators have no text, and an action that opens a submenu gets its title through the QMenu
    // branch.
    if (A->isSeparator() || A->menu()) return;
    const QString Default = StripHotkey(A->text()).remove(QStringLiteral("...")).trimmed();
    // Decided before the text is translated, so the comparison uses the untranslated text. A tool
    // tip equal to the stripped text ("Save..." gives "Save") is taken as derived from the text
    // and is not translated on its own.
    const bool OwnHint = !A->toolTip().isEmpty() && A->toolTip() != Default;
    Apply(A, QStringLiteral("caption"), A->text(), [A](const QString& T) { A->setText(T); });
    if (OwnHint) Apply(A, QStringLiteral("hint"), A->toolTip(), [A](const QString& T) { A->setToolTip(T); });
  }

  // Controls that show a list of captions expose them as string-list properties.
  void CaptionList(QObject* O) {
    for (const char* Name : {"items", "hints"}) {
      const QVariant Value = O->property(Name);
      if (Value.typeId() != QMetaType::QStringList) continue;
      QStringList List = Value.toStringList();
      bool Changed = false;
      for (qsizetype I = 0; I < List.size(); ++I) {
        // Item 2 of "items" uses slot "items2", so each entry keeps its own remembered English
        // text.
        const QString T = Text(O, QStringLiteral("%1%2").arg(QLatin1String(Name)).arg(I), List[I]);
        if (T != List[I]) {
          List[I] = T;
          Changed = true;
        }
      }
      // The list is written back once, and only if some entry changed.
      if (Changed) O->setProperty(Name, List);
    }
  }

private:
  void ComboBox(QComboBox* Combo) {
    Apply(Combo, QStringLiteral("texthint"), Combo->placeholderText(), [Combo](const QString& T) { Combo->setPlaceholderText(T); });
    if (Combo->isEditable()) return; // the items are the user's own texts (host names)
    const int Selected = Combo->currentIndex();
    for (int I = 0; I < Combo->count(); ++I)
      Apply(Combo, QStringLiteral("item%1").arg(I), Combo->itemText(I), [Combo, I](const QString& T) { Combo->setItemText(I, T); });
    // The index saved before the item texts change is put back if setting them moved it.
    if (Combo->currentIndex() != Selected) Combo->setCurrentIndex(Selected);
  }

  void TabBar(QTabBar* Bar) {
    for (int I = 0; I < Bar->count(); ++I) {
      Apply(Bar, QStringLiteral("tab%1").arg(I), Bar->tabText(I), [Bar, I](const QString& T) { Bar->setTabText(I, T); });
      Apply(Bar, QStringLiteral("tabhint%1").arg(I), Bar->tabToolTip(I), [Bar, I](const QString& T) { Bar->setTabToolTip(I, T); });
    }
  }

  void StandardModelColumns(QWidget* W, QAbstractItemView* View) {
    // A view without a model, or with a model of another kind, yields null here and is skipped.
    auto* Model = View ? qobject_cast<QStandardItemModel*>(View->model()) : nullptr;
    if (!Model) return;
    for (int I = 0; I < Model->columnCount(); ++I)
      if (QStandardItem* Header = Model->horizontalHeaderItem(I))
        Apply(W, QStringLiteral("column%1").arg(I), Header->text(), [Header](const QString& T) { Header->setText(T); });
  }

  bool FRemember;
};

// True when Object sits on Form and not on another window that Form happens to own (a
// dialog parented to the main window is translated when it is shown itself). Popup menus
// count as parts of the window that owns them.
bool BelongsTo(QObject* Object, const QWidget* Form) {
  // Walks up the parents. Reaching the form first means the object belongs to it; reaching another
  // window first (popup menus excepted) means it belongs to that window. A button in a dialog
  // parented to the form therefore stops at the dialog.
  for (QObject* O = Object; O; O = O->parent()) {
    if (O == Form) return true;
    auto* W = qobject_cast<QWidget*>(O);
    if (W && W->isWindow() && !qobject_cast<QMenu*>(W)) return false;
  }
  return false;
}

}  // namespace

QString FormTextKey(const QString& Text) { return StripHotkey(Text); }

void ScaleForm(QWidget* Form, double Factor, bool IsMainWindow, bool Placed) {
  // A null form, or a factor of 1 or less, changes nothing and leaves the form unmarked.
  if (!Form || Factor <= 1.0) return;
  if (Form->property(NoScalingProperty).toBool() || Form->property(ScaledProperty).toBool()) return;
  // Marked before any change, so later calls, such as one on each later show, return at the check
  // above.
  Form->setProperty(ScaledProperty, true);
  if (!IsMainWindow) {
    // A window not yet shown takes its natural size first, as showing it would.
    if (!Form->isVisible() && !Form->testAttribute(Qt::WA_Resized)) Form->adjustSize();
    const QRect Before = Form->geometry();
    const int Width = Scaled(Before.width(), Factor);
    const int Growth = Width - Before.width();
    Form->resize(Width, Before.height());
    // Width 400 at factor 1.25 becomes 500, a growth of 100, so the form moves 50 pixels left and
    // keeps its centre.
    if (Placed) Form->move(Form->x() - Growth / 2, Form->y());
  }
  // When the form places its own children, they keep their geometry, and only the plain containers
  // among them have their children scaled.
  if (!PlacesChildren(Form)) ScaleChildren(Form, Factor);
  else
    for (QObject* Object : Form->children())
      if (auto* Child = qobject_cast<QWidget*>(Object); Child && !Child->isWindow() && IsPlainContainer(Child))
        ScaleChildren(Child, Factor);
}

void TranslateWidgetTree(QWidget* Form, bool RememberFirstTexts) {
  if (!Form) return;
  TFormTranslator Translator(RememberFirstTexts);
  // Only the buttons of a message box are translated, and nothing else on it is visited.
  if (qobject_cast<QMessageBox*>(Form)) {
    for (QAbstractButton* Button : Form->findChildren<QAbstractButton*>())
      Translator.Apply(Button, QStringLiteral("caption"), Button->text(), [Button](const QString& T) { Button->setText(T); });
    return;
  }
  // Passed as a form so that its window title is translated.
  Translator.Widget(Form, true);
  // findChildren is recursive, so it also reaches objects inside windows the form owns; BelongsTo
  // filters those out.
  for (QObject* Object : Form->findChildren<QObject*>()) {
    if (!BelongsTo(Object, Form)) continue;
    if (auto* W = qobject_cast<QWidget*>(Object)) {
      Translator.Widget(W, false);
    } else if (auto* A = qobject_cast<QAction*>(Object)) {
      Translator.Action(A);
    } else {
      // Objects that are neither widgets nor actions only have their "items" and "hints"
      // string-list properties translated.
      Translator.CaptionList(Object);
    }
  }
}

}  // namespace GUI
