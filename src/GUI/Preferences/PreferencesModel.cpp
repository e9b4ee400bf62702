/*
 * Implements the preference values and the dialog's model. TPreferences maps a colour role to its
 * field and copies the scheme index, colours, rate unit and formats to and from TConsoleSettings
 * (colours converted between TColorRef and QColor) and TSettings (fields assigned directly).
 * TPreferencesModel::SelectScheme copies one scheme's four colours, and the item builders return
 * translated captions whose positions equal the format values.
 */
#include "GUI/Preferences/PreferencesModel.h"

#include "GUI/Lang/Translate.h"
#include "GUI/Preferences/ColorSchemes.h"
#include "GUI/Preferences/ConsoleSettings.h"

namespace GUI {

QColor TPreferences::Color(TColorRole Role) const {
  switch (Role) {
    case crRecv: return RecvColor;
    case crSend: return SendColor;
    case crBack: return BackColor;
    case crText: return TextColor;
  }
  // This is reached only for a value outside the four roles, and it returns an invalid QColor.
  return {};
}

void TPreferences::SetColor(TColorRole Role, const QColor& Color) {
  switch (Role) {
    case crRecv: RecvColor = Color; break;
    case crSend: SendColor = Color; break;
    case crBack: BackColor = Color; break;
    case crText: TextColor = Color; break;
  }
}

// Only the fields TPreferences holds are read; the tick width and other Main values stay out of
// the dialog.
TPreferences TPreferences::FromSettings(const TConsoleSettings& Settings) {
  TPreferences P;
  P.ColorScheme = Settings.Main.ColorScheme;
  P.RecvColor = ColorFromRef(Settings.Main.RecvColor);
  P.SendColor = ColorFromRef(Settings.Main.SendColor);
  P.BackColor = ColorFromRef(Settings.Main.BackColor);
  P.TextColor = ColorFromRef(Settings.Main.TextColor);
  P.RateValue = Settings.Main.RateValue;
  P.RateFormat = Settings.Main.RateFormat;
  P.SizeFormat = Settings.Main.SizeFormat;
  return P;
}

// Only these Main fields are written; all other sections and values keep what the caller loaded.
void TPreferences::ApplyTo(TConsoleSettings& Settings) const {
  Settings.Main.ColorScheme = ColorScheme;
  Settings.Main.RecvColor = ColorToRef(RecvColor);
  Settings.Main.SendColor = ColorToRef(SendColor);
  Settings.Main.BackColor = ColorToRef(BackColor);
  Settings.Main.TextColor = ColorToRef(TextColor);
  Settings.Main.RateValue = RateValue;
  Settings.Main.RateFormat = RateFormat;
  Settings.Main.SizeFormat = SizeFormat;
}

// TSettings carries no scheme index, so the caller supplies it, and ApplyTo(TSettings&) never
// writes it back.
TPreferences TPreferences::FromDisplay(const TSettings& Display, int ColorScheme) {
  TPreferences P;
  P.ColorScheme = ColorScheme;
  P.RecvColor = Display.RecvColor;
  P.SendColor = Display.SendColor;
  P.BackColor = Display.BackColor;
  P.TextColor = Display.TextColor;
  P.RateValue = Display.RateValue;
  P.RateFormat = Display.RateFormat;
  P.SizeFormat = Display.SizeFormat;
  return P;
}

void TPreferences::ApplyTo(TSettings& Display) const {
  Display.RecvColor = RecvColor;
  Display.SendColor = SendColor;
  Display.BackColor = BackColor;
  Display.TextColor = TextColor;
  Display.RateValue = RateValue;
  Display.RateFormat = RateFormat;
  Display.SizeFormat = SizeFormat;
}

void TPreferencesModel::SelectScheme(int Index) {
  const std::vector<TColorScheme>& Schemes = ColorSchemes();
  // The range is checked first; for example, -1 from a box with no selection returns without
  // touching the colours or ColorScheme.
  if (Index < 0 || Index >= static_cast<int>(Schemes.size())) return;
  const TColorScheme& Scheme = Schemes[static_cast<std::size_t>(Index)];
  // The index is stored only together with the scheme's colours, so the two change as a pair.
  FValues.ColorScheme = Index;
  FValues.RecvColor = Scheme.RecvColor;
  FValues.SendColor = Scheme.SendColor;
  FValues.BackColor = Scheme.BackColor;
  FValues.TextColor = Scheme.TextColor;
}

QStringList TPreferencesModel::SpeedItems(TRateValue Value) {
  // The suffix is built once and appended to each unit; untranslated, this gives "KB/s" or "Kb/s".
  const QString PerSecond = QLatin1Char('/') + Translate(QStringLiteral("s"));
  if (Value == Common::rvBits)
    return {Translate(QStringLiteral("Auto")), Translate(QStringLiteral("Kb")) + PerSecond,
            Translate(QStringLiteral("Mb")) + PerSecond, Translate(QStringLiteral("Gb")) + PerSecond,
            Translate(QStringLiteral("Tb")) + PerSecond};
  return {Translate(QStringLiteral("Auto")), Translate(QStringLiteral("KB")) + PerSecond,
          Translate(QStringLiteral("MB")) + PerSecond, Translate(QStringLiteral("GB")) + PerSecond,
          Translate(QStringLiteral("TB")) + PerSecond};
}

// Same order as SpeedItems, so in both boxes an item index is the TValueFormat value the dialog
// casts it to.
QStringList TPreferencesModel::SizeItems() {
  return {Translate(QStringLiteral("Auto")), Translate(QStringLiteral("KB")), Translate(QStringLiteral("MB")),
          Translate(QStringLiteral("GB")), Translate(QStringLiteral("TB"))};
}

}  // namespace GUI
