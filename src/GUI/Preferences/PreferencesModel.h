#pragma once

// Unit GUI.Preferences, logic: the values the preferences dialog edits and the rules
// between them, apart from the widgets so tests can drive them directly.

#include "GUI/Types/UITypes.h"

#include <QColor>
#include <QStringList>

namespace GUI {

class TConsoleSettings;

enum TColorRole : int { crRecv = 0, crSend = 1, crBack = 2, crText = 3 };

// What the dialog shows and returns: the scheme index, the four chart colours, the rate
// unit and the two formats. Defaults: the "Citrus" scheme, bytes, "Auto".
struct TPreferences {
  int ColorScheme = 0;
  QColor RecvColor = ColorFromRef(42495);
  QColor SendColor = ColorFromRef(3329434);
  QColor BackColor = ColorFromRef(8421504);
  QColor TextColor = ColorFromRef(16777215);
  TRateValue RateValue = Common::rvBytes;
  TValueFormat RateFormat = Common::vfAuto;
  TValueFormat SizeFormat = Common::vfAuto;

  QColor Color(TColorRole Role) const;
  void SetColor(TColorRole Role, const QColor& Color);

  // From and to the stored settings (scheme index, colours, unit and formats; the tick
  // width and everything else stay as they are).
  static TPreferences FromSettings(const TConsoleSettings& Settings);
  void ApplyTo(TConsoleSettings& Settings) const;
  // From and to the display settings, the scheme index given apart (the main window
  // keeps it).
  static TPreferences FromDisplay(const TSettings& Display, int ColorScheme);
  void ApplyTo(TSettings& Display) const;

  friend bool operator==(const TPreferences&, const TPreferences&) = default;
};

// The dialog's rules:
// - choosing a scheme sets all four colours to the scheme's;
// - changing a colour keeps the chosen scheme (it is where the user started from);
// - the speed items follow the rate unit, and the chosen format stays chosen.
class TPreferencesModel {
public:
  explicit TPreferencesModel(const TPreferences& Values = {}) : FValues(Values) {}

  const TPreferences& Values() const { return FValues; }

  // An index outside the scheme list changes nothing.
  void SelectScheme(int Index);
  void SetColor(TColorRole Role, const QColor& Color) { FValues.SetColor(Role, Color); }
  void SetRateValue(TRateValue Value) { FValues.RateValue = Value; }
  void SetRateFormat(TValueFormat Format) { FValues.RateFormat = Format; }
  void SetSizeFormat(TValueFormat Format) { FValues.SizeFormat = Format; }

  // "Auto", then "KB/s" to "TB/s" for bytes or "Kb/s" to "Tb/s" for bits: the unit and
  // "s" translated, joined by "/". Item index = format value.
  static QStringList SpeedItems(TRateValue Value);
  // "Auto", "KB", "MB", "GB", "TB", translated. Item index = format value.
  static QStringList SizeItems();
  // The charts' unit multiplier: 1024 for bytes, 1000 for bits.
  static int Multiplier(TRateValue Value) { return Value == Common::rvBits ? 1000 : 1024; }

private:
  TPreferences FValues;
};

}  // namespace GUI
