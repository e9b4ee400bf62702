#pragma once

// Unit GUI.Main / dialogs: the modal questions the main window's actions ask, behind one
// interface so that tests answer them without a display and each dialog can be swapped
// for its full form without touching the actions. TMainDialogs shows the real dialogs.

#include "Common/Shaping.h"
#include "GUI/Device/NodeDevice.h"
#include "GUI/Dialogs/SetObjectLimit.h"

#include <QString>

#include <cstdint>

class QFont;
class QWidget;

namespace GUI {

// The five shaping values of a process or device as the limits dialog edits them: limits
// in KiB per second, delays in milliseconds, 0 for none.
using TLimitValues = TObjectLimit;

class IUserPrompts;
struct TPreferences;

class IMainDialogs {
public:
  virtual ~IMainDialogs() = default;

  // Limits of the named subject; values in and out. allowBlock: the "block" choice may be
  // taken. True on OK.
  virtual bool EditLimits(QWidget* owner, const QString& subject, TLimitValues& values, bool allowBlock) = 0;
  // The service settings of the named devices; settings in and out. True on OK.
  virtual bool EditDeviceSettings(QWidget* owner, const QString& subject, TDeviceSettings& settings) = 0;
  // A line of text (rename); value in and out. True on OK.
  virtual bool AskText(QWidget* owner, const QString& caption, const QString& prompt, QString& value) = 0;
  // The connect dialog: a new device (host editable) or a reconnect (fixedHost shown, not
  // editable). host and password in and out. True on OK.
  virtual bool AskConnect(QWidget* owner, const QString& caption, bool fixedHost, QString& host,
                          QString& password) = 0;
  // A language file to load; empty when cancelled.
  virtual QString AskLanguageFile(QWidget* owner) = 0;
  // The preferences; values in and out. True on OK.
  virtual bool EditPreferences(QWidget* owner, TPreferences& values) = 0;
  // A font (the taskbar display's); font in and out. True on OK.
  virtual bool ChooseFont(QWidget* owner, QFont& font) = 0;
};

// The real dialogs.
class TMainDialogs : public IMainDialogs {
public:
  // prompts: not owned; the connect dialog shows its input errors through it.
  explicit TMainDialogs(IUserPrompts& prompts) : FPrompts(prompts) {}
  bool EditLimits(QWidget* owner, const QString& subject, TLimitValues& values, bool allowBlock) override;
  bool EditDeviceSettings(QWidget* owner, const QString& subject, TDeviceSettings& settings) override;
  bool AskText(QWidget* owner, const QString& caption, const QString& prompt, QString& value) override;
  bool AskConnect(QWidget* owner, const QString& caption, bool fixedHost, QString& host, QString& password) override;
  QString AskLanguageFile(QWidget* owner) override;
  bool EditPreferences(QWidget* owner, TPreferences& values) override;
  bool ChooseFont(QWidget* owner, QFont& font) override;

private:
  IUserPrompts& FPrompts;
};

} // namespace GUI
