/*
 * Turns a user's handler template into a program launch or a URL to open, filling {Name}
 * placeholders from a process or connection record. ExpandHandler picks by a scheme prefix: a URL
 * template is filled with percent-encoded values and parsed as one QUrl, any other is cut into
 * words shell-style and each word filled on its own, so a value never becomes extra arguments.
 * RunCommand hands the result to an IHandlerStarter, and every failure along the way throws
 * EHandlerError carrying a translated message.
 */
#include "GUI/Main/UserHandlers.h"

#include "GUI/Lang/Translate.h"
#include "GUI/Model/TreeData.h"
#include "GUI/Types/UITypes.h"

#include <QDesktopServices>
#include <QMetaProperty>
#include <QProcess>
#include <QRegularExpression>
#include <QVariant>

namespace GUI {

namespace {

[[noreturn]] void Fail(const QString& TranslatedTemplate, const QStringList& Args) {
  throw EHandlerError(FormatText(TranslatedTemplate, Args).toStdString());
}

// A carriage return is not blank here and stays part of a word.
bool IsBlank(QChar C) { return C == QLatin1Char(' ') || C == QLatin1Char('\t') || C == QLatin1Char('\n'); }

QString CtrlTypeName(int Value) {
  switch (Value) {
    case Common::ctRegular: return QStringLiteral("ctRegular");
    case Common::ctLimited: return QStringLiteral("ctLimited");
    case Common::ctDelayed: return QStringLiteral("ctDelayed");
    case Common::ctBlocked: return QStringLiteral("ctBlocked");
    default: return QString::number(Value);
  }
}

QString PriorityName(int Value) {
  switch (Value) {
    case Common::prNormal: return QStringLiteral("prNormal");
    case Common::prHigh: return QStringLiteral("prHigh");
    case Common::prLow: return QStringLiteral("prLow");
    default: return QString::number(Value);
  }
}

// The records publish their fields as gadget properties; the two enumerations travel as
// numbers there and are named here.
template <class TRecord>
std::optional<QString> GadgetPropertyText(const TRecord& Record, const QString& Name) {
  const QMetaObject& Meta = TRecord::staticMetaObject;
  const int Index = Meta.indexOfProperty(Name.toUtf8().constData());
  if (Index < 0) return std::nullopt;
  const QVariant Value = Meta.property(Index).readOnGadget(&Record);
  if (Name == QLatin1String("CtrlType")) return CtrlTypeName(Value.toInt());
  if (Name == QLatin1String("Priority")) return PriorityName(Value.toInt());
  // Booleans read "True" or "False"; other values use QVariant's text.
  if (Value.typeId() == QMetaType::Bool) return Value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
  return Value.toString();
}

// One word (or a whole address) with its placeholders filled in, in one pass: a value
// is never searched for placeholders again.
QString Substitute(const QString& Text, const TPropertyLookup& Lookup, bool EncodeForUrl, bool ForbidLeadingDash) {
  // The non-greedy match makes "{A}{B}" two names, A and B; "{}" does not match and stays as text.
  static const QRegularExpression Placeholder(QStringLiteral("\\{(.+?)\\}"));
  QString Result;
  qsizetype Done = 0;
  for (QRegularExpressionMatchIterator It = Placeholder.globalMatch(Text); It.hasNext();) {
    const QRegularExpressionMatch Match = It.next();
    Result += Text.mid(Done, Match.capturedStart() - Done);
    const QString Name = Match.captured(1);
    // A null lookup counts as every name missing.
    const std::optional<QString> Value = Lookup ? Lookup(Name) : std::nullopt;
    if (!Value) Fail(Translate(QStringLiteral("Value '%s' does not exist")), {Name});
    // Only a value that starts the word is checked: "{Name}" holding "-x" fails, "a{Name}" passes;
    // an empty value before it keeps the word's start open for the next one.
    if (ForbidLeadingDash && Result.isEmpty() && Value->startsWith(QLatin1Char('-')))
      Fail(Translate(QStringLiteral("Value '%s' begins with '-' and cannot start an argument: %s")), {Name, *Value});
    // ":" stays so that an IPv6 address can fill "http://[{Address}]/"; it cannot move a
    // value out of its part of the address.
    Result += EncodeForUrl ? QString::fromLatin1(QUrl::toPercentEncoding(*Value, QByteArrayLiteral(":"))) : *Value;
    Done = Match.capturedEnd();
  }
  Result += Text.mid(Done);
  return Result;
}

}  // namespace

QStringList SplitCommandLine(const QString& Text) {
  // Plain, single- and double-quoted states follow POSIX shell quoting without expansion.
  enum { Plain, Single, Double } State = Plain;
  QStringList Words;
  QString Word;
  bool InWord = false; // a word has begun, even an empty quoted one
  for (qsizetype I = 0; I < Text.size(); ++I) {
    const QChar C = Text[I];
    const bool HasNext = I + 1 < Text.size();
    switch (State) {
      case Plain:
        if (IsBlank(C)) {
          if (InWord) Words.append(Word);
          Word.clear();
          InWord = false;
        } else if (C == QLatin1Char('\'')) {
          State = Single;
          InWord = true;
        } else if (C == QLatin1Char('"')) {
          State = Double;
          InWord = true;
        } else if (C == QLatin1Char('\\') && HasNext) {
          // A backslash takes the next character literally; backslash-newline joins lines and adds
          // nothing, not even an empty word.
          ++I;
          if (Text[I] != QLatin1Char('\n')) {
            Word += Text[I];
            InWord = true;
          }
        } else {
          Word += C; // a backslash at the very end stays itself
          InWord = true;
        }
        break;
      case Single:
        // Inside single quotes nothing is special, backslashes included.
        if (C == QLatin1Char('\''))
          State = Plain;
        else
          Word += C;
        break;
      case Double:
        if (C == QLatin1Char('"')) {
          State = Plain;
        } else if (C == QLatin1Char('\\') && HasNext && QStringLiteral("$`\"\\\n").contains(Text[I + 1])) {
          ++I;
          if (Text[I] != QLatin1Char('\n')) Word += Text[I];
        } else {
          Word += C;
        }
        break;
    }
  }
  if (State != Plain) Fail(Translate(QStringLiteral("Unterminated quote in command: %s")), {Text});
  // Empty quotes still make a word: prog '' x gives "prog", "", "x".
  if (InWord) Words.append(Word);
  return Words;
}

bool IsUrlTemplate(const QString& Template) {
  static const QRegularExpression Scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
  return Scheme.match(Template.trimmed()).hasMatch();
}

std::optional<QString> PropertyText(const TNodeProcess& Record, const QString& Name) {
  return GadgetPropertyText(Record, Name);
}

std::optional<QString> PropertyText(const TNodeConnection& Record, const QString& Name) {
  return GadgetPropertyText(Record, Name);
}

THandlerCommand ExpandHandler(const QString& Template, const TPropertyLookup& Lookup) {
  THandlerCommand Command;
  if (IsUrlTemplate(Template)) {
    Command.IsUrl = true;
    const QString Text = Substitute(Template.trimmed(), Lookup, true, false);
    Command.Url = QUrl(Text, QUrl::TolerantMode);
    if (!Command.Url.isValid()) Fail(Translate(QStringLiteral("Cannot open %s")), {Text});
    return Command;
  }
  const QStringList Words = SplitCommandLine(Template);
  // A blank template has no words and fails here.
  if (Words.isEmpty()) Fail(Translate(QStringLiteral("The command names no program: %s")), {Template});
  for (qsizetype I = 0; I < Words.size(); ++I) {
    const QString Filled = Substitute(Words[I], Lookup, false, true);
    if (I == 0)
      Command.Program = Filled;
    else
      Command.Arguments.append(Filled);
  }
  // The first word can still end up empty, e.g. '' or a placeholder whose value is empty.
  if (Command.Program.isEmpty()) Fail(Translate(QStringLiteral("The command names no program: %s")), {Template});
  return Command;
}

THandlerCommand ExpandHandler(const QString& Template, const TNodeProcess& Record) {
  return ExpandHandler(Template, [&Record](const QString& Name) { return PropertyText(Record, Name); });
}

THandlerCommand ExpandHandler(const QString& Template, const TNodeConnection& Record) {
  return ExpandHandler(Template, [&Record](const QString& Name) { return PropertyText(Record, Name); });
}

std::optional<QString> TDesktopStarter::StartProgram(const QString& Program, const QStringList& Arguments) {
  QProcess Process;
  Process.setProgram(Program);
  Process.setArguments(Arguments);
  Process.setStandardInputFile(QProcess::nullDevice());
  Process.setStandardOutputFile(QProcess::nullDevice());
  Process.setStandardErrorFile(QProcess::nullDevice());
  qint64 Pid = 0;
  // Returns no value on success; on failure Qt's error text is the reason RunCommand reports.
  if (Process.startDetached(&Pid)) return std::nullopt;
  return Process.errorString();
}

bool TDesktopStarter::OpenUrl(const QUrl& Url) { return QDesktopServices::openUrl(Url); }

void RunCommand(const THandlerCommand& Command, IHandlerStarter& Starter) {
  if (Command.IsUrl) {
    if (!Starter.OpenUrl(Command.Url))
      Fail(Translate(QStringLiteral("Cannot open %s")), {Command.Url.toDisplayString()});
    return;
  }
  // StartProgram's returned text is the reason put into the error message.
  if (const std::optional<QString> Reason = Starter.StartProgram(Command.Program, Command.Arguments))
    Fail(Translate(QStringLiteral("Cannot start %s: %s")), {Command.Program, *Reason});
}

void RunHandler(const QString& Template, const TNodeProcess& Record, IHandlerStarter& Starter) {
  RunCommand(ExpandHandler(Template, Record), Starter);
}

void RunHandler(const QString& Template, const TNodeConnection& Record, IHandlerStarter& Starter) {
  RunCommand(ExpandHandler(Template, Record), Starter);
}

}  // namespace GUI
