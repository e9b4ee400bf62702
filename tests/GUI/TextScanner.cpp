/*
 * Collects translatable texts from a source tree. ScanFolder walks the files, hands .ui files to
 * ScanUi and all others to ScanCpp, and appends their results in the order the directory iterator
 * gives. ScanCpp first blanks comments so commented-out calls are not found, then matches the
 * calls and joins and unescapes their adjacent literals. ScanUi walks the XML with a stack of
 * element name attributes to tell which property a <string> belongs to. Both pass each text
 * through KeysOf and record one entry per key with a "file:line" location.
 */
#include "TextScanner.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include "GUI/Lang/Language.h"
#include "GUI/Lang/Translate.h"

namespace GUITest {

namespace {

// Replaces comments by spaces (keeping line breaks), leaving string and character
// literals as they are.
QString WithoutComments(const QString& S) {
  // Copying the input and overwriting only comment characters keeps every offset and line break,
  // so positions found in the result are positions in the source.
  QString Out = S;
  enum { Code, Line, Block, String, Char } State = Code;
  for (qsizetype I = 0; I < S.size(); ++I) {
    const QChar C = S.at(I);
    const QChar N = I + 1 < S.size() ? S.at(I + 1) : QChar();
    switch (State) {
    case Code:
      // Only the first slash is blanked here; the second is blanked by the Line state on the next
      // step.
      if (C == u'/' && N == u'/') { State = Line; Out[I] = u' '; }
      else if (C == u'/' && N == u'*') { State = Block; Out[I] = u' '; Out[I + 1] = u' '; ++I; }
      else if (C == u'"') State = String;
      else if (C == u'\'') State = Char;
      break;
    case Line:
      if (C == u'\n') State = Code; else Out[I] = u' ';
      break;
    case Block:
      if (C == u'*' && N == u'/') { Out[I] = u' '; Out[I + 1] = u' '; ++I; State = Code; }
      else if (C != u'\n') Out[I] = u' ';
      break;
    case String:
    case Char:
      // A backslash skips the next character, so an escaped quote does not end the literal; a line
      // break ends it even when unterminated, so the rest of the file is not taken as literal.
      if (C == u'\\') ++I;
      else if ((State == String && C == u'"') || (State == Char && C == u'\'') || C == u'\n') State = Code;
      break;
    }
  }
  return Out;
}

QString Unescape(const QString& S) {
  QString Out;
  for (qsizetype I = 0; I < S.size(); ++I) {
    if (S.at(I) != u'\\' || I + 1 >= S.size()) {
      Out.append(S.at(I));
      continue;
    }
    const QChar E = S.at(++I);
    if (E == u'n') Out.append(u'\n');
    else if (E == u't') Out.append(u'\t');
    else if (E == u'r') Out.append(u'\r');
    else Out.append(E);
  }
  return Out;
}

int LineOf(const QString& S, qsizetype Offset) { return static_cast<int>(S.left(Offset).count(u'\n')) + 1; }

// One text can give several keys, each recorded with the same location.
void Add(std::vector<TFoundText>& Found, const QString& Text, bool FormText, const QString& Where) {
  for (const QString& Key : KeysOf(Text, FormText)) Found.push_back({Key, Where});
}

}  // namespace

// A text of "Open...\n\nSave" gives the keys "Open" and "Save": the empty middle line is dropped
// and the trailing dots are cut.
QStringList KeysOf(const QString& Text, bool FormText) {
  static const QRegularExpression LineBreak(QStringLiteral("\r\n|\r|\n"));
  const QString Source = FormText ? GUI::StripHotkey(Text) : Text;
  QStringList Keys;
  for (const QString& Line : GUI::TrimText(Source).split(LineBreak)) {
    QString Key = GUI::TrimText(Line);
    if (Key.endsWith(QStringLiteral("..."))) Key.chop(3);
    if (!Key.isEmpty()) Keys.append(Key);
  }
  return Keys;
}

std::vector<TFoundText> ScanCpp(const QString& Source, const QString& FileName) {
  // Group 1 is the function name, group 2 the run of adjacent literals, each with an optional u8,
  // u or L prefix; an optional QStringLiteral, QString::fromUtf8 or QLatin1String wrapper before
  // them is skipped.
  static const QRegularExpression Call(QStringLiteral(
      R"re(\b(Translate|EnglishText)\s*\(\s*(?:QStringLiteral\s*\(\s*|QString::fromUtf8\s*\(\s*|QLatin1String\s*\(\s*)?)re"
      R"re(((?:(?:u8|u|L)?"(?:[^"\\\n]|\\.)*"\s*)+))re"));
  // Matches one quoted literal inside group 2; the prefix letters lie outside the quotes and are
  // not taken.
  static const QRegularExpression Literal(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)")re"));
  // Line numbers are taken from this text, which has the same line breaks as Source.
  const QString Code = WithoutComments(Source);
  std::vector<TFoundText> Found;
  auto It = Call.globalMatch(Code);
  while (It.hasNext()) {
    const QRegularExpressionMatch M = It.next();
    QString Text;
    auto Parts = Literal.globalMatch(M.captured(2));
    while (Parts.hasNext()) Text += Unescape(Parts.next().captured(1));
    // Texts given to EnglishText are treated as form texts, so their hotkey marks are stripped
    // before the keys are made.
    Add(Found, Text, M.captured(1) == QStringLiteral("EnglishText"),
        QStringLiteral("%1:%2").arg(FileName).arg(LineOf(Code, M.capturedStart())));
  }
  return Found;
}

std::vector<TFoundText> ScanUi(const QString& Source, const QString& FileName) {
  static const QStringList Properties = {"text", "title", "windowTitle", "toolTip", "placeholderText"};
  std::vector<TFoundText> Found;
  QXmlStreamReader Xml(Source);
  QStringList Names; // name attribute of each open element
  while (!Xml.atEnd()) {
    Xml.readNext();
    // A <string> counts only when the enclosing element's name attribute is one of Properties,
    // which also covers a tab's <attribute name="title">.
    if (Xml.isStartElement()) {
      if (Xml.name() == QStringLiteral("string") && !Names.isEmpty() && Properties.contains(Names.back()) &&
          Xml.attributes().value(QStringLiteral("notr")) != QStringLiteral("true")) {
        const QString Where = QStringLiteral("%1:%2").arg(FileName).arg(Xml.lineNumber());
        // readElementText reads up to the closing tag, so the continue skips the push and the end
        // tag is never seen, keeping the stack balanced.
        Add(Found, Xml.readElementText(), true, Where);
        continue;
      }
      // Every other start element pushes its name attribute, an empty string when it has none, so
      // the stack depth follows the nesting.
      Names.append(Xml.attributes().value(QStringLiteral("name")).toString());
    } else if (Xml.isEndElement() && !Names.isEmpty()) {
      Names.removeLast();
    }
  }
  return Found;
}

std::vector<TFoundText> ScanFolder(const QString& Folder) {
  std::vector<TFoundText> Found;
  QDirIterator It(Folder, {"*.cpp", "*.h", "*.ui"}, QDir::Files, QDirIterator::Subdirectories);
  while (It.hasNext()) {
    const QString Path = It.next();
    QFile File(Path);
    // Files that cannot be opened are skipped without a report.
    if (!File.open(QIODevice::ReadOnly)) continue;
    const QString Text = QString::fromUtf8(File.readAll());
    // Locations are relative to Folder; the +1 drops the separator that follows it.
    const QString Name = Path.mid(Folder.size() + 1);
    auto Part = Path.endsWith(QStringLiteral(".ui")) ? ScanUi(Text, Name) : ScanCpp(Text, Name);
    Found.insert(Found.end(), Part.begin(), Part.end());
  }
  return Found;
}

}  // namespace GUITest
