#include "GUI/Application.h"
#include "GUI/DataModule/DataModule.h"
#include "GUI/Device/PasswordStore.h"
#include "GUI/Device/UserPrompts.h"
#include "GUI/Main/MainDialogs.h"
#include "GUI/Main/MainWindow.h"
#include "GUI/Main/SingleInstance.h"
#include "GUI/Main/StartUp.h"

#include <QAction>
#include <QtGlobal>

#include <cstdio>

int main(int argc, char** argv) {
  // One console per user: a second start shows the first one's window and ends, before
  // it builds anything of its own.
  const QString ServerName = GUI::TSingleInstance::DefaultServerName();
  if (GUI::TSingleInstance::NotifyRunning(ServerName)) {
    fputs("QLGUI: a console already runs; it was asked to show its window\n", stderr);
    return 0;
  }

  GUI::TGUIApplication App(argc, argv);
  const GUI::TStartOptions Options = GUI::ParseStartOptions(App.arguments().mid(1));
  GUI::TSingleInstance Instance(ServerName);
  if (!Instance.Listen()) {
    // Lost a race with a console starting at the same moment: that one stays.
    if (Instance.NotifyRunning()) return 0;
    qWarning("QLGUI: a second start will not find this console: %s", qPrintable(Instance.ErrorText()));
  }
  if (GUI::PrefersDark(GUI::ReadDarkHints())) GUI::ApplyDarkPalette(App);
  // The window hides to the notification area when closed; "Exit" ends the program.
  App.setQuitOnLastWindowClosed(false);

  // The language table in the user's language, before any window exists.
  GUI::TdmMain DataModule;
  GUI::TMessageBoxPrompts Prompts;
  GUI::TKeychainPasswordStore Passwords;
  GUI::TMainDialogs Dialogs(Prompts);
  GUI::TfmQuillon Window(Prompts, Passwords, Dialogs);
  DataModule.SetMainWindow(&Window);
  QObject::connect(&Instance, &GUI::TSingleInstance::ShowRequested, &Window, [&Window] {
    Window.ShowFromSecondStart();
  });
  QObject::connect(&Window, &GUI::TfmQuillon::ShownFromSecondStart, [](bool WasVisible) {
    qInfo("QLGUI: window shown at a second start (it was %s)", WasVisible ? "visible" : "hidden");
  });
  QObject::connect(&Window, &GUI::TfmQuillon::ExitRequested, &App, &QApplication::quit, Qt::QueuedConnection);
  // A logout or a kill ends the console as "Exit" does.
  GUI::HandleTerminationSignals([&Window] { Window.Action(GUI::TActionId::acExitApp)->trigger(); });
  for (const QString& Host : Options.Connect) Window.ConnectHost(Host);
  Window.Start(Options.StartHidden);
  qInfo("QLGUI: console started (%s), listening on %s", Options.StartHidden ? "hidden" : "shown",
        qPrintable(Instance.ServerName()));
  return App.exec();
}
