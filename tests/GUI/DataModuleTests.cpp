// The data module: every form scaled once and centred, forms and their controls
// translated, the main window translated from its English texts whatever languages came
// before, and the picture collection.

#include "GUI/DataModule/DataModule.h"
#include "GUI/DataModule/FormTranslation.h"
#include "GUI/Lang/Language.h"
#include "GUITestApp.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

using namespace GUI;

namespace {

// Each section is a language with its WindowScale percentage and translations keyed by English
// text; Russian's 130 widens scaled forms by 1.3, while English and German at 100 leave sizes
// alone.
const QByteArray TABLE = QByteArrayLiteral(
    "[English]\nWindowScale = 100\n"
    "[Russian]\nWindowScale = 130\nName = Имя\n"
    "[German]\nWindowScale = 100\n"
    "Name = Name\nPreferences = Einstellungen\nFind = Suchen\nConnect to a remote computer = Mit einem entfernten Computer verbinden\n"
    "Display format = Anzeigeformat\nAuto = Automatisch\nThis Month = Dieser Monat\nAll Time = Gesamter Zeitraum\n"
    "Download = Download\nUpload = Upload\nConnect to = Verbinden mit\nFile = Datei\nLimits = Limits\nEXE = EXE\n"
    "All = Alle\nOnline = Online\nView = Ansicht\nOK = OK\nCancel = Abbrechen\nExit = Beenden\nGraph = Graph\n"
    "[French]\nWindowScale = 100\n"
    "Name = Nom\nPreferences = Préférences\nFind = Rechercher\nConnect to a remote computer = Se connecter à un ordinateur distant\n"
    "Display format = Format d'affichage\nAuto = Automatique\nThis Month = Ce mois-ci\nAll Time = Depuis toujours\n"
    "Download = Réception\nUpload = Envoi\nConnect to = Se connecter à\nFile = Fichier\nLimits = Limites\nEXE = EXE\n"
    "All = Tout\nOnline = En ligne\nView = Affichage\nOK = OK\nCancel = Annuler\nExit = Quitter\nGraph = Graphique\n");

class DataModuleTest : public ::testing::Test {
protected:
  // Each test gets a new module and the shared Language() loaded with TABLE, then picks its
  // language itself.
  void SetUp() override {
    GUITest::App();
    FModule = std::make_unique<TdmMain>(QLocale(QStringLiteral("sv_SE")));
    Language().LoadFromText(TABLE);
  }
  // The module goes first, then the table is emptied, so the next test does not start with these
  // languages loaded.
  void TearDown() override {
    FModule.reset();
    Language().LoadFromText({});
  }
  std::unique_ptr<TdmMain> FModule;
};

// Under Russian, showing widens the 200-wide dialog to 260 and moves it left by half the gain,
// (260 − 200) / 2 = 30, from x 300 to 270; a second show and an explicit TranslateForm leave it at
// that.
TEST_F(DataModuleTest, DialogsWidenOnceAboutTheirCentre) {
  Language().SetLanguage(QStringLiteral("Russian"));
  QDialog Dialog;
  Dialog.resize(200, 100);
  Dialog.move(300, 200);
  Dialog.show();
  EXPECT_EQ(Dialog.width(), 260);
  EXPECT_EQ(Dialog.height(), 100);
  EXPECT_EQ(Dialog.x(), 270);
  Dialog.hide();
  Dialog.show();
  FModule->TranslateForm(&Dialog);
  EXPECT_EQ(Dialog.width(), 260) << "a form is scaled only once";
  EXPECT_EQ(Dialog.x(), 270);
}

// Widening keeps an owned dialog's centre at its owner's centre, within one pixel of rounding.
TEST_F(DataModuleTest, ADialogCentredOnItsOwnerStaysCentred) {
  Language().SetLanguage(QStringLiteral("Russian"));
  QWidget Owner;
  Owner.setGeometry(100, 100, 600, 400);
  Owner.show();
  QDialog Dialog(&Owner);
  Dialog.resize(200, 100);
  Dialog.show();
  EXPECT_EQ(Dialog.width(), 260);
  EXPECT_NEAR(Dialog.frameGeometry().center().x(), Owner.frameGeometry().center().x(), 1);
}

// TranslateForm before show scales 300 to 390, and the later show does not scale it a second time.
TEST_F(DataModuleTest, AFormScaledBeforeItIsShownIsNotScaledAgain) {
  Language().SetLanguage(QStringLiteral("Russian"));
  QDialog Dialog;
  Dialog.resize(300, 100);
  FModule->TranslateForm(&Dialog); // a dialog that translates itself when it is created
  EXPECT_EQ(Dialog.width(), 390);
  Dialog.show();
  EXPECT_EQ(Dialog.width(), 390);
}

// The scale applies to x and width only: the label goes 10 → 13 and 100 → 130, the group 200 →
// 260, the line edit inside it 20 → 26 and 100 → 130; the spin box moves from 120 to 156 but keeps
// width 50, and no y or height changes.
TEST_F(DataModuleTest, ControlsPlacedByCoordinatesWidenButSpinBoxesKeepTheirWidth) {
  Language().SetLanguage(QStringLiteral("Russian"));
  QDialog Dialog;
  Dialog.resize(300, 100);
  auto* Label = new QLabel(QStringLiteral("Name"), &Dialog);
  Label->setGeometry(10, 10, 100, 20);
  auto* Spin = new QSpinBox(&Dialog);
  Spin->setGeometry(120, 10, 50, 20);
  auto* Group = new QGroupBox(&Dialog);
  Group->setGeometry(10, 40, 200, 50);
  auto* Inner = new QLineEdit(Group);
  Inner->setGeometry(20, 20, 100, 20);
  Dialog.show();
  EXPECT_EQ(Label->geometry(), QRect(13, 10, 130, 20));
  EXPECT_EQ(Spin->geometry(), QRect(156, 10, 50, 20));
  EXPECT_EQ(Group->geometry(), QRect(13, 40, 260, 50));
  EXPECT_EQ(Inner->geometry(), QRect(26, 20, 130, 20));
  EXPECT_EQ(Label->text(), QStringLiteral("Имя"));
}

// A widget with NoScalingProperty set keeps its geometry under Russian, and under English at scale
// 100 an ordinary dialog keeps its geometry too.
TEST_F(DataModuleTest, TheFloatingGraphAndEnglishFormsKeepTheirSize) {
  Language().SetLanguage(QStringLiteral("Russian"));
  QWidget Graph(nullptr, Qt::Tool);
  Graph.setProperty(NoScalingProperty, true);
  Graph.setGeometry(50, 60, 500, 200);
  Graph.show();
  EXPECT_EQ(Graph.geometry(), QRect(50, 60, 500, 200));

  Language().SetLanguage(QStringLiteral("English"));
  QDialog Dialog;
  Dialog.setGeometry(50, 60, 200, 100);
  Dialog.show();
  EXPECT_EQ(Dialog.geometry(), QRect(50, 60, 200, 100));
}

// A form with one control of each kind the translation knows.
struct TSampleForm {
  QDialog Form;
  QLabel* Label;
  QPushButton* Button;
  QLineEdit* Find;
  QGroupBox* Group;
  QComboBox* Combo;
  QComboBox* Hosts;
  QTabWidget* Tabs;
  QTreeWidget* Tree;
  QAction* Action;
  QToolButton* Tool;
  // A plain QObject whose "items" and "hints" string-list properties are translated entry by
  // entry, with an empty hint left empty.
  QObject* Switch;
  QMenu* Menu;

  // Widgets added to the layout become children of Form, so translating Form reaches them; the
  // action, the switch object and the menu get Form as their parent directly.
  TSampleForm() {
    auto* Layout = new QVBoxLayout(&Form);
    Form.setWindowTitle(QStringLiteral("Preferences"));
    Layout->addWidget(Label = new QLabel(QStringLiteral("&Name")));
    Layout->addWidget(Button = new QPushButton(QStringLiteral("Preferences...")));
    Button->setToolTip(QStringLiteral("Connect to a remote computer"));
    Layout->addWidget(Find = new QLineEdit);
    Find->setPlaceholderText(QStringLiteral("Find..."));
    Layout->addWidget(Group = new QGroupBox(QStringLiteral("Display format")));
    Layout->addWidget(Combo = new QComboBox);
    Combo->addItems({QStringLiteral("Auto"), QStringLiteral("KB"), QStringLiteral("MB")});
    Combo->setCurrentIndex(2);
    // The combo is editable, and the test expects its item left untranslated even though "Auto"
    // has a German entry.
    Layout->addWidget(Hosts = new QComboBox);
    Hosts->setEditable(true);
    Hosts->addItem(QStringLiteral("Auto")); // a host that happens to be called so
    Layout->addWidget(Tabs = new QTabWidget);
    Tabs->addTab(new QWidget, QStringLiteral("This Month"));
    Tabs->addTab(new QWidget, QStringLiteral("All Time"));
    Layout->addWidget(Tree = new QTreeWidget);
    Tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Download"), QStringLiteral("Upload")});
    Action = new QAction(QStringLiteral("&Connect to..."), &Form);
    Layout->addWidget(Tool = new QToolButton);
    Tool->setDefaultAction(Action);
    Switch = new QObject(&Form);
    Switch->setProperty("items", QStringList({QStringLiteral("All"), QStringLiteral("Online")}));
    Switch->setProperty("hints", QStringList({QStringLiteral("View"), QString()}));
    Menu = new QMenu(QStringLiteral("&File"), &Form);
    Menu->addAction(QStringLiteral("Exit"));
  }
};

// Under German, ampersands are dropped, a trailing "..." is kept around the translated stem
// ("Preferences..." → "Einstellungen..."), and the combo keeps its selected index once its items
// are replaced; the tool button's text shows no "...".
TEST_F(DataModuleTest, TranslatesEveryKindOfText) {
  Language().SetLanguage(QStringLiteral("German"));
  TSampleForm S;
  S.Form.show();
  EXPECT_EQ(S.Form.windowTitle(), QStringLiteral("Einstellungen"));
  EXPECT_EQ(S.Label->text(), QStringLiteral("Name"));
  EXPECT_EQ(S.Button->text(), QStringLiteral("Einstellungen..."));
  EXPECT_EQ(S.Button->toolTip(), QStringLiteral("Mit einem entfernten Computer verbinden"));
  EXPECT_EQ(S.Find->placeholderText(), QStringLiteral("Suchen..."));
  EXPECT_EQ(S.Group->title(), QStringLiteral("Anzeigeformat"));
  EXPECT_EQ(S.Combo->itemText(0), QStringLiteral("Automatisch"));
  EXPECT_EQ(S.Combo->currentIndex(), 2);
  EXPECT_EQ(S.Hosts->itemText(0), QStringLiteral("Auto")) << "the user's own entries stay";
  EXPECT_EQ(S.Tabs->tabText(0), QStringLiteral("Dieser Monat"));
  EXPECT_EQ(S.Tabs->tabText(1), QStringLiteral("Gesamter Zeitraum"));
  EXPECT_EQ(S.Tree->headerItem()->text(0), QStringLiteral("Name"));
  EXPECT_EQ(S.Action->text(), QStringLiteral("Verbinden mit..."));
  EXPECT_EQ(S.Tool->text(), QStringLiteral("Verbinden mit")) << "the button shows its action's text";
  EXPECT_EQ(S.Switch->property("items").toStringList(), QStringList({"Alle", "Online"}));
  EXPECT_EQ(S.Switch->property("hints").toStringList(), QStringList({"Ansicht", ""}));
  EXPECT_EQ(S.Menu->title(), QStringLiteral("Datei"));
  EXPECT_EQ(S.Menu->actions().front()->text(), QStringLiteral("Beenden"));
}

// TranslateForm on the owner translates the owner's own label but leaves the label inside a
// QDialog child in English.
TEST_F(DataModuleTest, DialogsOwnedByAFormAreLeftToTheirOwnTranslation) {
  Language().SetLanguage(QStringLiteral("German"));
  QWidget Owner;
  auto* OwnLabel = new QLabel(QStringLiteral("Find"), &Owner);
  auto* Child = new QDialog(&Owner);
  auto* ChildLabel = new QLabel(QStringLiteral("Find"), Child);
  FModule->TranslateForm(&Owner);
  EXPECT_EQ(OwnLabel->text(), QStringLiteral("Suchen"));
  EXPECT_EQ(ChildLabel->text(), QStringLiteral("Find"));
}

// Under German only the buttons change: the text "Find" stays as passed although the table has an
// entry for it.
TEST_F(DataModuleTest, MessageBoxesHaveOnlyTheirButtonsTranslated) {
  Language().SetLanguage(QStringLiteral("German"));
  QMessageBox Box(QMessageBox::Question, QStringLiteral("Marovane Quillon"), QStringLiteral("Find"),
                  QMessageBox::Ok | QMessageBox::Cancel);
  Box.show();
  EXPECT_EQ(Box.text(), QStringLiteral("Find")); // callers pass translated texts
  EXPECT_EQ(Box.button(QMessageBox::Cancel)->text(), QStringLiteral("Abbrechen"));
}

// Gathers the title, label texts, action texts and tooltips, menu titles, combo items and every
// object's "items" list, so one search covers the whole window; objects without that property add
// an empty list.
QStringList AllTexts(const QMainWindow& W) {
  QStringList Texts{W.windowTitle()};
  for (const QLabel* L : W.findChildren<QLabel*>()) Texts << L->text();
  for (const QAction* A : W.findChildren<QAction*>()) Texts << A->text() << A->toolTip();
  for (const QMenu* M : W.findChildren<QMenu*>()) Texts << M->title();
  for (const QComboBox* C : W.findChildren<QComboBox*>())
    for (int I = 0; I < C->count(); ++I) Texts << C->itemText(I);
  for (const QObject* O : W.findChildren<QObject*>()) Texts << O->property("items").toStringList();
  return Texts;
}

// After SetMainWindow, TranslateForm works from the window's English texts, so German then French
// gives the French words rather than a lookup of the German ones, and English brings the originals
// back.
TEST_F(DataModuleTest, MainWindowTranslatesFromItsEnglishTexts) {
  QMainWindow Main;
  Main.setWindowTitle(QStringLiteral("Quillon"));
  QMenu* File = Main.menuBar()->addMenu(QStringLiteral("&File"));
  QAction* Exit = File->addAction(QStringLiteral("E&xit"));
  QAction* Connect = Main.addToolBar(QStringLiteral("tbMain"))->addAction(QStringLiteral("Connect to..."));
  Connect->setToolTip(QStringLiteral("Connect to a remote computer"));
  auto* Central = new QWidget;
  auto* Layout = new QVBoxLayout(Central);
  auto* Label = new QLabel(QStringLiteral("Limits"));
  auto* Combo = new QComboBox;
  Combo->addItems({QStringLiteral("Auto"), QStringLiteral("KB")});
  Layout->addWidget(Label);
  Layout->addWidget(Combo);
  auto* Switch = new QObject(Central);
  Switch->setProperty("items", QStringList({QStringLiteral("EXE"), QStringLiteral("Name")}));
  Main.setCentralWidget(Central);
  // The window is registered while every text is still English, before any language is chosen.
  FModule->SetMainWindow(&Main);

  Language().SetLanguage(QStringLiteral("German"));
  FModule->TranslateForm(&Main);
  EXPECT_EQ(File->title(), QStringLiteral("Datei"));
  EXPECT_EQ(Exit->text(), QStringLiteral("Beenden"));
  EXPECT_EQ(Connect->toolTip(), QStringLiteral("Mit einem entfernten Computer verbinden"));
  EXPECT_EQ(Combo->itemText(0), QStringLiteral("Automatisch"));

  Language().SetLanguage(QStringLiteral("French"));
  FModule->TranslateForm(&Main);
  EXPECT_EQ(File->title(), QStringLiteral("Fichier"));
  // The action showed German just before, yet gets the French text for its English original
  // "Connect to...".
  EXPECT_EQ(Connect->text(), QStringLiteral("Se connecter à..."));
  EXPECT_EQ(Combo->itemText(0), QStringLiteral("Automatique"));
  EXPECT_EQ(Switch->property("items").toStringList(), QStringList({"EXE", "Nom"}));

  // A text the program sets meanwhile is English again and is translated as such.
  Label->setText(QStringLiteral("Graph"));

  // "Graph" was set while French was active; switching to English keeps it, and switching back to
  // French gives "Graphique", so a text set after translation is taken as a new English original.
  Language().SetLanguage(QStringLiteral("English"));
  FModule->TranslateForm(&Main);
  const QStringList English = AllTexts(Main);
  EXPECT_TRUE(English.contains(QStringLiteral("File")));
  EXPECT_TRUE(English.contains(QStringLiteral("Exit")));
  EXPECT_TRUE(English.contains(QStringLiteral("Connect to...")));
  EXPECT_TRUE(English.contains(QStringLiteral("Auto")));
  EXPECT_EQ(Label->text(), QStringLiteral("Graph"));
  // No collected text may still contain any German or French word from the earlier languages.
  for (const QString& Text : English)
    for (const char* Foreign : {"Datei", "Beenden", "Automatisch", "Verbinden", "Fichier", "Quitter", "Automatique", "Nom", "Graphique"})
      EXPECT_FALSE(Text.contains(QString::fromUtf8(Foreign))) << Text.toStdString();

  Language().SetLanguage(QStringLiteral("French"));
  FModule->TranslateForm(&Main);
  EXPECT_EQ(Label->text(), QStringLiteral("Graphique"));
}

// Showing the main window neither scales nor translates it: under Russian the label stays "Name"
// until TranslateForm runs, and the geometry stays 634×454 even after that.
TEST_F(DataModuleTest, MainWindowIsNotScaledNorTranslatedWhenShown) {
  Language().SetLanguage(QStringLiteral("Russian"));
  QMainWindow Main;
  Main.setGeometry(10, 20, 634, 454);
  auto* Label = new QLabel(QStringLiteral("Name"));
  Main.setCentralWidget(Label);
  FModule->SetMainWindow(&Main);
  Main.show();
  EXPECT_EQ(Label->text(), QStringLiteral("Name")); // translated when the window asks
  FModule->TranslateForm(&Main);
  EXPECT_EQ(Label->text(), QStringLiteral("Имя"));
  EXPECT_EQ(Main.geometry(), QRect(10, 20, 634, 454));
}

// Each listed picture must be present under its folder and name joined by a backslash, and every
// picture must render at 16, 24 and 48 pixels with more than a tenth of its pixels not fully
// transparent, i.e. more than 25 of 256 at 16.
TEST(ImageCollectionTest, EveryPictureOfTheWindowsIsThere) {
  GUITest::App();
  const QStringList Names = TdmMain::ImageNames();
  for (const char* Name : {"Toolbar\\ball", "Toolbar\\speed", "Toolbar\\sum", "Toolbar\\radio", "Toolbar\\cross",
                           "Toolbar\\info", "Toolbar\\save", "Toolbar\\clock", "Toolbar\\block", "Toolbar\\bin",
                           "Toolbar\\graph", "Common\\logo", "Common\\back", "Common\\forward", "TreeView\\pc-on",
                           "TreeView\\pc-off", "TreeView\\gear", "TreeView\\console", "TreeView\\hourglass"})
    EXPECT_TRUE(Names.contains(QString::fromLatin1(Name))) << Name;
  for (const QString& Name : Names) {
    for (const int Size : {16, 24, 48}) {
      const QImage Image = TdmMain::Image(Name).pixmap(Size, Size).toImage();
      ASSERT_EQ(Image.size(), QSize(Size, Size)) << Name.toStdString();
      int Painted = 0;
      for (int Y = 0; Y < Size; ++Y)
        for (int X = 0; X < Size; ++X) Painted += qAlpha(Image.pixel(X, Y)) > 0;
      EXPECT_GT(Painted, Size * Size / 10) << Name.toStdString() << " at " << Size;
    }
  }
  // Short names and either separator find the same picture; unknown names find none.
  const QImage A = TdmMain::Image(QStringLiteral("hourglass")).pixmap(24, 24).toImage();
  // A bare file name and a '/' separator find the same picture; "Toolbar\\hourglass" is null
  // because hourglass is listed under TreeView, so a folder that is given has to be the right one.
  EXPECT_EQ(TdmMain::Image(QStringLiteral("TreeView/hourglass")).pixmap(24, 24).toImage(), A);
  EXPECT_TRUE(TdmMain::Image(QStringLiteral("nothing")).isNull());
  EXPECT_TRUE(TdmMain::Image(QStringLiteral("Toolbar\\hourglass")).isNull());
}

}  // namespace
