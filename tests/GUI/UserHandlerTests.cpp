// User command templates: splitting into arguments as a shell would, then filling in the
// record's values inside their own arguments, with values chosen by whoever controls a
// remote service or a host name. The arguments are checked where the starter receives
// them, and once at a real program.

#include "GUI/Main/UserHandlers.h"
#include "GUI/Model/TreeData.h"
#include "GuiTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace GUI;

namespace {

// Records as a service's reply would fill them.
struct TRecords {
  // Reads one process row and one connection item through the same reader calls used for real
  // replies: go to the root, enter the table node, then enter its first entry before Read.
  TRecords(const GuiTest::TProcess& P, const std::string& Remote, const std::string& Address, const std::string& Location) {
    GuiTest::TReply ProcessReply(GuiTest::ProcessTableText({P}));
    Common::TCommandReader& R = ProcessReply.Reader();
    R.GoRoot();
    R.EnterNode("process");
    R.EnterNodeByIndex(0);
    Process->Read(R);

    GuiTest::TReply ConnectionReply(GuiTest::ReplyText(
        [&](Common::TCommandWriter& W) {
          W.OpenNode("connection");
          W.PushNode();
          W.OpenNode("item");
          // Written as a hex number; PropertyText later gives it back as the decimal text
          // 18369614221190020847.
          W.WriteUInt64("hash", 0xFEEDFACECAFEBEEFull);
          W.WriteString("remote", Remote);
          W.WriteString("location", Location);
          W.WriteString("address", Address);
          W.WriteBool("outbound", true);
          W.WriteUInt64("recv-bytes", 10);
          W.WriteUInt64("send-bytes", 20);
          W.PopNode();
        },
        Common::TXMLCommand::XmlGetConnections));
    Common::TCommandReader& C = ConnectionReply.Reader();
    C.GoRoot();
    C.EnterNode("connection");
    C.EnterNodeByIndex(0);
    Connection->Read(C);
  }
  // Declared before Connection, so it is built first and destroyed last; Connection keeps
  // Process.get() as its parent for its whole life.
  std::unique_ptr<TNodeProcess> Process = std::make_unique<TNodeProcess>(nullptr);
  // The NodeProcess property of the connection is read through this parent link, which is why it
  // shows part of the process's file name.
  std::unique_ptr<TNodeConnection> Connection = std::make_unique<TNodeConnection>(Process.get());
};

// Keeps what it was asked to start.
class TRecordingStarter : public IHandlerStarter {
public:
  // Records every call, then returns Failure: an empty optional counts as a successful start, and
  // a string is the reason RunHandler puts into its error.
  std::optional<QString> StartProgram(const QString& Program, const QStringList& Arguments) override {
    Programs.append(Program);
    ArgumentLists.append(Arguments);
    return Failure;
  }
  // Returning false makes RunHandler throw "Cannot open" with the address.
  bool OpenUrl(const QUrl& Url) override {
    Urls.append(Url);
    return UrlAccepted;
  }
  QStringList Programs;
  QList<QStringList> ArgumentLists;
  QList<QUrl> Urls;
  std::optional<QString> Failure;
  bool UrlAccepted = true;
};

// Row is the largest 64-bit value, so RowId must print all 20 digits. Name carries shell
// separators, substitutions and a redirect. Desc carries a tab, both quote kinds, a backslash and
// a placeholder, so any re-splitting or second filling-in would show.
GuiTest::TProcess HostileProcess() {
  GuiTest::TProcess P;
  P.Row = 18446744073709551615ull;
  P.Pid = 4242;
  P.Name = "/opt/x; rm -rf ~/$(id) `id` && echo \"pwned\" > /tmp/q";
  P.Desc = "Tab\there 'single' \"double\" \\back {ProcessID}";
  P.CtrlType = Common::ctLimited;
  P.Priority = Common::prHigh;
  return P;
}

TEST(SplitCommandLineTest, SplitsAsAShellWouldWithoutExpanding) {
  struct TCase {
    QString Text;
    QStringList Words;
  };
  // Inside double quotes a backslash escapes only a quote, a backslash, $ or a backtick, so \x
  // keeps both characters. A trailing backslash with nothing after it stays literal. A backslash
  // before a newline removes both.
  const std::vector<TCase> Cases = {
      {"ping -c 4 host", {"ping", "-c", "4", "host"}},
      {"  spaced \t out\n ", {"spaced", "out"}},
      {"", {}},
      {"   ", {}},
      {"echo 'a b' \"c d\"", {"echo", "a b", "c d"}},
      {"echo ''", {"echo", ""}},
      {"echo \"\"x", {"echo", "x"}},
      {"echo a'b'\"c\"d", {"echo", "abcd"}},
      {"echo 'it''s'", {"echo", "its"}},
      {"echo 'a \\ b \" c'", {"echo", "a \\ b \" c"}},
      {"echo \"a \\\" \\\\ \\$ \\` \\x\"", {"echo", "a \" \\ $ ` \\x"}},
      {"echo a\\ b \\'c\\\"", {"echo", "a b", "'c\""}},
      {"echo a\\\nb", {"echo", "ab"}},
      {"echo trailing\\", {"echo", "trailing\\"}},
      // No expansion of any kind, no operators: everything is a literal word.
      {"echo $HOME ~ *.txt $(id) `id` a;b | c && d > e", {"echo", "$HOME", "~", "*.txt", "$(id)", "`id`", "a;b", "|", "c", "&&", "d", ">", "e"}},
      {"x-terminal-emulator -e 'ping -c 4 {Address}'", {"x-terminal-emulator", "-e", "ping -c 4 {Address}"}},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(SplitCommandLine(Case.Text), Case.Words) << Case.Text.toStdString();
}

TEST(SplitCommandLineTest, AnUnterminatedQuoteIsAnError) {
  // The third text escapes its closing double quote, so the quote is still open at the end.
  for (const QString& Text : {QStringLiteral("echo 'a"), QStringLiteral("echo \"a"), QStringLiteral("echo \"a\\\"")}) {
    try {
      SplitCommandLine(Text);
      ADD_FAILURE() << "no error for " << Text.toStdString();
    } catch (const EHandlerError& E) {
      EXPECT_EQ(QString::fromStdString(E.Message()), QStringLiteral("Unterminated quote in command: ") + Text);
    }
  }
}

TEST(UserHandlerTest, PropertiesReadAsTheirText) {
  const TRecords R(HostileProcess(), "example.org: https", "2001:db8::1", "DE");
  // Booleans read as True/False, and enums read as their enumerator names. A process with no
  // device gives an empty text, which is not the same as a missing property.
  const std::vector<std::pair<QString, QString>> ProcessCases = {
      {"RowId", "18446744073709551615"},
      {"ProcessID", "4242"},
      {"FileName", "/opt/x; rm -rf ~/$(id) `id` && echo \"pwned\" > /tmp/q"},
      {"Pinned", "False"},
      {"IsService", "False"},
      {"CtrlType", "ctLimited"},
      {"Priority", "prHigh"},
      {"RecvLimit", "0"},
      {"NodeDevice", ""},
  };
  for (const auto& [Name, Text] : ProcessCases) EXPECT_EQ(PropertyText(*R.Process, Name), Text) << Name.toStdString();
  const std::vector<std::pair<QString, QString>> ConnectionCases = {
      {"Hash", "18369614221190020847"},
      {"Value", "example.org: https"},
      {"Address", "2001:db8::1"},
      {"Location", "DE"},
      {"Outbound", "True"},
      {"NodeProcess", "q"}, // the file-name part of the process's path
  };
  for (const auto& [Name, Text] : ConnectionCases) EXPECT_EQ(PropertyText(*R.Connection, Name), Text) << Name.toStdString();
  // Names are case-sensitive and only the published ones exist.
  EXPECT_FALSE(PropertyText(*R.Process, QStringLiteral("processid")));
  EXPECT_FALSE(PropertyText(*R.Process, QStringLiteral("Address")));
  EXPECT_FALSE(PropertyText(*R.Connection, QStringLiteral("ProcessID")));
  EXPECT_FALSE(PropertyText(*R.Connection, QStringLiteral("objectName")));
}

// Hostile values in every place a template can put them: each stays inside the one
// argument the template gave it, literally.
TEST(UserHandlerTest, EachValueStaysInsideItsOwnArgument) {
  // Kept as a variable so the expected file name and description are built from the very same
  // strings.
  GuiTest::TProcess P = HostileProcess();
  const TRecords R(P, "x; rm -rf ~", "$(id)", "a b\t|c");
  struct TCase {
    QString Template;
    bool Connection;
    QString Program;
    QStringList Arguments;
  };
  const QString File = QString::fromStdString(P.Name);
  const QString Desc = QString::fromStdString(P.Desc);
  // Quotes around a placeholder only group the surrounding text: the value is filled in under
  // single quotes too, and is never split at its own spaces or tabs. With sh -c, the value lands
  // in a separate argument after the script text, not inside the script.
  const std::vector<TCase> Cases = {
      {"ping -c 4 {Value}", true, "ping", {"-c", "4", "x; rm -rf ~"}},
      {"ping {Address}", true, "ping", {"$(id)"}},
      {"echo {Location}", true, "echo", {"a b\t|c"}},
      {"echo pre{Value}post", true, "echo", {"prex; rm -rf ~post"}},
      {"echo \"{Value} at {Address}\"", true, "echo", {"x; rm -rf ~ at $(id)"}},
      {"echo '{Value}' {Value}", true, "echo", {"x; rm -rf ~", "x; rm -rf ~"}},
      {"sh -c 'echo safe' {Address}", true, "sh", {"-c", "echo safe", "$(id)"}},
      {"ls -l -- {FileName}", false, "ls", {"-l", "--", File}},
      {"notify-send {Description}", false, "notify-send", {Desc}},
      // A value is filled in once: placeholders inside it stay text.
      {"echo {Description}", false, "echo", {Desc}},
      {"kill -{Priority} {ProcessID}", false, "kill", {"-prHigh", "4242"}},
      {"{FileName} --version", false, File, {"--version"}},
  };
  for (const TCase& Case : Cases) {
    // A fresh starter for each case, so the size checks see only this template's start.
    TRecordingStarter Starter;
    if (Case.Connection)
      RunHandler(Case.Template, *R.Connection, Starter);
    else
      RunHandler(Case.Template, *R.Process, Starter);
    ASSERT_EQ(Starter.Programs.size(), 1) << Case.Template.toStdString();
    EXPECT_EQ(Starter.Programs[0], Case.Program) << Case.Template.toStdString();
    EXPECT_EQ(Starter.ArgumentLists[0], Case.Arguments) << Case.Template.toStdString();
    EXPECT_TRUE(Starter.Urls.isEmpty());
  }
}

TEST(UserHandlerTest, ErrorsStopTheActionBeforeAnythingStarts) {
  const TRecords R(HostileProcess(), "-oProxyCommand=touch /tmp/q", "192.0.2.1", "XX");
  struct TCase {
    QString Template;
    QString Message;
  };
  // In {{Address}} the name runs from the first brace to the first closing brace, giving
  // "{Address". The dash check applies only when a value begins an argument. An empty quoted first
  // word names no program, just as an all-blank template does.
  const std::vector<TCase> Cases = {
      {"ping {Adress}", "Value 'Adress' does not exist"},
      {"ping {Address} {address}", "Value 'address' does not exist"},
      {"https://who.is/{Nope}", "Value 'Nope' does not exist"},
      {"{{Address}}", "Value '{Address' does not exist"},
      {"ssh {Value}", "Value 'Value' begins with '-' and cannot start an argument: -oProxyCommand=touch /tmp/q"},
      {"echo '{Value}", "Unterminated quote in command: echo '{Value}"},
      {"  ", "The command names no program:   "},
      {"'' {Address}", "The command names no program: '' {Address}"},
  };
  for (const TCase& Case : Cases) {
    TRecordingStarter Starter;
    try {
      RunHandler(Case.Template, *R.Connection, Starter);
      ADD_FAILURE() << "no error for " << Case.Template.toStdString();
    } catch (const EHandlerError& E) {
      EXPECT_EQ(QString::fromStdString(E.Message()), Case.Message) << Case.Template.toStdString();
    }
    // Every error is raised before the starter is called, so nothing has been started or opened.
    EXPECT_TRUE(Starter.Programs.isEmpty()) << Case.Template.toStdString();
    EXPECT_TRUE(Starter.Urls.isEmpty()) << Case.Template.toStdString();
  }
  // A dash inside an argument, or after "--", is only text.
  TRecordingStarter Starter;
  RunHandler(QStringLiteral("ssh -- x{Value}"), *R.Connection, Starter);
  // value(0) gives an empty list when nothing was started, so a missing start fails this
  // comparison instead of indexing out of range.
  EXPECT_EQ(Starter.ArgumentLists.value(0), (QStringList{"--", "x-oProxyCommand=touch /tmp/q"}));
}

TEST(UserHandlerTest, AddressTemplatesEncodeEveryValue) {
  const TRecords R(HostileProcess(), "evil.example/../?q=1#frag@x", "2001:db8::1", "a b&c=d");
  struct TCase {
    QString Template;
    QString Url;
  };
  // In the path, /, ?, # and @ from the value are percent-encoded, so the value cannot add
  // segments, a query or a fragment. In the query, space, & and = are encoded, so it cannot add
  // parameters. The IPv6 colons inside brackets stay as they are. Spaces around the template are
  // trimmed.
  const std::vector<TCase> Cases = {
      {"https://who.is/whois-ip/ip-address/{Value}", "https://who.is/whois-ip/ip-address/evil.example%2F..%2F%3Fq%3D1%23frag%40x"},
      {"https://search.example/?q={Location}&lang=en", "https://search.example/?q=a%20b%26c%3Dd&lang=en"},
      {"http://[{Address}]:8080/status", "http://[2001:db8::1]:8080/status"},
      {"  https://x.example/{Hash}  ", "https://x.example/18369614221190020847"},
  };
  for (const TCase& Case : Cases) {
    TRecordingStarter Starter;
    RunHandler(Case.Template, *R.Connection, Starter);
    ASSERT_EQ(Starter.Urls.size(), 1) << Case.Template.toStdString();
    // Compared in fully encoded form, so the check sees exactly the escapes that will be sent.
    EXPECT_EQ(Starter.Urls[0].toString(QUrl::FullyEncoded), Case.Url);
    EXPECT_TRUE(Starter.Programs.isEmpty());
  }
  // Whether a handler is an address is the template's choice, never a value's.
  const TRecords Tricky(HostileProcess(), "https://evil.example/", "192.0.2.1", "XX");
  TRecordingStarter Starter;
  RunHandler(QStringLiteral("echo {Value}"), *Tricky.Connection, Starter);
  EXPECT_TRUE(Starter.Urls.isEmpty());
  EXPECT_EQ(Starter.ArgumentLists.value(0), QStringList{"https://evil.example/"});
  // A scheme containing '+' still counts as an address. A template that starts with a placeholder,
  // or that has a URL only in a later word, is a command.
  EXPECT_TRUE(IsUrlTemplate(QStringLiteral("git+ssh://host/x")));
  EXPECT_FALSE(IsUrlTemplate(QStringLiteral("{Value}")));
  EXPECT_FALSE(IsUrlTemplate(QStringLiteral("echo https://x")));
}

TEST(UserHandlerTest, FailuresToStartCarryTheReason) {
  const TRecords R(HostileProcess(), "example.org", "192.0.2.1", "XX");
  TRecordingStarter Starter;
  // Every start now fails; the message is "Cannot start", then the program word, then the
  // starter's reason.
  Starter.Failure = QStringLiteral("execv: No such file or directory");
  try {
    RunHandler(QStringLiteral("nosuchprogram {Value}"), *R.Connection, Starter);
    ADD_FAILURE() << "no error";
  } catch (const EHandlerError& E) {
    EXPECT_EQ(E.Message(), "Cannot start nosuchprogram: execv: No such file or directory");
  }
  // Failure is still set, but an address template goes through OpenUrl only.
  Starter.UrlAccepted = false;
  try {
    RunHandler(QStringLiteral("https://who.is/{Value}"), *R.Connection, Starter);
    ADD_FAILURE() << "no error";
  } catch (const EHandlerError& E) {
    EXPECT_EQ(E.Message(), "Cannot open https://who.is/example.org");
  }

  // The desktop starter reports the system's reason.
  TDesktopStarter Desktop;
  // A real start of a path that does not exist must come back with the system's error text, not an
  // empty optional.
  const std::optional<QString> Reason = Desktop.StartProgram(QStringLiteral("/nonexistent/quillon-test"), {});
  ASSERT_TRUE(Reason);
  EXPECT_TRUE(Reason->contains(QStringLiteral("No such file or directory"))) << Reason->toStdString();
}

// One real start: a script writes the arguments it received, each ended by a NUL, so the
// file shows exactly the argument vector the program got.
TEST(UserHandlerTest, ARealProgramReceivesTheHostileValuesLiterally) {
  GuiTest::App();
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  const QString Script = Dir.filePath(QStringLiteral("argv.sh"));
  const QString Output = Dir.filePath(QStringLiteral("argv.out"));
  const QString Marker = Dir.filePath(QStringLiteral("pwned"));
  {
    QFile File(Script);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    // The first argument is the output path and is shifted away; each remaining argument is
    // printed followed by a NUL. The file is written under a .tmp name and then renamed, so it
    // appears only once it is complete and the wait below never reads half of it.
    File.write("#!/bin/sh\nout=$1\nshift\nprintf '%s\\0' \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
    File.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  // Each value would create Marker if any shell ran it: through a command separator, through
  // $(...), and through backticks.
  const std::string Hostile = "x; touch " + Marker.toStdString() + " #";
  const std::string Sub = "$(touch " + Marker.toStdString() + ")";
  const TRecords R(HostileProcess(), Hostile, Sub, "`touch " + Marker.toStdString() + "`");
  TDesktopStarter Starter;
  // The script and output paths are single-quoted so spaces in the temporary directory cannot
  // split them. After the output path the script gets four arguments: the unquoted value, the
  // double-quoted value, the unquoted value, and the escaped space giving "a b".
  RunHandler(QStringLiteral("'%1' '%2' {Value} \"{Address}\" {Location} a\\ b").arg(Script, Output), *R.Connection, Starter);

  QElapsedTimer Timer;
  Timer.start();
  while (!QFile::exists(Output) && Timer.elapsed() < 10000) QThread::msleep(20);
  QFile File(Output);
  ASSERT_TRUE(File.open(QIODevice::ReadOnly)) << "the script did not run";
  QList<QByteArray> Received = File.readAll().split('\0');
  ASSERT_FALSE(Received.isEmpty());
  // split leaves an empty element after the final NUL; dropping it leaves exactly one element per
  // argument.
  Received.removeLast(); // after the last NUL
  const QList<QByteArray> Expected = {QByteArray::fromStdString(Hostile), QByteArray::fromStdString(Sub),
                                      QByteArray::fromStdString("`touch " + Marker.toStdString() + "`"), "a b"};
  EXPECT_EQ(Received, Expected);
  EXPECT_FALSE(QFile::exists(Marker)) << "a value was run as a command";
}

}  // namespace
