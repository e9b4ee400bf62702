/*
 * Loads and saves TMainSettings through a default QSettings, one group at a time ("Main",
 * "Columns", "Chart", "Usage"). Loading starts from the struct's defaults, and every typed read
 * falls back to the value already in the field, so missing or unreadable keys keep their defaults.
 * The two handler groups are read as name/template pairs and never written. Saving skips the
 * window and usage-form sizes while those windows are not in state 0, so the last normal-state
 * sizes survive.
 */
#include "GUI/Main/MainSettings.h"

#include <QSettings>

namespace GUI {

namespace {

// Missing keys and text that is not a whole number both give fallback. For example, a stored "abc"
// fails toInt, so the default is returned.
int ReadInt(const QSettings& s, const QString& key, int fallback) {
  bool ok = false;
  const int value = s.value(key, fallback).toInt(&ok);
  return ok ? value : fallback;
}

// Accepts several spellings, case- and space-insensitive. " True " gives true, "2" gives true, "0"
// gives false, and "yes" is no number, so it gives fallback.
bool ReadBool(const QSettings& s, const QString& key, bool fallback) {
  const QVariant value = s.value(key);
  if (!value.isValid()) return fallback;
  // Stored as a number (0/1) by other writers, or as true/false.
  const QString text = value.toString().trimmed().toLower();
  if (text == QLatin1String("true")) return true;
  if (text == QLatin1String("false")) return false;
  // Any non-zero integer counts as true.
  bool ok = false;
  const int number = text.toInt(&ok);
  return ok ? number != 0 : fallback;
}

// The caller's QSettings must be at the top level, because the group is opened and closed here.
// Each value is taken as plain text.
QList<QPair<QString, QString>> ReadHandlers(QSettings& s, const QString& group) {
  QList<QPair<QString, QString>> result;
  s.beginGroup(group);
  // In the order QSettings lists them (by name): a settings file keeps no other order.
  for (const QString& key : s.childKeys()) result.append({key, s.value(key).toString()});
  s.endGroup();
  return result;
}

} // namespace

// The fallbacks come from r's own field initialisers, so a missing key keeps the default declared
// in TMainSettings.
TMainSettings LoadMainSettings() {
  TMainSettings r;
  QSettings s;
  s.beginGroup(QStringLiteral("Main"));
  r.Lang = s.value(QStringLiteral("Lang")).toString();
  // Geometry is set only when all four keys exist. A partial set counts as never saved.
  if (s.contains(QStringLiteral("Left")) && s.contains(QStringLiteral("Top")) && s.contains(QStringLiteral("Width")) &&
      s.contains(QStringLiteral("Height"))) {
    const QRect rect(ReadInt(s, QStringLiteral("Left"), 0), ReadInt(s, QStringLiteral("Top"), 0),
                     ReadInt(s, QStringLiteral("Width"), 0), ReadInt(s, QStringLiteral("Height"), 0));
    // A zero or negative size also leaves Geometry empty. For example, a stored Width of 0 makes
    // the window start at its design size again.
    if (rect.width() > 0 && rect.height() > 0) r.Geometry = rect;
  }
  r.State = ReadInt(s, QStringLiteral("State"), r.State);
  r.BottomHeight = ReadInt(s, QStringLiteral("BottomHeight"), r.BottomHeight);
  r.ColorScheme = ReadInt(s, QStringLiteral("ColorScheme"), r.ColorScheme);
  // Colours are stored as plain ints and cast back on load.
  r.RecvColor = static_cast<TColorRef>(ReadInt(s, QStringLiteral("RecvColor"), static_cast<int>(r.RecvColor)));
  r.SendColor = static_cast<TColorRef>(ReadInt(s, QStringLiteral("SendColor"), static_cast<int>(r.SendColor)));
  r.BackColor = static_cast<TColorRef>(ReadInt(s, QStringLiteral("BackColor"), static_cast<int>(r.BackColor)));
  r.TextColor = static_cast<TColorRef>(ReadInt(s, QStringLiteral("TextColor"), static_cast<int>(r.TextColor)));
  r.RateValue = ReadInt(s, QStringLiteral("RateValue"), r.RateValue);
  r.SizeFormat = ReadInt(s, QStringLiteral("SizeFormat"), r.SizeFormat);
  r.RateFormat = ReadInt(s, QStringLiteral("RateFormat"), r.RateFormat);
  r.ViewChart = ReadBool(s, QStringLiteral("ViewChart"), r.ViewChart);
  r.ViewAsName = ReadBool(s, QStringLiteral("ViewAsName"), r.ViewAsName);
  r.ViewOnline = ReadBool(s, QStringLiteral("ViewOnline"), r.ViewOnline);
  r.ViewToolbar = ReadBool(s, QStringLiteral("ViewToolbar"), r.ViewToolbar);
  r.TrayWarning = ReadBool(s, QStringLiteral("TrayWarning"), r.TrayWarning);
  r.Taskbar = ReadBool(s, QStringLiteral("Taskbar"), r.Taskbar);
  s.endGroup();

  s.beginGroup(QStringLiteral("Columns"));
  // The keys are numbered by column index: State0…State5, Width0…Width5 and Pos0…Pos5.
  for (int i = 0; i < TMainSettings::ColumnCount; ++i) {
    const auto at = static_cast<std::size_t>(i);
    r.ColumnVisible[at] = ReadBool(s, QStringLiteral("State%1").arg(i), r.ColumnVisible[at]);
    r.ColumnWidth[at] = ReadInt(s, QStringLiteral("Width%1").arg(i), r.ColumnWidth[at]);
    r.ColumnPos[at] = ReadInt(s, QStringLiteral("Pos%1").arg(i), r.ColumnPos[at]);
  }
  s.endGroup();

  s.beginGroup(QStringLiteral("Chart"));
  r.LineType = ReadInt(s, QStringLiteral("LineType"), r.LineType);
  r.Logarithmic = ReadBool(s, QStringLiteral("Logarithmic"), r.Logarithmic);
  r.TickWidth = ReadInt(s, QStringLiteral("TickWidth"), r.TickWidth);
  s.endGroup();

  s.beginGroup(QStringLiteral("Usage"));
  // The usage form fields fall back to 0, meaning never set, not to r's fields.
  r.UsageFormState = ReadInt(s, QStringLiteral("FormState"), 0);
  r.UsageFormWidth = ReadInt(s, QStringLiteral("FormWidth"), 0);
  r.UsageFormHeight = ReadInt(s, QStringLiteral("FormHeight"), 0);
  r.UsageFormSplitter = ReadInt(s, QStringLiteral("FormSplitter"), 0);
  // This loop count must match the 4-element usage width arrays and the save loop.
  for (int i = 0; i < 4; ++i) {
    r.UsageNamedWidth[static_cast<std::size_t>(i)] = ReadInt(s, QStringLiteral("NamedWidth%1").arg(i), 0);
    r.UsageDatedWidth[static_cast<std::size_t>(i)] = ReadInt(s, QStringLiteral("DatedWidth%1").arg(i), 0);
  }
  s.endGroup();

  r.ProcessHandlers = ReadHandlers(s, QStringLiteral("ProcessHandlers"));
  r.ConnectionHandlers = ReadHandlers(s, QStringLiteral("ConnectionHandlers"));
  return r;
}

void SaveMainSettings(const TMainSettings& r, bool writeLang) {
  QSettings s;
  s.beginGroup(QStringLiteral("Main"));
  if (writeLang) s.setValue(QStringLiteral("Lang"), r.Lang);
  // In the minimised or maximised state the stored bounds stay as they were, so the next normal
  // start still uses the last normal size.
  if (r.State == 0 && r.Geometry) {
    s.setValue(QStringLiteral("Left"), r.Geometry->x());
    s.setValue(QStringLiteral("Top"), r.Geometry->y());
    s.setValue(QStringLiteral("Width"), r.Geometry->width());
    s.setValue(QStringLiteral("Height"), r.Geometry->height());
  }
  s.setValue(QStringLiteral("State"), r.State);
  s.setValue(QStringLiteral("BottomHeight"), r.BottomHeight);
  s.setValue(QStringLiteral("ColorScheme"), r.ColorScheme);
  s.setValue(QStringLiteral("RecvColor"), static_cast<int>(r.RecvColor));
  s.setValue(QStringLiteral("SendColor"), static_cast<int>(r.SendColor));
  s.setValue(QStringLiteral("BackColor"), static_cast<int>(r.BackColor));
  s.setValue(QStringLiteral("TextColor"), static_cast<int>(r.TextColor));
  s.setValue(QStringLiteral("RateValue"), r.RateValue);
  s.setValue(QStringLiteral("SizeFormat"), r.SizeFormat);
  s.setValue(QStringLiteral("RateFormat"), r.RateFormat);
  s.setValue(QStringLiteral("ViewChart"), r.ViewChart);
  s.setValue(QStringLiteral("ViewAsName"), r.ViewAsName);
  s.setValue(QStringLiteral("ViewOnline"), r.ViewOnline);
  s.setValue(QStringLiteral("ViewToolbar"), r.ViewToolbar);
  s.setValue(QStringLiteral("TrayWarning"), r.TrayWarning);
  s.setValue(QStringLiteral("Taskbar"), r.Taskbar);
  s.endGroup();

  s.beginGroup(QStringLiteral("Columns"));
  for (int i = 0; i < TMainSettings::ColumnCount; ++i) {
    const auto at = static_cast<std::size_t>(i);
    s.setValue(QStringLiteral("State%1").arg(i), r.ColumnVisible[at]);
    s.setValue(QStringLiteral("Width%1").arg(i), r.ColumnWidth[at]);
    s.setValue(QStringLiteral("Pos%1").arg(i), r.ColumnPos[at]);
  }
  s.endGroup();

  s.beginGroup(QStringLiteral("Chart"));
  s.setValue(QStringLiteral("LineType"), r.LineType);
  s.setValue(QStringLiteral("Logarithmic"), r.Logarithmic);
  s.setValue(QStringLiteral("TickWidth"), r.TickWidth);
  s.endGroup();

  s.beginGroup(QStringLiteral("Usage"));
  s.setValue(QStringLiteral("FormState"), r.UsageFormState);
  // The usage form's size follows the same rule as the main window: it is written only in state 0.
  if (r.UsageFormState == 0) {
    s.setValue(QStringLiteral("FormWidth"), r.UsageFormWidth);
    s.setValue(QStringLiteral("FormHeight"), r.UsageFormHeight);
  }
  s.setValue(QStringLiteral("FormSplitter"), r.UsageFormSplitter);
  for (int i = 0; i < 4; ++i) {
    s.setValue(QStringLiteral("NamedWidth%1").arg(i), r.UsageNamedWidth[static_cast<std::size_t>(i)]);
    s.setValue(QStringLiteral("DatedWidth%1").arg(i), r.UsageDatedWidth[static_cast<std::size_t>(i)]);
  }
  s.endGroup();
  // sync writes everything to storage now instead of when s is destroyed.
  s.sync();
}

} // namespace GUI
