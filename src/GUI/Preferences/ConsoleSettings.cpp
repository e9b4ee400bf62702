/*
 * Reads and writes the console's persisted settings through QSettings. TConsoleSettings covers the
 * Main, Columns, Chart and Usage groups and two handler sections, while TGraphSettings and
 * TDeskbandSettings each cover a group of their own. Every Load resets the object to its defaults
 * before reading. Each key then goes through validating helpers that log a bad value and keep the
 * default, so damaged storage cannot put out-of-range numbers into the fields. Save writes the
 * fields back and reports whether QSettings flushed without error. Handler sections are scanned
 * from the INI text directly so that command templates arrive exactly as typed.
 */
#include "GUI/Preferences/ConsoleSettings.h"

#include "GUI/Preferences/ColorSchemes.h"

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace GUI {

namespace {

constexpr int MaxPixels = 100000; // larger than any screen; a bigger stored size is damage
constexpr int IntMin = std::numeric_limits<int>::min();
constexpr int IntMax = std::numeric_limits<int>::max();

// Logs the group, key and raw value. A string list, which is what Qt makes of an unquoted comma,
// is joined back with commas so the log shows the text as written.
void WarnInvalid(const QSettings& Store, const QString& Key, const QVariant& Value) {
  const QString Group = Store.group();
  const QString Text = Value.typeId() == QMetaType::QStringList ? Value.toStringList().join(QLatin1Char(','))
                                                               : Value.toString();
  qWarning("Stored setting %s/%s = \"%s\" is not valid; the default is used", qUtf8Printable(Group),
           qUtf8Printable(Key), qUtf8Printable(Text));
}

// A stored integer within Min..Max; nothing when absent, not a number or out of range.
std::optional<int> ReadInt(const QSettings& Store, const QString& Key, int Min, int Max) {
  const QVariant Value = Store.value(Key);
  // An absent key returns nothing without logging; only present but unusable values are reported.
  if (!Value.isValid()) return std::nullopt;
  bool Ok = false;
  // A string list is never taken as a number, so Ok stays false and it is logged. Parsing as
  // 64-bit lets values beyond int be rejected instead of wrapping: "3000000000" parses, exceeds
  // IntMax and is refused.
  const qlonglong Number = Value.typeId() == QMetaType::QStringList ? 0 : Value.toLongLong(&Ok);
  if (!Ok || Number < Min || Number > Max) {
    WarnInvalid(Store, Key, Value);
    return std::nullopt;
  }
  return static_cast<int>(Number);
}

int ReadInt(const QSettings& Store, const QString& Key, int Default, int Min, int Max) {
  // Defaulting form: an absent or invalid value both give Default.
  return ReadInt(Store, Key, Min, Max).value_or(Default);
}

// Booleans: "true"/"false" as Qt writes them, or the numbers 1 and 0.
bool ReadBool(const QSettings& Store, const QString& Key, bool Default) {
  const QVariant Value = Store.value(Key);
  if (!Value.isValid()) return Default;
  // A value already typed as bool is used as is; text read from a file goes through the checks
  // below.
  if (Value.typeId() == QMetaType::Bool) return Value.toBool();
  // Spaces and case are ignored, so " TRUE " reads as true, while "yes" is logged and gives
  // Default.
  const QString Text = Value.typeId() == QMetaType::QStringList ? QString() : Value.toString().trimmed().toLower();
  if (Text == QLatin1String("true") || Text == QLatin1String("1")) return true;
  if (Text == QLatin1String("false") || Text == QLatin1String("0")) return false;
  WarnInvalid(Store, Key, Value);
  return Default;
}

TColorRef ReadColor(const QSettings& Store, const QString& Key, TColorRef Default) {
  // Colours are stored as plain integers limited to 0..0xFFFFFF, so a value with any higher bits
  // set is rejected and the default is kept.
  return static_cast<TColorRef>(ReadInt(Store, Key, static_cast<int>(Default), 0, 0xFFFFFF));
}

void WriteOptional(QSettings& Store, const QString& Key, const std::optional<int>& Value) {
  // An empty optional removes the key, so the next Load finds it absent and leaves the field unset
  // instead of reading an old value.
  if (Value)
    Store.setValue(Key, *Value);
  else
    Store.remove(Key);
}

bool Flush(QSettings& Store) {
  // sync writes pending changes; status then reports any access or format error from that attempt.
  Store.sync();
  return Store.status() == QSettings::NoError;
}

// Builds per-index keys: Indexed("Width", 3) gives "Width3".
QString Indexed(const char* Name, int Index) { return QLatin1String(Name) + QString::number(Index); }

// --- Handler sections as the user wrote them ------------------------------------------
//
// The user writes these sections by hand, as command lines. Qt's INI reading would sort
// the keys, read unquoted commas as lists, drop quotes and take backslashes as escapes,
// so a template would not reach the command splitter as typed. The sections are read
// from the file's text instead: keys in file order (unescaped as Qt writes them), each
// value the text after "=" as it stands.

// A key or section name as Qt's INI writer escapes it: "%XX" and "%UXXXX" for other
// characters, "\" for "/".
QString UnescapeIniKey(const QByteArray& Raw) {
  QString Result;
  for (qsizetype I = 0; I < Raw.size(); ++I) {
    const char Ch = Raw[I];
    bool Ok = false;
    if (Ch == '\\') {
      Result += QLatin1Char('/');
    } else if (Ch == '%' && I + 5 < Raw.size() && Raw[I + 1] == 'U') {
      const uint Code = Raw.mid(I + 2, 4).toUInt(&Ok, 16);
      // Bad hex digits give U+FFFD rather than vanishing, so the key keeps its length in
      // characters.
      Result += Ok ? QChar(static_cast<char16_t>(Code)) : QChar::ReplacementCharacter;
      I += 5;
    } else if (Ch == '%' && I + 2 < Raw.size()) {
      const uint Code = Raw.mid(I + 1, 2).toUInt(&Ok, 16);
      Result += Ok ? QChar(static_cast<char16_t>(Code)) : QChar::ReplacementCharacter;
      I += 2;
    } else {
      // The rest up to the next escape is UTF-8; keep multi-byte sequences whole.
      qsizetype End = I + 1;
      while (End < Raw.size() && Raw[End] != '\\' && Raw[End] != '%') ++End;
      Result += QString::fromUtf8(Raw.mid(I, End - I));
      I = End - 1;
    }
  }
  // Trimming means spaces before "=" or inside the brackets do not change the name.
  return Result.trimmed();
}

// The name=template pairs of one section in file order; a key written twice keeps its
// first place and its last value, as Qt reads it. Nothing when the file cannot be read.
std::optional<TUserHandlers> ScanHandlerSection(const QString& FileName, const QString& Section) {
  QFile File(FileName);
  // An empty name means the store has no file. Both that case and an unreadable file return
  // nothing, so the caller falls back to QSettings.
  if (FileName.isEmpty() || !File.open(QIODevice::ReadOnly)) return std::nullopt;
  TUserHandlers Result;
  bool Inside = false;
  while (!File.atEnd()) {
    // Lines are trimmed first, so indented keys, comments and section headers are all recognised.
    const QByteArray Line = File.readLine().trimmed();
    if (Line.isEmpty() || Line.startsWith(';') || Line.startsWith('#')) continue;
    if (Line.startsWith('[')) {
      const qsizetype Close = Line.indexOf(']');
      // Every header resets Inside, so keys count only up to the next section. A line that starts
      // with "[" but lacks "]" also ends the current section.
      Inside = Close > 0 && UnescapeIniKey(Line.mid(1, Close - 1)) == Section;
      continue;
    }
    const qsizetype Equals = Line.indexOf('=');
    // Lines without "=", or starting with it, have no key and are skipped.
    if (!Inside || Equals <= 0) continue;
    const QString Name = UnescapeIniKey(Line.left(Equals));
    // Quotes, commas and backslashes in the value stay as written; only the ends are trimmed.
    const QString Template = QString::fromUtf8(Line.mid(Equals + 1).trimmed());
    auto Found = std::find_if(Result.begin(), Result.end(), [&](const TUserHandler& H) { return H.Name == Name; });
    if (Found != Result.end())
      Found->Template = Template;
    else
      Result.push_back({Name, Template});
  }
  // Empty entries are removed only after the whole scan. So "a=x" followed later by "a=" drops a
  // entirely rather than keeping x.
  std::erase_if(Result, [](const TUserHandler& H) { return H.Name.isEmpty() || H.Template.isEmpty(); });
  return Result;
}

TUserHandlers ReadHandlers(QSettings& Store, const QString& Group) {
  Store.sync(); // pending changes of this object reach the file first
  // The QSettings path runs only when the file cannot be scanned. A readable file without this
  // section gives an empty list, not the fallback.
  if (std::optional<TUserHandlers> Scanned = ScanHandlerSection(Store.fileName(), Group)) return *Scanned;
  // A store without a readable file: Qt's reading, keys sorted.
  TUserHandlers Result;
  Store.beginGroup(Group);
  for (const QString& Key : Store.childKeys()) {
    const QString Template = Store.value(Key).toString();
    // Empty templates are skipped here too, as the scan does.
    if (!Template.isEmpty()) Result.push_back({Key, Template});
  }
  Store.endGroup();
  return Result;
}

}  // namespace

// --- TConsoleSettings ------------------------------------------------------------------

void TConsoleSettings::Load() {
  QSettings Store;
  Load(Store);
}

void TConsoleSettings::Load(QSettings& Store) {
  *this = TConsoleSettings();

  Store.beginGroup(QStringLiteral("Main"));
  Main.Lang = Store.value(QStringLiteral("Lang")).toString();
  const std::optional<int> Left = ReadInt(Store, QStringLiteral("Left"), IntMin, IntMax);
  const std::optional<int> Top = ReadInt(Store, QStringLiteral("Top"), IntMin, IntMax);
  // Position is set only when both coordinates are valid; otherwise it stays empty and
  // MainWindowRect centres the window.
  if (Left && Top) Main.Position = QPoint(*Left, *Top);
  const std::optional<int> Width = ReadInt(Store, QStringLiteral("Width"), 1, MaxPixels);
  const std::optional<int> Height = ReadInt(Store, QStringLiteral("Height"), 1, MaxPixels);
  if (Width && Height) Main.Size = QSize(*Width, *Height);
  Main.State = ReadInt(Store, QStringLiteral("State"), wsNormal, wsNormal, wsMaximized);
  // A stored minimized state becomes normal, so the main window never starts minimized.
  if (Main.State == wsMinimized) Main.State = wsNormal;
  Main.BottomHeight = ReadInt(Store, QStringLiteral("BottomHeight"), 0, MaxPixels);
  // The index is limited to the schemes that exist: with seven schemes a stored 7 is logged and
  // gives scheme 0.
  Main.ColorScheme = ReadInt(Store, QStringLiteral("ColorScheme"), 0, 0, static_cast<int>(ColorSchemes().size()) - 1);
  Main.RecvColor = ReadColor(Store, QStringLiteral("RecvColor"), Main.RecvColor);
  Main.SendColor = ReadColor(Store, QStringLiteral("SendColor"), Main.SendColor);
  Main.BackColor = ReadColor(Store, QStringLiteral("BackColor"), Main.BackColor);
  Main.TextColor = ReadColor(Store, QStringLiteral("TextColor"), Main.TextColor);
  // Enum fields are read as integers limited to their first and last enumerators before the cast.
  Main.RateValue = static_cast<TRateValue>(ReadInt(Store, QStringLiteral("RateValue"), Common::rvBytes, Common::rvBytes, Common::rvBits));
  Main.SizeFormat = static_cast<TValueFormat>(ReadInt(Store, QStringLiteral("SizeFormat"), Common::vfAuto, Common::vfAuto, Common::vfTera));
  Main.RateFormat = static_cast<TValueFormat>(ReadInt(Store, QStringLiteral("RateFormat"), Common::vfAuto, Common::vfAuto, Common::vfTera));
  Main.ViewChart = ReadBool(Store, QStringLiteral("ViewChart"), true);
  Main.ViewAsName = ReadBool(Store, QStringLiteral("ViewAsName"), true);
  Main.ViewOnline = ReadBool(Store, QStringLiteral("ViewOnline"), true);
  Main.ViewToolbar = ReadBool(Store, QStringLiteral("ViewToolbar"), true);
  Main.TrayWarning = ReadBool(Store, QStringLiteral("TrayWarning"), true);
  Main.Taskbar = ReadBool(Store, QStringLiteral("Taskbar"), true);
  Store.endGroup();

  Store.beginGroup(QStringLiteral("Columns"));
  for (int I = 0; I < ColumnCount; ++I) {
    // Keys carry the column index (State0, Width0, Pos0 and so on). Positions are only
    // range-checked here; ColumnPositions rejects duplicates.
    TColumnSettings& Column = Columns[static_cast<std::size_t>(I)];
    Column.Visible = ReadBool(Store, Indexed("State", I), true);
    Column.Width = ReadInt(Store, Indexed("Width", I), 0, MaxPixels);
    Column.Position = ReadInt(Store, Indexed("Pos", I), 0, ColumnCount - 1);
  }
  Store.endGroup();

  Store.beginGroup(QStringLiteral("Chart"));
  // Chart values: LineType defaults to 1 within 0..2, and TickWidth defaults to 5 within 1..50.
  Chart.LineType = ReadInt(Store, QStringLiteral("LineType"), 1, 0, 2);
  Chart.Logarithmic = ReadBool(Store, QStringLiteral("Logarithmic"), false);
  Chart.TickWidth = ReadInt(Store, QStringLiteral("TickWidth"), 5, 1, 50);
  Store.endGroup();

  Store.beginGroup(QStringLiteral("Usage"));
  Usage.FormState = ReadInt(Store, QStringLiteral("FormState"), wsNormal, wsNormal, wsMaximized);
  if (Usage.FormState == wsMinimized) Usage.FormState = wsNormal;
  Usage.FormWidth = ReadInt(Store, QStringLiteral("FormWidth"), 0, 0, MaxPixels);
  Usage.FormHeight = ReadInt(Store, QStringLiteral("FormHeight"), 0, 0, MaxPixels);
  Usage.FormSplitter = ReadInt(Store, QStringLiteral("FormSplitter"), 0, 0, MaxPixels);
  for (int I = 0; I < 4; ++I) {
    Usage.NamedWidth[static_cast<std::size_t>(I)] = ReadInt(Store, Indexed("NamedWidth", I), 0, 0, MaxPixels);
    Usage.DatedWidth[static_cast<std::size_t>(I)] = ReadInt(Store, Indexed("DatedWidth", I), 0, 0, MaxPixels);
  }
  Store.endGroup();

  // Read last, after every QSettings group is closed, because ReadHandlers syncs the store and may
  // open a group of its own.
  ProcessHandlers = ReadHandlers(Store, QStringLiteral("ProcessHandlers"));
  ConnectionHandlers = ReadHandlers(Store, QStringLiteral("ConnectionHandlers"));
}

bool TConsoleSettings::Save() const {
  QSettings Store;
  return Save(Store);
}

bool TConsoleSettings::Save(QSettings& Store) const {
  Store.beginGroup(QStringLiteral("Main"));
  // An empty language is not written, so any stored value stays in place rather than being
  // cleared.
  if (!Main.Lang.isEmpty()) Store.setValue(QStringLiteral("Lang"), Main.Lang);
  // Geometry is written only in the normal state, so a maximized window keeps the last normal size
  // and place in storage.
  if (Main.State == wsNormal) {
    WriteOptional(Store, QStringLiteral("Left"), Main.Position ? std::optional<int>(Main.Position->x()) : std::nullopt);
    WriteOptional(Store, QStringLiteral("Top"), Main.Position ? std::optional<int>(Main.Position->y()) : std::nullopt);
    WriteOptional(Store, QStringLiteral("Width"), Main.Size ? std::optional<int>(Main.Size->width()) : std::nullopt);
    WriteOptional(Store, QStringLiteral("Height"), Main.Size ? std::optional<int>(Main.Size->height()) : std::nullopt);
  }
  Store.setValue(QStringLiteral("State"), Main.State);
  WriteOptional(Store, QStringLiteral("BottomHeight"), Main.BottomHeight);
  Store.setValue(QStringLiteral("ColorScheme"), Main.ColorScheme);
  Store.setValue(QStringLiteral("RecvColor"), static_cast<int>(Main.RecvColor));
  Store.setValue(QStringLiteral("SendColor"), static_cast<int>(Main.SendColor));
  Store.setValue(QStringLiteral("BackColor"), static_cast<int>(Main.BackColor));
  Store.setValue(QStringLiteral("TextColor"), static_cast<int>(Main.TextColor));
  Store.setValue(QStringLiteral("RateValue"), static_cast<int>(Main.RateValue));
  Store.setValue(QStringLiteral("SizeFormat"), static_cast<int>(Main.SizeFormat));
  Store.setValue(QStringLiteral("RateFormat"), static_cast<int>(Main.RateFormat));
  Store.setValue(QStringLiteral("ViewChart"), Main.ViewChart);
  Store.setValue(QStringLiteral("ViewAsName"), Main.ViewAsName);
  Store.setValue(QStringLiteral("ViewOnline"), Main.ViewOnline);
  Store.setValue(QStringLiteral("ViewToolbar"), Main.ViewToolbar);
  Store.setValue(QStringLiteral("TrayWarning"), Main.TrayWarning);
  Store.setValue(QStringLiteral("Taskbar"), Main.Taskbar);
  Store.endGroup();

  Store.beginGroup(QStringLiteral("Columns"));
  for (int I = 0; I < ColumnCount; ++I) {
    const TColumnSettings& Column = Columns[static_cast<std::size_t>(I)];
    Store.setValue(Indexed("State", I), Column.Visible);
    WriteOptional(Store, Indexed("Width", I), Column.Width);
    WriteOptional(Store, Indexed("Pos", I), Column.Position);
  }
  Store.endGroup();

  Store.beginGroup(QStringLiteral("Chart"));
  Store.setValue(QStringLiteral("LineType"), Chart.LineType);
  Store.setValue(QStringLiteral("Logarithmic"), Chart.Logarithmic);
  Store.setValue(QStringLiteral("TickWidth"), Chart.TickWidth);
  Store.endGroup();

  Store.beginGroup(QStringLiteral("Usage"));
  Store.setValue(QStringLiteral("FormState"), Usage.FormState);
  // Same rule as the main window: the form's size is stored only while it is in the normal state.
  if (Usage.FormState == wsNormal) {
    Store.setValue(QStringLiteral("FormWidth"), Usage.FormWidth);
    Store.setValue(QStringLiteral("FormHeight"), Usage.FormHeight);
  }
  Store.setValue(QStringLiteral("FormSplitter"), Usage.FormSplitter);
  for (int I = 0; I < 4; ++I) {
    Store.setValue(Indexed("NamedWidth", I), Usage.NamedWidth[static_cast<std::size_t>(I)]);
    Store.setValue(Indexed("DatedWidth", I), Usage.DatedWidth[static_cast<std::size_t>(I)]);
  }
  Store.endGroup();
  // The result covers every group written through this Store since its last sync.
  return Flush(Store);
}

// Copies the colours, converted from their stored form, plus the rate and size formats and the
// tick width into the display settings. TakeDisplay copies the same fields back.
void TConsoleSettings::ApplyDisplay(TSettings& Display) const {
  Display.RecvColor = ColorFromRef(Main.RecvColor);
  Display.SendColor = ColorFromRef(Main.SendColor);
  Display.BackColor = ColorFromRef(Main.BackColor);
  Display.TextColor = ColorFromRef(Main.TextColor);
  Display.RateValue = Main.RateValue;
  Display.RateFormat = Main.RateFormat;
  Display.SizeFormat = Main.SizeFormat;
  Display.TickWidth = Chart.TickWidth;
}

void TConsoleSettings::TakeDisplay(const TSettings& Display) {
  Main.RecvColor = ColorToRef(Display.RecvColor);
  Main.SendColor = ColorToRef(Display.SendColor);
  Main.BackColor = ColorToRef(Display.BackColor);
  Main.TextColor = ColorToRef(Display.TextColor);
  Main.RateValue = Display.RateValue;
  Main.RateFormat = Display.RateFormat;
  Main.SizeFormat = Display.SizeFormat;
  Chart.TickWidth = Display.TickWidth;
}

QRect TConsoleSettings::MainWindowRect(const QSize& DesignSize, double Scale, const std::vector<QRect>& Screens) const {
  if (Main.Position && Main.Size) {
    const QRect Stored(*Main.Position, *Main.Size);
    // At least a corner of the window must be reachable, or it stays lost on a screen
    // that is gone.
    for (const QRect& Screen : Screens) {
      const QRect Common = Screen.intersected(Stored);
      if (Common.width() >= 50 && Common.height() >= 50) return Stored;
    }
  }
  // The fallback size is the stored size if there is one; otherwise the design width is scaled by
  // Scale (never below 1.0) and the height is left as designed. Design 600x400 at Scale 1.5 gives
  // 900x400.
  QSize Size = Main.Size.value_or(
      QSize(static_cast<int>(std::lround(DesignSize.width() * std::max(Scale, 1.0))), DesignSize.height()));
  QRect Result(QPoint(0, 0), Size);
  // With a valid first screen the size is capped to that screen and the window centred on it;
  // without one the rect stays at the origin.
  if (!Screens.empty() && Screens.front().isValid()) {
    Result.setSize(Size.boundedTo(Screens.front().size()));
    Result.moveCenter(Screens.front().center());
  }
  return Result;
}

// Returns each column's display position when the stored positions form a permutation of
// 0..ColumnCount-1. Any missing, out-of-range or repeated position makes every column fall back to
// its own index. With three columns, {2,0,1} is kept and {0,0,2} becomes {0,1,2}.
std::array<int, TConsoleSettings::ColumnCount> TConsoleSettings::ColumnPositions() const {
  std::array<int, ColumnCount> Positions{};
  std::array<bool, ColumnCount> Taken{};
  bool Valid = true;
  // The loop stops at the first bad entry; positions filled before it are overwritten by the
  // identity order below.
  for (int I = 0; I < ColumnCount && Valid; ++I) {
    const std::optional<int>& Position = Columns[static_cast<std::size_t>(I)].Position;
    Valid = Position && *Position >= 0 && *Position < ColumnCount && !Taken[static_cast<std::size_t>(*Position)];
    if (Valid) {
      Taken[static_cast<std::size_t>(*Position)] = true;
      Positions[static_cast<std::size_t>(I)] = *Position;
    }
  }
  if (!Valid)
    for (int I = 0; I < ColumnCount; ++I) Positions[static_cast<std::size_t>(I)] = I;
  return Positions;
}

// --- TGraphSettings -------------------------------------------------------------------

void TGraphSettings::Load() {
  QSettings Store;
  Load(Store);
}

void TGraphSettings::Load(QSettings& Store) {
  *this = TGraphSettings();
  Store.beginGroup(QStringLiteral("Graph"));
  AutoOpen = ReadBool(Store, QStringLiteral("AutoOpen"), false);
  StayOnTop = ReadBool(Store, QStringLiteral("StayOnTop"), false);
  ProcessMode = ReadBool(Store, QStringLiteral("ProcessMode"), false);
  // Transparency is limited to 50..255 with 255 as its default.
  Transparency = ReadInt(Store, QStringLiteral("Transparency"), 255, 50, 255);
  // Any integer is accepted as the hotkey; only non-numeric text falls back to 0.
  Hotkey = ReadInt(Store, QStringLiteral("Hotkey"), 0, IntMin, IntMax);
  const std::optional<int> Left = ReadInt(Store, QStringLiteral("Left"), IntMin, IntMax);
  const std::optional<int> Top = ReadInt(Store, QStringLiteral("Top"), IntMin, IntMax);
  if (Left && Top) Position = QPoint(*Left, *Top);
  Size.setWidth(ReadInt(Store, QStringLiteral("Width"), Size.width(), 1, MaxPixels));
  Size.setHeight(ReadInt(Store, QStringLiteral("Height"), Size.height(), 1, MaxPixels));
  Store.endGroup();
}

bool TGraphSettings::Save() const {
  QSettings Store;
  return Save(Store);
}

bool TGraphSettings::Save(QSettings& Store) const {
  Store.beginGroup(QStringLiteral("Graph"));
  Store.setValue(QStringLiteral("AutoOpen"), AutoOpen);
  Store.setValue(QStringLiteral("StayOnTop"), StayOnTop);
  Store.setValue(QStringLiteral("ProcessMode"), ProcessMode);
  Store.setValue(QStringLiteral("Transparency"), Transparency);
  Store.setValue(QStringLiteral("Hotkey"), Hotkey);
  WriteOptional(Store, QStringLiteral("Left"), Position ? std::optional<int>(Position->x()) : std::nullopt);
  WriteOptional(Store, QStringLiteral("Top"), Position ? std::optional<int>(Position->y()) : std::nullopt);
  Store.setValue(QStringLiteral("Width"), Size.width());
  Store.setValue(QStringLiteral("Height"), Size.height());
  Store.endGroup();
  return Flush(Store);
}

// --- TDeskbandSettings ----------------------------------------------------------------

void TDeskbandSettings::Load() {
  QSettings Store;
  Load(Store);
}

void TDeskbandSettings::Load(QSettings& Store) {
  *this = TDeskbandSettings();
  Store.beginGroup(QStringLiteral("Deskband"));
  Transparent = ReadBool(Store, QStringLiteral("Transparent"), true);
  FontName = Store.value(QStringLiteral("FontName")).toString();
  // FontSize has no default: an absent value or one outside 1..500 leaves it empty, and Save then
  // removes the key.
  FontSize = ReadInt(Store, QStringLiteral("FontSize"), 1, 500);
  FontStyle = ReadInt(Store, QStringLiteral("FontStyle"), 0, 0, 15);
  Width = ReadInt(Store, QStringLiteral("Width"), Width, 1, MaxPixels);
  Height = ReadInt(Store, QStringLiteral("Height"), Height, 1, MaxPixels);
  Store.endGroup();
}

bool TDeskbandSettings::Save(bool Horizontal) const {
  QSettings Store;
  return Save(Store, Horizontal);
}

bool TDeskbandSettings::Save(QSettings& Store, bool Horizontal) const {
  Store.beginGroup(QStringLiteral("Deskband"));
  Store.setValue(QStringLiteral("Transparent"), Transparent);
  // An empty name removes the key, so the next Load reads the same empty name back.
  if (FontName.isEmpty())
    Store.remove(QStringLiteral("FontName"));
  else
    Store.setValue(QStringLiteral("FontName"), FontName);
  WriteOptional(Store, QStringLiteral("FontSize"), FontSize);
  Store.setValue(QStringLiteral("FontStyle"), FontStyle);
  // Only the dimension for the current orientation is written, so the other keeps its stored
  // value.
  if (Horizontal)
    Store.setValue(QStringLiteral("Width"), Width);
  else
    Store.setValue(QStringLiteral("Height"), Height);
  Store.endGroup();
  return Flush(Store);
}

}  // namespace GUI
