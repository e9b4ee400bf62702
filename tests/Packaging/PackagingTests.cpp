// What the packages ship besides the programs, checked from the build tree: the manual
// pages render without warnings and name every option and command the programs know; the
// bash completion of qlctl completes them and asks the service of the line being
// completed for its process ids; `cmake --install --prefix` lays out the whole tree under
// the prefix, and a QLCore run from there finds its country database and configuration.
// The Debian packages themselves are installed and removed by
// tests/Packaging/PackageInstallTest.sh (scripts/package.sh runs it).

#include "Support/ChildProcess.h"
#include "Support/FreePort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using TestSupport::FreePort;
using TestSupport::ReadFile;
using TestSupport::TChildProcess;
using TestSupport::TTempDir;
using TestSupport::WriteFile;
namespace fs = std::filesystem;

namespace {

const fs::path kSource = QUILLON_SOURCE_DIR;
const fs::path kCompletion = kSource / "completion" / "qlctl";

struct TRun {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

TRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  TChildProcess child(program, args, env);
  TRun run;
  run.Exit = child.WaitFor(120s).value_or(-1);
  run.Out = child.Stdout();
  run.Err = child.Stderr();
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool IsWordChar(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }

// The word of lower-case letters and dashes at text[at]; "" when none begins there.
std::string WordAt(const std::string& text, std::size_t at) {
  if (at >= text.size() || text[at] < 'a' || text[at] > 'z') return {};
  std::size_t end = at;
  while (end < text.size() && IsWordChar(text[end])) ++end;
  return text.substr(at, end - at);
}

// Every "--option" a --help text names.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  for (std::size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2))
    if (const std::string word = WordAt(help, at + 2); !word.empty()) options.insert("--" + word);
  return options;
}

// The commands of qlctl's --help: the first word of each line of its "Commands:" part
// that is indented by two blanks.
std::set<std::string> HelpCommands(const std::string& help) {
  std::set<std::string> commands;
  bool inCommands = false;
  for (const std::string& line : Lines(help)) {
    if (line == "Commands:") inCommands = true;
    else if (!line.empty() && line[0] != ' ') inCommands = false;
    if (inCommands && line.rfind("  ", 0) == 0)
      if (const std::string word = WordAt(line, 2); !word.empty()) commands.insert(word);
  }
  return commands;
}

// A manual page's source with roff's minus signs as the plain text shows them.
std::string PageText(const std::string& page) {
  std::string text = ReadFile(kSource / "man" / page);
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
  return text;
}

// What the completion offers at the end of line, as bash would call it for qlctl.
std::vector<std::string> Complete(const std::string& line) {
  const std::string script = "source \"$1\"; COMP_LINE=$2; COMP_POINT=${#2}; COMP_WORDBREAKS=$' \\t\\n\"\\'><=;|&(:';"
                             "_qlctl; printf '%s\\n' \"${COMPREPLY[@]}\"";
  const TRun run = RunProgram("/bin/bash", {"-c", script, "bash", kCompletion.string(), line});
  EXPECT_EQ(run.Exit, 0) << line << ": " << run.Err;
  EXPECT_EQ(run.Err, "") << line;
  std::vector<std::string> words = Lines(run.Out);
  std::erase(words, "");
  return words;
}

using TWords = std::vector<std::string>;

} // namespace

// --- manual pages ----------------------------------------------------------------------

TEST(ManPages, RenderWithoutWarnings) {
  for (const char* page : {"QLCore.8", "qlctl.1", "QLGUI.1"}) {
    const std::string path = (kSource / "man" / page).string();
    TRun run = RunProgram(GROFF_PATH, {"-ww", "-man", "-Tutf8", "-z", path});
    EXPECT_EQ(run.Exit, 0) << page;
    EXPECT_EQ(run.Err, "") << page;
    // man adds its preprocessors and the page width; --warnings passes -w w to groff.
    run = RunProgram(MAN_PATH, {"--warnings=w", "-l", "-P", "cat", path}, {"MANWIDTH=80", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(run.Exit, 0) << page;
    EXPECT_EQ(run.Err, "") << page;
    EXPECT_NE(run.Out.find("SYNOPSIS"), std::string::npos) << page;
    EXPECT_NE(run.Out.find("EXIT STATUS"), std::string::npos) << page;
    EXPECT_NE(run.Out.find("EXAMPLES"), std::string::npos) << page;
  }
}

// A new option or command that the manual pages or the completion leave out fails here.
TEST(ManPages, NameEveryOptionAndCommandOfTheHelpTexts) {
  const TRun core = RunProgram(QLCORE_PATH, {"--help"});
  ASSERT_EQ(core.Exit, 0);
  const std::string corePage = PageText("QLCore.8");
  for (const std::string& option : HelpOptions(core.Out)) EXPECT_NE(corePage.find(option), std::string::npos) << option;
  for (const char* word : {"sinstall", "suninstall"}) EXPECT_NE(corePage.find(word), std::string::npos) << word;

  const TRun qlctl = RunProgram(QLCTL_PATH, {"--help"});
  ASSERT_EQ(qlctl.Exit, 0);
  const std::string page = PageText("qlctl.1");
  const std::set<std::string> options = HelpOptions(qlctl.Out);
  const std::set<std::string> commands = HelpCommands(qlctl.Out);
  ASSERT_GE(options.size(), 20u) << qlctl.Out;
  ASSERT_EQ(commands.size(), 12u) << qlctl.Out;
  for (const std::string& option : options) EXPECT_NE(page.find(option), std::string::npos) << "qlctl.1 lacks " << option;
  for (const std::string& command : commands)
    EXPECT_NE(page.find("\n.B " + command), std::string::npos) << "qlctl.1 lacks the command " << command;

  // The completion offers the same commands, and among them every option.
  const std::string q = std::string(QLCTL_PATH) + " ";
  const TWords offered = Complete(q);
  EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), commands) << "the completion's commands";
  std::set<std::string> offeredOptions;
  for (const std::string& command : commands)
    for (const std::string& option : Complete(q + command + " --")) offeredOptions.insert(option);
  for (const std::string& option : options)
    EXPECT_TRUE(offeredOptions.count(option)) << "the completion never offers " << option;
}

// --- bash completion -------------------------------------------------------------------

TEST(QlctlCompletion, CommandsOptionsAndValues) {
  const std::string q = std::string(QLCTL_PATH) + " ";
  const std::pair<std::string, TWords> cases[] = {
      {"", {"top", "connections", "usage", "limit", "delay", "block", "unblock", "priority", "autoblock",
            "device-limit", "settings", "discover"}},
      {"d", {"delay", "device-limit", "discover"}},
      {"--host 10.0.0.1:8702 u", {"usage", "unblock"}},
      {"--host=[::1]:8702 --password-file /dev/null se", {"settings"}},
      {"top --", {"--host", "--password-file", "--help", "--version", "--once", "--json"}},
      {"limit 1 --", {"--host", "--password-file", "--help", "--version", "--recv", "--send"}},
      {"usage --b", {"--by-date", "--by-hour"}},
      {"usage --period ", {"this-month", "last-month", "this-year", "all"}},
      {"usage --period l", {"last-month"}},
      // Bash completes only what follows "=", so only that is offered.
      {"usage --period=this-", {"this-month", "this-year"}},
      {"usage --report ", {"html", "txt", "csv"}},
      {"usage --by-hour 2026-01-31 --report=t", {"txt"}},
      // Every option that takes a value takes the next word with it, wherever it stands.
      {"--row 5 li", {"limit"}},
      {"-o usage.htm --month-start 3 li", {"limit"}},
      {"--output x --from 2026-01-01 --to 2026-01-31 --by-date 0 --recv 1 --send 2 li", {"limit"}},
      {"settings --lan-filter ", {"on", "off"}},
      {"settings --month-start 3 --c", {"--clear-password"}},
      {"device-limit --o", {"--off"}},
      {"priority 42 ", {"high", "normal", "low"}},
      {"priority 42 l", {"low"}},
      {"autoblock ", {"list", "add", "remove"}},
      {"autoblock list --", {"--host", "--password-file", "--help", "--version", "--json"}},
      // Past the command's arguments, and after "--", nothing is made up.
      {"priority 42 low ", {}},
      {"block 42 ", {}},
      {"discover ", {}},
      {"-- --", {}},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(Complete(q + line), expected) << "line: " << line;

  // A value that is a file: the folder's entries, and "-" (standard input) for a new password.
  TTempDir dir;
  WriteFile(dir.Path() / "secret", "x\n");
  const std::string folder = dir.Path().string() + "/";
  EXPECT_EQ(Complete(q + "--password-file " + folder + "s"), TWords{folder + "secret"});
  EXPECT_EQ(Complete(q + "settings --new-password-file " + folder + "s"), TWords{folder + "secret"});
  EXPECT_TRUE(Contains(Complete(q + "settings --new-password-file "), "-"));
  EXPECT_EQ(Complete(q + "usage --report html -o " + folder + "s"), TWords{folder + "secret"});
}

namespace {

// A QLCore on the simulated network, on loopback and a port of its own.
class CompletionAgainstQLCore : public ::testing::Test {
protected:
  void SetUp() override {
    FPort = FreePort();
    WriteFile(FDir.Path() / "QLService.conf", "[Parameters]\nLocalOnly=1\n");
    FCore = std::make_unique<TChildProcess>(
        QLCORE_PATH, std::vector<std::string>{"--data-dir", (FDir.Path() / "data").string(), "--config",
                                              (FDir.Path() / "QLService.conf").string(), "--port",
                                              std::to_string(FPort), "--backend", "sim"});
    ASSERT_TRUE(FCore->WaitForStderr("Quillon engine has started", 20s)) << FCore->Stderr();
  }
  void TearDown() override {
    FCore->Signal(SIGTERM);
    EXPECT_EQ(FCore->WaitFor(10s), 0) << FCore->Stderr();
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(FPort); }

  TRun Qlctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--host", Host()});
    return RunProgram(QLCTL_PATH, args, {"QLCTL_PASSWORD_FILE="});
  }

  // Completes line after "qlctl --host HOST", waiting for the service's once-a-second
  // process scan to list want.
  std::vector<std::string> CompleteUntil(const std::string& line, const std::string& want) {
    std::vector<std::string> words;
    for (int attempt = 0; attempt < 50; ++attempt) {
      words = Complete(std::string(QLCTL_PATH) + " --host " + Host() + " " + line);
      if (Contains(words, want)) break;
      std::this_thread::sleep_for(200ms);
    }
    return words;
  }

  TTempDir FDir;
  std::uint16_t FPort = 0;
  std::unique_ptr<TChildProcess> FCore;
};

} // namespace

TEST_F(CompletionAgainstQLCore, ProcessIdsComeFromTheServiceOfTheLine) {
  TChildProcess sleeper("/bin/sleep", {"120"});
  const std::string pid = std::to_string(sleeper.Pid());
  const std::string core = std::to_string(FCore->Pid());

  const TWords ids = CompleteUntil("limit ", pid);
  ASSERT_TRUE(Contains(ids, pid)) << "the sleeper is missing";
  EXPECT_TRUE(Contains(ids, core)) << "QLCore itself is missing";
  for (const std::string& id : ids) EXPECT_TRUE(std::all_of(id.begin(), id.end(), ::isdigit)) << id;

  // Every command that takes a PID, the host written with "=", and a typed prefix.
  for (const char* command : {"connections", "delay", "block", "unblock", "priority"})
    EXPECT_TRUE(Contains(Complete(std::string(QLCTL_PATH) + " --host " + Host() + " " + command + " "), pid)) << command;
  EXPECT_TRUE(Contains(Complete(std::string(QLCTL_PATH) + " --host=" + Host() + " block "), pid));
  for (const std::string& id : Complete(std::string(QLCTL_PATH) + " --host " + Host() + " block " + pid.substr(0, 1)))
    EXPECT_EQ(id[0], pid[0]) << id;

  // Another address: that service's table, here nobody's.
  const std::string elsewhere = "127.0.0.1:" + std::to_string(FreePort());
  EXPECT_EQ(Complete(std::string(QLCTL_PATH) + " --host " + elsewhere + " limit "), TWords{});
}

TEST_F(CompletionAgainstQLCore, UsesThePasswordFileOfTheLine) {
  TChildProcess sleeper("/bin/sleep", {"120"});
  const std::string pid = std::to_string(sleeper.Pid());
  ASSERT_TRUE(Contains(CompleteUntil("block ", pid), pid));

  const fs::path password = FDir.Path() / "password";
  WriteFile(password, "completion-secret\n");
  const TRun set = Qlctl({"settings", "--new-password-file", password.string()});
  ASSERT_EQ(set.Exit, 0) << set.Err;

  const std::string line = std::string(QLCTL_PATH) + " --host " + Host();
  EXPECT_EQ(Complete(line + " block "), TWords{}) << "the service answered without its password";
  EXPECT_TRUE(Contains(Complete(line + " --password-file " + password.string() + " block "), pid));
  EXPECT_TRUE(Contains(Complete(line + " --password-file=\"" + password.string() + "\" block "), pid));
}

TEST_F(CompletionAgainstQLCore, AutoblockRemoveOffersTheServicesRules) {
  const std::string spaced = (FDir.Path() / "my apps").string() + "/*";
  const std::string plain = (FDir.Path() / "tools").string() + "/run";
  for (const std::string& pattern : {spaced, plain}) ASSERT_EQ(Qlctl({"autoblock", "add", pattern}).Exit, 0) << pattern;

  const std::string line = std::string(QLCTL_PATH) + " --host " + Host() + " autoblock remove ";
  const TWords rules = Complete(line);
  EXPECT_EQ(rules.size(), 2u);
  EXPECT_TRUE(Contains(rules, spaced));
  EXPECT_TRUE(Contains(rules, plain));
  EXPECT_EQ(Complete(line + (FDir.Path() / "my").string()), TWords{spaced});
}

// --- cmake --install -------------------------------------------------------------------

TEST(InstallTree, PrefixHoldsTheWholeTreeAndQLCoreFindsItsFiles) {
  TTempDir dir;
  const fs::path prefix = dir.Path() / "prefix with space";
  const TRun install = RunProgram(CMAKE_PATH, {"--install", QUILLON_BINARY_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(install.Exit, 0) << install.Out << install.Err;

  std::set<std::string> expected = {
      "sbin/QLCore",
      "bin/qlctl",
      "etc/quillon/QLService.conf",
      "lib/systemd/system/QLService.service",
      "share/man/man8/QLCore.8.gz",
      "share/man/man1/qlctl.1.gz",
      "share/bash-completion/completions/qlctl",
      "share/doc/quillon/copyright",
  };
  const bool bundled = fs::exists(QUILLON_GEO_DB);
  if (bundled) expected.insert("share/quillon/" + fs::path(QUILLON_GEO_DB).filename().string());
#ifdef QUILLON_BUILD_GUI
  const int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
  // The console's Help menu opens the README from its documentation folder.
  expected.insert(std::string(QUILLON_INSTALL_DOCDIR) + "/README.md");
  for (const char* file : {"bin/QLGUI", "share/man/man1/QLGUI.1.gz", "share/applications/QLGUI.desktop",
                                  "share/metainfo/com.marovane.Quillon.metainfo.xml",
                                  "share/icons/hicolor/scalable/apps/quillon.svg"})
    expected.insert(file);
  for (int size : sizes)
    expected.insert("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/quillon.png");
#endif
  std::set<std::string> installed;
  for (const auto& entry : fs::recursive_directory_iterator(prefix))
    if (!entry.is_directory()) installed.insert(fs::relative(entry.path(), prefix).string());
  EXPECT_EQ(installed, expected);

  // Compressed pages hold the source; the icons have their folder's size.
  for (const auto& [page, source] : {std::pair{"share/man/man8/QLCore.8.gz", "QLCore.8"}, {"share/man/man1/qlctl.1.gz", "qlctl.1"}}) {
    const TRun unpacked = RunProgram(GZIP_PATH, {"-dc", (prefix / page).string()});
    EXPECT_EQ(unpacked.Out, ReadFile(kSource / "man" / source)) << page;
  }
#ifdef QUILLON_BUILD_GUI
  for (int size : sizes) {
    const std::string side = std::to_string(size);
    const std::string png = ReadFile(prefix / ("share/icons/hicolor/" + side + "x" + side + "/apps/quillon.png"));
    ASSERT_GE(png.size(), 24u) << side;
    EXPECT_EQ(png.substr(1, 3), "PNG");
    const auto be32 = [&](std::size_t at) {
      return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
             (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), std::uint32_t(size));
    EXPECT_EQ(be32(20), std::uint32_t(size));
  }
#endif

  // The unit runs the QLCore of this prefix, quoted for the blank in its path.
  const std::string unit = ReadFile(prefix / "lib/systemd/system/QLService.service");
  EXPECT_NE(unit.find("\nExecStart=\"" + (prefix / "sbin/QLCore").string() + "\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nStateDirectory=Marovane/Quillon\n"), std::string::npos) << unit;
  EXPECT_NE(ReadFile(prefix / "etc/quillon/QLService.conf").find("\nLocalOnly=1\n"), std::string::npos);

  // The installed QLCore, with the installed configuration: it starts, finds the country
  // database in the prefix's data folder, and answers on loopback.
  const std::uint16_t port = FreePort();
  TChildProcess core((prefix / "sbin/QLCore").string(),
                     {"--config", (prefix / "etc/quillon/QLService.conf").string(), "--data-dir",
                      (dir.Path() / "data").string(), "--port", std::to_string(port), "--backend", "sim"});
  ASSERT_TRUE(core.WaitForStderr("Quillon engine has started", 20s)) << core.Stderr();
  if (bundled) {
    // QLCore names the folder from its own path, which has no symbolic links.
    const fs::path database = fs::canonical(prefix) / "share/quillon" / fs::path(QUILLON_GEO_DB).filename();
    EXPECT_NE(core.Stderr().find("Country database: " + database.string() + "\n"), std::string::npos) << core.Stderr();
  } else {
    EXPECT_EQ(core.Stderr().find("Country database:"), std::string::npos) << core.Stderr();
  }
  const TRun top = RunProgram((prefix / "bin/qlctl").string(), {"--host", "127.0.0.1:" + std::to_string(port), "top", "--once"},
                       {"QLCTL_PASSWORD_FILE="});
  EXPECT_EQ(top.Exit, 0) << top.Err;
  core.Signal(SIGTERM);
  EXPECT_EQ(core.WaitFor(10s), 0) << core.Stderr();
}
