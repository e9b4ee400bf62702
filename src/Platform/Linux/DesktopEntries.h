#pragma once

// The freedesktop.org desktop entries of the installed applications, indexed by the
// executable each one starts. The process layer takes a program's description from its
// entry's Name=, the icon lookup its icon from Icon=; both share one index so the entries
// are read once.
//
// Where: applications/ (and folders below it) of each XDG data folder, in XDG order
// ($XDG_DATA_HOME, then $XDG_DATA_DIRS). Only the main [Desktop Entry] group counts; other
// groups ([Desktop Action ...]) have Names and Execs of their own that do not describe the
// program. Hidden and NoDisplay entries still describe their program.
//
// Which executable an entry names: its TryExec when it has one, else the first word of its
// Exec after an "env" prefix (variables and options); a bare name is looked up on the search
// path like a shell would. The index holds that path and, when it is a symbolic link, the
// file it leads to, because the kernel reports a process's executable with links resolved.
// An Exec that runs a shell command line ("sh -c ...") names no executable: the program is
// hidden in the script, and the shell itself must not take the application's name. When
// several entries name one executable, the first in XDG order wins (within a folder, by
// file name).
//
// Threads: FindByExecutable may be called from any thread; the index guards itself.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

struct TDesktopEntry {
  std::string FileName;  // the .desktop file it was read from
  std::string DesktopId; // path below applications/ with "/" turned into "-"
  std::string Name;      // Name= without locale; never Name[xx]=
  std::string Icon;      // Icon= as written: a theme icon name or an absolute file path
  std::string Exec;      // Exec= after the string escapes (\s, \n, \t, \r, \\) are undone
  std::string TryExec;
  bool Hidden = false;
  bool NoDisplay = false;
};

class TDesktopEntryIndex {
public:
  // dataDirs: the XDG data folders in order of precedence (each gets "/applications"
  // appended); searchPath: the folders a bare program name is looked up in, in order.
  TDesktopEntryIndex(std::vector<std::string> dataDirs, std::vector<std::string> searchPath);
  ~TDesktopEntryIndex();

  // $XDG_DATA_HOME (default ~/.local/share, none without $HOME), then $XDG_DATA_DIRS
  // (default /usr/local/share:/usr/share). Relative entries are ignored, as XDG asks.
  static std::vector<std::string> DataDirsFromEnvironment();
  // $PATH, or systemd's default search path when it is unset. Empty and relative entries
  // are ignored: the service must not resolve programs against its working folder.
  static std::vector<std::string> SearchPathFromEnvironment();

  // The entry whose executable is the file at path (an absolute path as the kernel reports
  // it), or nothing. Before looking, re-reads the entries if an applications folder (or a
  // folder below one) has changed since the last reading: files added, removed or renamed,
  // or a folder that appeared or vanished. An entry edited in place is picked up at the
  // next such change.
  std::optional<TDesktopEntry> FindByExecutable(const std::string& path);

  // How often the entries have been read, for tests that check the cache is kept.
  std::uint64_t ScanCount() const;

  // Reads the main group of a desktop file's text; nothing when it has none.
  static std::optional<TDesktopEntry> ParseEntry(std::string_view text);
  // Splits an Exec value (string escapes already undone) into its arguments: double
  // quotes group, and inside them a backslash escapes " ` $ \ . Field codes (%f, %U, ...)
  // are dropped, an argument that is only a field code entirely; "%%" is a percent sign.
  static std::vector<std::string> SplitExec(std::string_view exec);
  // The word of an Exec value that names the program: "env" with its options and
  // variable assignments skipped; empty for a shell command line or an empty Exec.
  static std::string ProgramOfExec(std::string_view exec);
  // A program word as a path: absolute words as they are; bare names looked up on the
  // search path (the first executable regular file); empty when not found or relative.
  std::string ResolveProgram(const std::string& word) const;

private:
  struct TSnapshot;
  struct TFolderStamp;

  bool FoldersChanged() const;
  void Scan();
  void ScanFolder(const std::string& root, TSnapshot& snapshot, std::vector<TFolderStamp>& stamps) const;
  void AddEntry(TDesktopEntry entry, TSnapshot& snapshot) const;

  const std::vector<std::string> FDataDirs;
  const std::vector<std::string> FSearchPath;

  mutable std::mutex FLock;
  std::unique_ptr<TSnapshot> FSnapshot;     // guarded by FLock; null until the first look-up
  std::vector<TFolderStamp> FStamps;        // guarded by FLock: the folders as last read
  std::int64_t FScanStartNs = 0;            // guarded by FLock: wall clock of the last reading
  std::uint64_t FScanCount = 0;             // guarded by FLock
};

} // namespace Platform
