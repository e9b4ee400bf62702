// Descriptions from desktop entries: parsing of the files and the index over the XDG data
// folders, fed from a temporary folder tree.

#include "Platform/Linux/DesktopEntries.h"
#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using Platform::TDesktopEntryIndex;

// Only keys of the [Desktop Entry] group count; the action groups before and after it are ignored.
// CRLF line ends and spaces around the key, the '=' and the value are trimmed. The first plain
// Name wins over the localised Name[de] and over a later repeat.
TEST(DesktopEntry, ParsesTheMainGroupOnly) {
  const auto entry = TDesktopEntryIndex::ParseEntry("# comment\r\n"
                                                    "\n"
                                                    "[Desktop Action new-window]\n"
                                                    "Name=New Window\n"
                                                    "Exec=other --new\n"
                                                    "[Desktop Entry]\r\n"
                                                    "Type=Application\r\n"
                                                    "Name[de]=Dateien\n"
                                                    "Name = Files \r\n"
                                                    "Name=Second Name\n"
                                                    "GenericName=File Manager\n"
                                                    "Exec=nautilus --new-window %U\n"
                                                    "TryExec=nautilus\n"
                                                    "Icon=org.gnome.Nautilus\n"
                                                    "NoDisplay=true\n"
                                                    "Hidden=false\n"
                                                    "[Desktop Action other]\n"
                                                    "Icon=wrong\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Name, "Files"); // localised and repeated keys do not replace it
  EXPECT_EQ(entry->Exec, "nautilus --new-window %U");
  EXPECT_EQ(entry->TryExec, "nautilus");
  EXPECT_EQ(entry->Icon, "org.gnome.Nautilus");
  EXPECT_TRUE(entry->NoDisplay);
  EXPECT_FALSE(entry->Hidden);

  // A text without a main group, like an empty text, gives no entry at all.
  EXPECT_FALSE(TDesktopEntryIndex::ParseEntry("[Desktop Action x]\nName=A\nExec=a\n"));
  EXPECT_FALSE(TDesktopEntryIndex::ParseEntry(""));
}

TEST(DesktopEntry, StringEscapesComeBeforeExecQuoting) {
  // In the file: \s is a space, \\ one backslash; what remains is Exec's own quoting, where
  // \\ inside quotes is again one backslash.
  const auto entry = TDesktopEntryIndex::ParseEntry("[Desktop Entry]\nName=Pi\\sApp\\tX\nExec=prog \"a\\\\\\\\b\" \\q\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Name, "Pi App\tX");
  EXPECT_EQ(entry->Exec, "prog \"a\\\\b\" \\q");
  EXPECT_EQ(TDesktopEntryIndex::SplitExec(entry->Exec), (std::vector<std::string>{"prog", "a\\b", "\\q"}));
}

// Whitespace of any amount separates arguments. Field codes such as %U, %f, %i, %c and %k are
// dropped, even when joined to text as in --file=%f, and %% becomes %. Double quotes group words;
// inside them a backslash escapes only ", $, ` and backslash, so \e stays two characters. An empty
// quoted argument survives, and adjacent quoted and unquoted pieces join into one argument.
TEST(DesktopEntry, SplitExec) {
  struct Case {
    const char* exec;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"prog", {"prog"}},
      {"prog %U", {"prog"}},
      {"  prog   --a \t %f  ", {"prog", "--a"}},
      {"\"/opt/my app/prog\" --x", {"/opt/my app/prog", "--x"}},
      {"prog \"say \\\"hi\\\"\"", {"prog", "say \"hi\""}},
      {"prog \"a\\$b\\`c\\\\d\\e\"", {"prog", "a$b`c\\d\\e"}},
      {"prog 100%%", {"prog", "100%"}},
      {"prog --file=%f --icon %i %c %k", {"prog", "--file=", "--icon"}},
      {"prog \"\"", {"prog", ""}},
      {"prog \"%f\"", {"prog", "%f"}}, // no field codes inside quotes
      {"pre\"fix mid\"post", {"prefix midpost"}},
      {"", {}},
      {"%U", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(TDesktopEntryIndex::SplitExec(c.exec), c.args) << c.exec;
}

// env is looked through: its options (with their arguments, as for -u and --chdir), NAME=value
// assignments, -- and the string given to -S are skipped to reach the program. A shell started
// with -c, env with no program, and a text of field codes only all give an empty result.
TEST(DesktopEntry, ProgramOfExec) {
  struct Case {
    const char* exec;
    const char* program;
  };
  const Case cases[] = {
      {"prog %U", "prog"},
      {"/usr/bin/prog --x", "/usr/bin/prog"},
      {"\"/opt/a b/prog\" %F", "/opt/a b/prog"},
      {"env FOO=1 BAR=\"x y\" prog --a", "prog"},
      {"/usr/bin/env -u HOME -i LANG=C prog", "prog"},
      {"env --unset=X --chdir /tmp prog", "prog"},
      {"env -S \"FOO=1 prog --x\"", "prog"},
      {"env -- prog", "prog"},
      {"env FOO=1", ""},
      {"sh -c \"prog --now\"", ""}, // the program is hidden in a shell command line
      {"/bin/bash -lc prog", ""},
      {"%U", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TDesktopEntryIndex::ProgramOfExec(c.exec), c.program) << c.exec;
}

namespace {

// Three XDG data folders (a user's, two system ones) and a search path of three folders.
class DesktopIndex : public testing::Test {
protected:
  // The missing "absent" folder is left out on purpose, so that a data folder that appears later
  // can be tested. "real" holds a symlink target.
  void SetUp() override {
    for (const char* d : {"home", "sys1", "sys2", "noexec", "bin", "bin2", "real"}) fs::create_directories(Root() / d);
  }
  fs::path Root() const { return FDir.Path(); }
  std::string P(const std::string& relative) const { return (Root() / relative).string(); }

  // Creates subfolders such as applications/kde before writing the desktop file.
  void Entry(const std::string& relative, const std::string& text) {
    fs::create_directories((Root() / relative).parent_path());
    TestSupport::WriteFile(Root() / relative, text);
  }
  // Written with the third argument set, unlike the plain file at noexec/alpha that the search
  // must skip.
  void Program(const std::string& relative) { TestSupport::WriteFile(Root() / relative, "", true); }

  TDesktopEntryIndex Make() {
    // The data folders in priority order, with the missing "absent" between the system ones. The
    // search path puts noexec first, so its non-executable alpha must be passed over.
    return TDesktopEntryIndex({P("home"), P("sys1"), P("absent"), P("sys2")}, {P("noexec"), P("bin"), P("bin2")});
  }
  std::string NameOf(TDesktopEntryIndex& index, const std::string& path) {
    const auto e = index.FindByExecutable(path);
    // "-" stands for no entry, so all cases compare plain strings.
    return e ? e->Name : "-";
  }
  // Moves every folder's time stamp into the past, so that only a later change is news.
  void AgeFolders(int secondsAgo) {
    // Only folders are aged. The recursive walk reaches every subfolder, so any file written
    // afterwards leaves its folder newer than this time.
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo);
    for (const auto& e : fs::recursive_directory_iterator(Root()))
      if (e.is_directory()) fs::last_write_time(e.path(), when);
  }

  TestSupport::TTempDir FDir;
};

} // namespace

TEST_F(DesktopIndex, FindsTheEntryNamingAnExecutable) {
  for (const char* p : {"bin/alpha", "bin2/alpha", "bin/gamma", "bin/delta-bin", "bin/delta-launcher", "bin/epsilon",
                        "bin/zeta", "bin/zeta-action", "bin/theta", "bin/sh", "bin/kappa", "bin/dup", "bin/omega",
                        "real/iota"})
    Program(p);
  TestSupport::WriteFile(Root() / "noexec/alpha", ""); // not executable: the search goes on
  fs::create_directories(Root() / "opt dir");
  Program("opt dir/beta prog");
  fs::create_symlink(Root() / "real/iota", Root() / "bin/iota-link");

  Entry("sys1/applications/alpha.desktop", "[Desktop Entry]\nName[de]=Alfa\nName=Alpha\nExec=alpha %U\nIcon=alpha-icon\n");
  Entry("sys1/applications/beta.desktop", "[Desktop Entry]\nName=Beta\nExec=\"" + P("opt dir/beta prog") + "\" --open %f\n");
  Entry("sys1/applications/gamma.desktop", "[Desktop Entry]\nName=Gamma\nExec=env LANG=C GDK_BACKEND=x11 gamma --x\n");
  // TryExec names the program here: delta-bin is found, while delta-launcher from Exec is not.
  Entry("sys1/applications/delta.desktop", "[Desktop Entry]\nName=Delta\nTryExec=delta-bin\nExec=delta-launcher %F\n");
  // Hidden and NoDisplay do not keep an entry out of this lookup.
  Entry("sys1/applications/epsilon.desktop", "[Desktop Entry]\nName=Epsilon\nExec=epsilon\nHidden=true\nNoDisplay=true\n");
  Entry("sys1/applications/zeta.desktop",
        "[Desktop Action new]\nName=New Zeta\nExec=zeta-action\n[Desktop Entry]\nName=Zeta\nExec=zeta\n");
  Entry("sys1/applications/kde/theta.desktop", "[Desktop Entry]\nName=Theta\nExec=theta\n");
  Entry("sys1/applications/iota.desktop", "[Desktop Entry]\nName=Iota\nExec=iota-link\n");
  Entry("sys1/applications/kappa.desktop", "[Desktop Entry]\nName=Kappa\nExec=sh -c \"kappa --now\"\n");
  Entry("sys1/applications/lambda.desktop", "[Desktop Entry]\nName=Lambda\nExec=not-installed\n");
  // A file without the .desktop suffix is never read, so no program is ever named Mu.
  Entry("sys1/applications/mu.txt", "[Desktop Entry]\nName=Mu\nExec=alpha\n");
  Entry("sys1/applications/nameless.desktop", "[Desktop Entry]\nExec=kappa\n");
  // The same desktop id in two folders, and different ids naming one program.
  Entry("home/applications/dup.desktop", "[Desktop Entry]\nName=User Copy\nExec=dup\n");
  Entry("sys1/applications/dup.desktop", "[Desktop Entry]\nName=System Copy\nExec=dup\n");
  // omega has three entries. Within the first folder, a-omega is chosen over b-omega, so the name
  // is First. sys2's 0-omega loses because its folder comes later. For dup, the user's folder wins
  // over sys1.
  Entry("sys1/applications/b-omega.desktop", "[Desktop Entry]\nName=Second\nExec=omega\n");
  Entry("sys1/applications/a-omega.desktop", "[Desktop Entry]\nName=First\nExec=omega\n");
  Entry("sys2/applications/0-omega.desktop", "[Desktop Entry]\nName=Later Folder\nExec=omega\n");

  // With every folder older than the index, the first scan sees nothing newer, and the whole table
  // of lookups stays at one scan.
  AgeFolders(3600);
  auto index = Make();
  struct Case {
    std::string path;
    const char* name; // "-": no entry
  };
  const Case cases[] = {
      {P("bin/alpha"), "Alpha"},
      {P("bin2/alpha"), "-"}, // a later folder of the search path
      {P("opt dir/beta prog"), "Beta"},
      {P("bin/gamma"), "Gamma"},
      {P("bin/delta-bin"), "Delta"},
      {P("bin/delta-launcher"), "-"},
      {P("bin/epsilon"), "Epsilon"},
      {P("bin/zeta"), "Zeta"},
      {P("bin/zeta-action"), "-"},
      {P("bin/theta"), "Theta"},
      {P("real/iota"), "Iota"}, // the kernel reports the link's target
      {P("bin/iota-link"), "Iota"},
      {P("bin/sh"), "-"},
      {P("bin/kappa"), "-"},
      {P("bin/dup"), "User Copy"},
      {P("bin/omega"), "First"},
      {"/usr/bin/not-installed", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameOf(index, c.path), c.name) << c.path;

  const auto theta = index.FindByExecutable(P("bin/theta"));
  ASSERT_TRUE(theta);
  // For a file in a subfolder of applications, the desktop id joins the relative path with '-'.
  EXPECT_EQ(theta->DesktopId, "kde-theta.desktop");
  EXPECT_EQ(theta->FileName, P("sys1/applications/kde/theta.desktop"));
  EXPECT_EQ(index.FindByExecutable(P("bin/alpha"))->Icon, "alpha-icon");
  // Every lookup above, hits and misses alike, was served by a single scan.
  EXPECT_EQ(index.ScanCount(), 1u);
}

TEST_F(DesktopIndex, ReadsAgainOnlyWhenAFolderChanged) {
  Program("bin/alpha");
  Program("bin/beta");
  Program("bin/gamma");
  Program("bin/delta");
  Entry("sys1/applications/alpha.desktop", "[Desktop Entry]\nName=Alpha\nExec=alpha\n");
  fs::create_directories(Root() / "sys1/applications/sub");
  AgeFolders(3600);
  auto index = Make();

  EXPECT_EQ(NameOf(index, P("bin/alpha")), "Alpha");
  EXPECT_EQ(NameOf(index, P("bin/beta")), "-");
  EXPECT_EQ(NameOf(index, P("bin/alpha")), "Alpha");
  // Repeated lookups, including a miss, do not scan again while no folder time has changed.
  EXPECT_EQ(index.ScanCount(), 1u);

  // A file added to an applications folder.
  Entry("sys1/applications/beta.desktop", "[Desktop Entry]\nName=Beta\nExec=beta\n");
  // The new file gives the applications folder a newer time, so this lookup scans again and finds
  // Beta.
  EXPECT_EQ(NameOf(index, P("bin/beta")), "Beta");
  AgeFolders(3500);
  EXPECT_EQ(NameOf(index, P("bin/beta")), "Beta");
  // Re-aging changed every folder's time once more, so the count is taken only after a lookup has
  // settled it. From then on, a lookup without a change must not raise it.
  const auto settled = index.ScanCount();
  EXPECT_EQ(NameOf(index, P("bin/alpha")), "Alpha");
  EXPECT_EQ(index.ScanCount(), settled);

  // A file added to a folder below one, an applications folder that appears, a removal.
  Entry("sys1/applications/sub/gamma.desktop", "[Desktop Entry]\nName=Gamma\nExec=gamma\n");
  // The sub folder already existed at the first scan, and a file added inside it must also trigger
  // a rescan.
  EXPECT_EQ(NameOf(index, P("bin/gamma")), "Gamma");
  Entry("absent/applications/delta.desktop", "[Desktop Entry]\nName=Delta\nExec=delta\n");
  // A data folder's applications folder that did not exist when the index was made is picked up
  // once it appears.
  EXPECT_EQ(NameOf(index, P("bin/delta")), "Delta");
  fs::remove(Root() / "sys1/applications/alpha.desktop");
  EXPECT_EQ(NameOf(index, P("bin/alpha")), "-");
  EXPECT_GT(index.ScanCount(), settled);
}

// Three readers look things up while beta entries keep appearing in sys2, without aging, so
// rescans happen during the lookups. alpha must never go missing mid-rescan, and beta may be
// absent until seen but is never given another name.
TEST_F(DesktopIndex, LookupsFromManyThreadsWhileEntriesChange) {
  for (const char* p : {"bin/alpha", "bin/beta"}) Program(p);
  Entry("sys1/applications/alpha.desktop", "[Desktop Entry]\nName=Alpha\nExec=alpha\n");
  auto index = Make();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        if (NameOf(index, P("bin/alpha")) != "Alpha") ++wrong;
        const auto beta = NameOf(index, P("bin/beta"));
        if (beta != "-" && beta != "Beta") ++wrong;
      }
    });
  for (int i = 0; i < 20; ++i) {
    Entry("sys2/applications/beta" + std::to_string(i) + ".desktop", "[Desktop Entry]\nName=Beta\nExec=beta\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong, 0);
  // Once the writes stop, beta must be found.
  EXPECT_EQ(NameOf(index, P("bin/beta")), "Beta");
}

TEST(DesktopIndexEnvironment, XdgFoldersAndSearchPath) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  // The four variables are saved and restored at the end, because setenv changes them for the
  // whole process and later tests.
  for (const char* n : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "HOME", "PATH"}) {
    const char* v = getenv(n);
    saved.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
  }
  setenv("HOME", "/home/u", 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_DIRS");
  // With both XDG variables unset, the data home is $HOME/.local/share, followed by
  // /usr/local/share and /usr/share.
  EXPECT_EQ(TDesktopEntryIndex::DataDirsFromEnvironment(),
            (std::vector<std::string>{"/home/u/.local/share", "/usr/local/share", "/usr/share"}));
  setenv("XDG_DATA_HOME", "/data/home", 1);
  setenv("XDG_DATA_DIRS", "/a:relative::/b/", 1);
  // Empty and relative entries of XDG_DATA_DIRS are dropped, and a trailing slash is kept as
  // written.
  EXPECT_EQ(TDesktopEntryIndex::DataDirsFromEnvironment(), (std::vector<std::string>{"/data/home", "/a", "/b/"}));
  setenv("PATH", "/usr/bin::.:bin:/bin", 1);
  // Empty entries, "." and the relative "bin" are all dropped from PATH.
  EXPECT_EQ(TDesktopEntryIndex::SearchPathFromEnvironment(), (std::vector<std::string>{"/usr/bin", "/bin"}));
  for (const auto& s : saved) {
    if (s.value) setenv(s.name, s.value->c_str(), 1);
    else unsetenv(s.name);
  }
}
