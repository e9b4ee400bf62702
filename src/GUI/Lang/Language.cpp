/*
 * A translation table read from INI-like UTF-8 text. Parse splits the text into named sections of
 * key-value pairs, one section is made current by name or by locale, and Translate looks texts up
 * in it line by line, falling back to the text itself. The table loads from the built-in resource,
 * or from a one-section file that replaces all sections. Until a section is current, every lookup
 * returns its trimmed input. Language() gives the single shared table.
 */
#include "GUI/Lang/Language.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

namespace GUI {

const QString TLanguage::BuiltInResource = QStringLiteral(":/LANGUAGES");
const QString TLanguage::DefaultLanguage = QStringLiteral("English");

namespace {

const QString WINDOW_SCALE = QStringLiteral("WindowScale");
const QString DOTS = QStringLiteral("...");

// Code points up to space, any Unicode space and control characters all count as blank.
bool IsBlankOrControl(QChar c) { return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control; }

// Message texts of this unit; they are keys of the table too.
QString NoSuchLanguage(const TLanguage& Table, const QString& Name) {
  // The message is itself translated by the table in use, and then the language name is put in for
  // %s.
  return Table.Translate(QStringLiteral("No such language: %s")).replace(QStringLiteral("%s"), Name);
}

// Stateless decoding treats each call as a whole text; the flag only reports malformed bytes, and
// the text is returned either way.
QString DecodeUtf8(const QByteArray& Bytes, bool* Ok) {
  QStringDecoder Decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString Text = Decoder(Bytes);
  *Ok = !Decoder.hasError();
  return Text;
}

}  // namespace

QString TrimText(const QString& Text) {
  qsizetype Begin = 0;
  qsizetype End = Text.size();
  while (Begin < End && IsBlankOrControl(Text.at(Begin))) ++Begin;
  while (End > Begin && IsBlankOrControl(Text.at(End - 1))) --End;
  return Text.mid(Begin, End - Begin);
}

std::vector<TLanguage::TSection> TLanguage::Parse(const QByteArray& Utf8Text) {
  bool Ok = true;
  QString Text = DecodeUtf8(Utf8Text, &Ok);
  // A leading byte order mark would otherwise become part of the first line.
  if (Text.startsWith(QChar(0xFEFF))) Text.remove(0, 1);
  std::vector<TSection> Sections;
  TSection* Current = nullptr;
  static const QRegularExpression LineBreak(QStringLiteral("\r\n|\r|\n"));
  for (const QString& RawLine : Text.split(LineBreak)) {
    const QString Line = TrimText(RawLine);
    if (Line.isEmpty() || Line.startsWith(u';')) continue;
    if (Line.startsWith(u'[') && Line.endsWith(u']')) {
      const QString Name = TrimText(Line.mid(1, Line.size() - 2));
      // A repeated section header reopens the earlier section instead of creating a second one
      // with the same name.
      auto It = std::find_if(Sections.begin(), Sections.end(), [&](const TSection& S) { return S.Name == Name; });
      if (It == Sections.end()) {
        Sections.push_back(TSection{Name, {}, {}});
        Current = &Sections.back();
      } else {
        Current = &*It;
      }
      continue;
    }
    // Lines before the first header belong to no section and are dropped.
    if (!Current) continue;
    // " = " is tried first so that an = inside the value stays there: "A = b = c" gives key A and
    // value "b = c". Without it, the first = splits the line, so "A=b" gives A and b.
    qsizetype Split = Line.indexOf(QStringLiteral(" = "));
    qsizetype ValueStart = Split + 3;
    if (Split < 0) {
      Split = Line.indexOf(u'=');
      ValueStart = Split + 1;
    }
    // Split 0 means an empty key and -1 means no = at all; both kinds of line are skipped.
    if (Split <= 0) continue;
    const QString Key = TrimText(Line.left(Split));
    // The first value of a key wins, and Keys keeps the keys in file order.
    if (Key.isEmpty() || Current->Values.contains(Key)) continue;
    Current->Keys.append(Key);
    Current->Values.insert(Key, TrimText(Line.mid(ValueStart)));
  }
  return Sections;
}

void TLanguage::LoadFromText(const QByteArray& Utf8Text) {
  FSections = Parse(Utf8Text);
  FFromFile = false;
  FLanguage.clear();
  FCurrent = -1;
  // Without a section named by DefaultLanguage, nothing is current and Translate returns every
  // text unchanged.
  if (Find(DefaultLanguage)) SetLanguage(DefaultLanguage);
}

void TLanguage::LoadBuiltIn() {
  QFile File(BuiltInResource);
  QByteArray Text;
  if (File.open(QIODevice::ReadOnly)) Text = File.readAll();
  // Taken before LoadFromText clears it, so the chosen language survives a reload when the new
  // table has that section.
  const QString Previous = FLanguage;
  LoadFromText(Text);
  if (!Previous.isEmpty() && Find(Previous)) SetLanguage(Previous);
}

void TLanguage::LoadFromFile(const QString& Path) {
  QFile File(Path);
  if (!File.open(QIODevice::ReadOnly))
    throw ELanguageError(QStringLiteral("%1: %2").arg(Path, File.errorString()).toStdString());
  const QByteArray Bytes = File.readAll();
  bool Ok = true;
  DecodeUtf8(Bytes, &Ok);
  // Checked here because Parse ignores decoding errors. All checks come before FSections is
  // assigned, so a rejected file leaves the table as it was.
  if (!Ok) throw ELanguageError(QStringLiteral("%1: not UTF-8 text").arg(Path).toStdString());
  std::vector<TSection> Sections = Parse(Bytes);
  if (Sections.size() != 1)
    throw ELanguageError(Translate(QStringLiteral("Language file must contain one section")).toStdString());
  FSections = std::move(Sections);
  FLanguage = FSections.front().Name;
  FCurrent = 0;
  FFromFile = true;
}

void TLanguage::SetLanguage(const QString& Name) {
  // Choosing the current language again does nothing; an unknown name throws and leaves the
  // current section unchanged.
  if (FCurrent >= 0 && Name == FLanguage) return;
  for (std::size_t I = 0; I < FSections.size(); ++I) {
    if (FSections[I].Name == Name) {
      FLanguage = Name;
      FCurrent = static_cast<int>(I);
      return;
    }
  }
  throw ELanguageError(NoSuchLanguage(*this, Name).toStdString());
}

QString TLanguage::SectionForLocale(const QLocale& Locale) {
  switch (Locale.language()) {
  case QLocale::Chinese:
    // Taiwan, Hong Kong and Macau write the traditional characters, mainland China and
    // Singapore the simplified ones; the script says which.
    if (Locale.script() == QLocale::TraditionalChineseScript) return QStringLiteral("Chinese (Traditional)");
    if (Locale.script() == QLocale::SimplifiedChineseScript) return QStringLiteral("Chinese (Simplified)");
    return DefaultLanguage;
  case QLocale::Czech: return QStringLiteral("Czech");
  case QLocale::Danish: return QStringLiteral("Danish");
  case QLocale::German: return QStringLiteral("German");
  case QLocale::Spanish: return QStringLiteral("Spanish");
  case QLocale::French: return QStringLiteral("French");
  case QLocale::Italian: return QStringLiteral("Italian");
  case QLocale::Dutch: return QStringLiteral("Dutch");
  case QLocale::NorwegianBokmal:
  case QLocale::NorwegianNynorsk: return QStringLiteral("Norwegian");
  case QLocale::Polish: return QStringLiteral("Polish");
  case QLocale::Portuguese: return QStringLiteral("Portuguese");
  case QLocale::Russian: return QStringLiteral("Russian");
  case QLocale::Slovak: return QStringLiteral("Slovak");
  case QLocale::Japanese: return QStringLiteral("Japanese");
  default: return DefaultLanguage;
  }
}

QLocale TLanguage::UserLocale() {
  const QStringList Languages = QLocale::system().uiLanguages();
  // The first preferred UI language takes precedence over the system locale's own language.
  if (!Languages.isEmpty()) return QLocale(Languages.front());
  return QLocale::system();
}

void TLanguage::ChooseForLocale(const QLocale& Locale) {
  const QString Name = SectionForLocale(Locale);
  // Both names are checked with Find first, so SetLanguage cannot throw; when neither exists,
  // nothing changes.
  if (Find(Name)) {
    SetLanguage(Name);
  } else if (Find(DefaultLanguage)) {
    SetLanguage(DefaultLanguage);
  }
}

const TLanguage::TSection* TLanguage::Find(const QString& Name) const {
  for (const TSection& Section : FSections)
    if (Section.Name == Name) return &Section;
  return nullptr;
}

QString TLanguage::Lookup(const QString& TrimmedLine) const {
  if (FCurrent < 0) return TrimmedLine;
  const auto& Values = FSections[static_cast<std::size_t>(FCurrent)].Values;
  // A trailing "..." is taken off for the lookup and put back afterwards, so "Save As..." is found
  // under "Save As"; with no entry, the text is returned as given.
  if (TrimmedLine.endsWith(DOTS)) {
    const QString Bare = TrimmedLine.left(TrimmedLine.size() - DOTS.size());
    const auto It = Values.constFind(Bare);
    if (It == Values.constEnd()) return TrimmedLine;
    return TrimText(*It) + DOTS;
  }
  const auto It = Values.constFind(TrimmedLine);
  return It == Values.constEnd() ? TrimmedLine : TrimText(*It);
}

QString TLanguage::Translate(const QString& Text) const {
  const QString Trimmed = TrimText(Text);
  if (Trimmed.isEmpty()) return Trimmed;
  static const QRegularExpression LineBreak(QStringLiteral("\r\n|\r|\n"));
  // Single-line texts go straight to Lookup; others are split so that each line is translated on
  // its own.
  if (!Trimmed.contains(u'\n') && !Trimmed.contains(u'\r')) return Lookup(Trimmed);
  QStringList Lines = Trimmed.split(LineBreak);
  for (QString& Line : Lines) {
    const QString Part = TrimText(Line);
    // Blank lines stay as empty lines, and the join uses \n only, so \r\n breaks come back as \n.
    Line = Part.isEmpty() ? QString() : Lookup(Part);
  }
  return TrimText(Lines.join(u'\n'));
}

double TLanguage::WindowScale() const {
  if (FCurrent < 0) return 1.0;
  bool Ok = false;
  const int Percent = Value(FLanguage, WINDOW_SCALE).toInt(&Ok);
  // Only whole percents from 100 to 200 count: "125" gives 1.25, while "90" or a missing key gives
  // 1.0.
  if (!Ok || Percent < 100 || Percent > 200) return 1.0;
  return Percent / 100.0;
}

QStringList TLanguage::GetLanguages() const {
  QStringList Names = Sections();
  // Sorted without regard to case for display; Sections keeps file order.
  std::sort(Names.begin(), Names.end(),
            [](const QString& A, const QString& B) { return QString::compare(A, B, Qt::CaseInsensitive) < 0; });
  return Names;
}

QStringList TLanguage::Sections() const {
  QStringList Names;
  for (const TSection& Section : FSections) Names.append(Section.Name);
  return Names;
}

QStringList TLanguage::Keys(const QString& Section) const {
  const TSection* Found = Find(Section);
  return Found ? Found->Keys : QStringList();
}

QString TLanguage::Value(const QString& Section, const QString& Key, const QString& Default) const {
  const TSection* Found = Find(Section);
  if (!Found) return Default;
  const auto It = Found->Values.constFind(Key);
  return It == Found->Values.constEnd() ? Default : *It;
}

TLanguage& Language() {
  // One table for all callers, built on the first call; C++ runs that construction only once, even
  // with several threads.
  static TLanguage Table;
  return Table;
}

}  // namespace GUI
