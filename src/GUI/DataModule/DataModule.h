#pragma once

// The console's data module: created before the main window, it loads the language table
// in the user's language, scales and translates every form, and holds the pictures the
// windows show. One instance per program (Instance()); UI thread only.

#include <QIcon>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace GUI {

class TdmMain : public QObject {
  Q_OBJECT
public:
  // Loads the built-in language table, selects the language of Locale (English when the
  // table lacks it) and starts translating every window that is shown.
  explicit TdmMain(const QLocale& Locale, QObject* Parent = nullptr);
  TdmMain() : TdmMain(UserLocale()) {}
  ~TdmMain() override;
  TdmMain(const TdmMain&) = delete;
  TdmMain& operator=(const TdmMain&) = delete;

  // The program's data module; null before it is created and after it is destroyed.
  static TdmMain* Instance();

  // The main window translates from its first (English) texts and is never re-centred;
  // it is translated when it asks (after a language change), not when it is shown.
  void SetMainWindow(QWidget* Window);
  QWidget* MainWindow() const { return FMainWindow; }

  // Scales the form once (by the language's window scale) and translates it with all its
  // controls, menus and actions. Runs by itself for every other window when it is shown.
  void TranslateForm(QWidget* Form);

  // A picture of the collection by its name: "Toolbar\ball", "Toolbar/ball" or just
  // "ball". Every picture is drawn as a vector image, so every size is sharp. A null
  // icon for an unknown name.
  static QIcon Image(const QString& Name);
  // Names of all pictures, "Group\name".
  static QStringList ImageNames();

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  static QLocale UserLocale();
  // Placed: the form stands where it will be seen (see ScaleForm).
  void TranslateForm(QWidget* Form, bool Placed);

  QPointer<QWidget> FMainWindow;
};

}  // namespace GUI
