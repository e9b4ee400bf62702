/*
 * Indexes the desktop entry files under each data folder's "applications" tree by the program they
 * launch, so that an executable's path can be mapped back to its entry. FindByExecutable rebuilds
 * the whole snapshot under FLock when none exists yet or when any folder stamp from the last scan
 * no longer matches, or lies too close to that scan's start to trust. A scan walks each tree,
 * parses the files in sorted desktop-id order, takes the program from TryExec or else Exec,
 * resolves it against the search path, and keys the entry by that path and its canonical target.
 * Because a key keeps its first entry, earlier data folders and smaller ids win.
 */
#include "Platform/Linux/DesktopEntries.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unordered_map>

namespace Platform {

namespace fs = std::filesystem;

namespace {

// A file modified within this many nanoseconds of a reading may share its time stamp with a
// later change (file times come from a coarse clock: one kernel tick, up to 10 ms, and some
// file systems are coarser), so such a folder is read again at the next look-up.
constexpr std::int64_t RACY_MARGIN_NS = 100'000'000;

// Desktop files are a few kilobytes; anything this large is not one.
constexpr std::uintmax_t MAX_ENTRY_SIZE = 1 << 20;

// Symbolic links can make the applications tree a cycle.
constexpr int MAX_FOLDER_DEPTH = 8;

// Wall-clock time, not monotonic, because it is compared with file modification times.
std::int64_t WallClockNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Also drops a trailing '\r', so files with CRLF line ends parse like LF ones.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The escapes of the "string" value type.
std::string UnescapeString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A lone backslash at the very end is copied as is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    switch (const char c = s[++i]) {
    case 's': out += ' '; break;
    case 'n': out += '\n'; break;
    case 't': out += '\t'; break;
    case 'r': out += '\r'; break;
    case '\\': out += '\\'; break;
    // Unknown escapes keep their backslash, e.g. \" stays \" so SplitExec can still honour it
    // inside quotes.
    default: out += '\\'; out += c; break; // left for the Exec quoting rules
    }
  }
  return out;
}

std::string_view BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Compares only the last path component, so "/bin/sh" and "sh" both count.
bool IsShell(std::string_view program) {
  static constexpr std::string_view shells[] = {"sh", "bash", "dash", "zsh", "ksh", "mksh", "fish"};
  const auto name = BaseName(program);
  return std::find(std::begin(shells), std::end(shells), name) != std::end(shells);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  // Any execute bit counts; it does not check whether this process may run the file.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<std::string> ReadSmallFile(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // Size is checked before opening, so a file that cannot be stat'ed or is over 1 MiB is never
  // read.
  if (ec || size > MAX_ENTRY_SIZE) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

} // namespace

struct TDesktopEntryIndex::TSnapshot {
  std::vector<TDesktopEntry> Entries;
  // Several keys, such as a path and its canonical target, can point at one index.
  std::unordered_map<std::string, size_t> ByExecutable; // path -> index into Entries
};

// Equality covers every field, so a replaced folder (new inode) counts as changed even with an
// equal time stamp.
struct TDesktopEntryIndex::TFolderStamp {
  std::string Path;
  bool Exists = false;
  std::int64_t MTimeNs = 0;
  ino_t Inode = 0;
  dev_t Device = 0;

  static TFolderStamp Of(const std::string& path) {
    // A missing folder or a non-folder stamps as Exists=false with zeros, so its later creation
    // shows as a change.
    TFolderStamp s;
    s.Path = path;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      s.Exists = true;
      s.MTimeNs = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
      s.Inode = st.st_ino;
      s.Device = st.st_dev;
    }
    return s;
  }
  bool operator==(const TFolderStamp&) const = default;
};

TDesktopEntryIndex::TDesktopEntryIndex(std::vector<std::string> dataDirs, std::vector<std::string> searchPath)
    : FDataDirs(std::move(dataDirs)), FSearchPath(std::move(searchPath)) {}

TDesktopEntryIndex::~TDesktopEntryIndex() = default;

std::vector<std::string> TDesktopEntryIndex::DataDirsFromEnvironment() {
  std::vector<std::string> dirs;
  const char* home = std::getenv("XDG_DATA_HOME");
  if (home && home[0] == '/') {
    dirs.emplace_back(home);
  } else if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    dirs.push_back(std::string(h) + "/.local/share");
  }
  const char* env = std::getenv("XDG_DATA_DIRS");
  // An unset or empty XDG_DATA_DIRS falls back to the two default folders; relative items are
  // dropped.
  std::string_view list = env && env[0] ? env : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const auto colon = list.find(':');
    const auto item = list.substr(0, colon);
    if (!item.empty() && item.front() == '/') dirs.emplace_back(item);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return dirs;
}

std::vector<std::string> TDesktopEntryIndex::SearchPathFromEnvironment() {
  const char* env = std::getenv("PATH");
  // Only an unset PATH gets the default list; a set but empty PATH yields no folders.
  std::string_view list = env ? env : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  std::vector<std::string> dirs;
  while (!list.empty()) {
    const auto colon = list.find(':');
    const auto item = list.substr(0, colon);
    if (!item.empty() && item.front() == '/') dirs.emplace_back(item);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return dirs;
}

// Fails only when there is no [Desktop Entry] group; missing keys leave their fields empty.
std::optional<TDesktopEntry> TDesktopEntryIndex::ParseEntry(std::string_view text) {
  TDesktopEntry entry;
  bool inMain = false, mainSeen = false;
  bool seenName = false, seenExec = false, seenTryExec = false, seenIcon = false, seenHidden = false,
       seenNoDisplay = false;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    const auto line = TrimBlanks(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // The main group counts once; a second one of the same name is malformed.
      inMain = line == "[Desktop Entry]" && !mainSeen;
      mainSeen = mainSeen || inMain;
      continue;
    }
    if (!inMain) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const auto key = TrimBlanks(line.substr(0, eq));
    const auto value = TrimBlanks(line.substr(eq + 1));
    // A repeated key keeps its first value. Localised keys ("Name[de]") never equal these.
    auto take = [&](std::string_view name, bool& seen, std::string& field) {
      if (key != name || seen) return;
      seen = true;
      field = UnescapeString(value);
    };
    auto takeBool = [&](std::string_view name, bool& seen, bool& field) {
      if (key != name || seen) return;
      seen = true;
      // Any value other than exactly "true" reads as false.
      field = value == "true";
    };
    take("Name", seenName, entry.Name);
    take("Exec", seenExec, entry.Exec);
    take("TryExec", seenTryExec, entry.TryExec);
    take("Icon", seenIcon, entry.Icon);
    takeBool("Hidden", seenHidden, entry.Hidden);
    takeBool("NoDisplay", seenNoDisplay, entry.NoDisplay);
  }
  if (!mainSeen) return std::nullopt;
  return entry;
}

// Example: foo "a b" %f gives ["foo", "a b"], because %f expands to nothing and the emptied word
// is dropped.
std::vector<std::string> TDesktopEntryIndex::SplitExec(std::string_view exec) {
  std::vector<std::string> args;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t i = 0;
  const size_t n = exec.size();
  while (i < n) {
    while (i < n && isSpace(exec[i])) ++i;
    if (i == n) break;
    std::string arg;
    bool quoted = false, inQuote = false;
    while (i < n && (inQuote || !isSpace(exec[i]))) {
      const char c = exec[i];
      if (inQuote) {
        if (c == '"') {
          inQuote = false;
          ++i;
        } else if (c == '\\' && i + 1 < n && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
          arg += exec[i + 1];
          i += 2;
        } else {
          arg += c;
          ++i;
        }
      } else if (c == '"') {
        inQuote = quoted = true;
        ++i;
      } else if (c == '%' && i + 1 < n) {
        if (exec[i + 1] == '%') arg += '%';
        i += 2; // any other field code expands to nothing here
      } else {
        arg += c;
        ++i;
      }
    }
    // An argument made of field codes only is removed; "" stays an (empty) argument.
    if (!arg.empty() || quoted) args.push_back(std::move(arg));
  }
  return args;
}

// Skips an env wrapper to reach the real program. Example: env -u X FOO=1 /usr/bin/app gives
// /usr/bin/app. Returns empty when there is no program or when a shell runs a -c script, whose
// program cannot be known.
std::string TDesktopEntryIndex::ProgramOfExec(std::string_view exec) {
  std::vector<std::string> args = SplitExec(exec);
  size_t i = 0;
  if (!args.empty() && BaseName(args[0]) == "env") {
    ++i;
    while (i < args.size()) {
      const std::string& a = args[i];
      if (a == "-u" || a == "--unset" || a == "-C" || a == "--chdir") {
        // These options take a value, so two words are skipped; if the value is missing, i passes
        // the end and the check below returns empty.
        i += 2;
      } else if (a == "-S" || a == "--split-string") {
        // The next argument is itself a command line: continue with its words.
        if (i + 1 >= args.size()) return {};
        auto split = SplitExec(args[i + 1]);
        // -S and its argument are replaced by the split words, and the loop looks at position i
        // again without advancing.
        args.erase(args.begin() + i, args.begin() + i + 2);
        args.insert(args.begin() + i, split.begin(), split.end());
      } else if (a == "--") {
        ++i;
        break;
      } else if (!a.empty() && a[0] == '-') {
        ++i; // -i, -0, --ignore-environment, --unset=NAME, ...
      } else if (a.find('=') != std::string::npos) {
        ++i; // NAME=VALUE
      } else {
        break;
      }
    }
  }
  if (i >= args.size()) return {};
  if (IsShell(args[i])) {
    for (size_t j = i + 1; j < args.size(); ++j) {
      const std::string& a = args[j];
      // Any single-dash cluster holding a 'c', such as "-ec" or "-lc", counts as -c.
      if (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find('c') != std::string::npos) return {};
    }
  }
  return args[i];
}

// Absolute paths are returned unchecked; relative paths with a slash are rejected; a bare name
// takes the first executable match in search-path order.
std::string TDesktopEntryIndex::ResolveProgram(const std::string& word) const {
  if (word.empty()) return {};
  if (word.front() == '/') return word;
  if (word.find('/') != std::string::npos) return {};
  for (const auto& dir : FSearchPath) {
    std::string candidate = dir;
    if (candidate.back() != '/') candidate += '/';
    candidate += word;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

std::optional<TDesktopEntry> TDesktopEntryIndex::FindByExecutable(const std::string& path) {
  std::lock_guard guard(FLock);
  // The scan runs while FLock is held, so concurrent callers wait for it and then read the new
  // snapshot.
  if (!FSnapshot || FoldersChanged()) Scan();
  const auto it = FSnapshot->ByExecutable.find(path);
  if (it == FSnapshot->ByExecutable.end()) return std::nullopt;
  return FSnapshot->Entries[it->second];
}

std::uint64_t TDesktopEntryIndex::ScanCount() const {
  std::lock_guard guard(FLock);
  return FScanCount;
}

bool TDesktopEntryIndex::FoldersChanged() const {
  for (const auto& stamp : FStamps) {
    // Example: a scan started at 10.000 s and a folder stamped 9.950 s lies within the 100 ms
    // margin, so a rescan follows; the next scan's later start clears this.
    if (stamp.Exists && stamp.MTimeNs >= FScanStartNs - RACY_MARGIN_NS && stamp.MTimeNs <= FScanStartNs + RACY_MARGIN_NS)
      return true;
    if (!(TFolderStamp::Of(stamp.Path) == stamp)) return true;
  }
  return false;
}

void TDesktopEntryIndex::Scan() {
  auto snapshot = std::make_unique<TSnapshot>();
  std::vector<TFolderStamp> stamps;
  // Taken before any folder is stamped, so every stamp of this scan is compared against it.
  FScanStartNs = WallClockNs();
  for (const auto& dir : FDataDirs) ScanFolder(dir + "/applications", *snapshot, stamps);
  // The previous snapshot stays in place until the new one is complete.
  FSnapshot = std::move(snapshot);
  FStamps = std::move(stamps);
  ++FScanCount;
}

void TDesktopEntryIndex::ScanFolder(const std::string& root, TSnapshot& snapshot, std::vector<TFolderStamp>& stamps) const {
  // Folders are stamped before they are listed, so a change during the listing shows as
  // a newer time stamp at the next look-up.
  std::vector<std::pair<std::string, std::string>> files; // desktop id, path
  auto walk = [&](auto& self, const std::string& folder, const std::string& idPrefix, int depth) -> void {
    // Even a missing folder gets a stamp, so its later appearance triggers a rescan.
    stamps.push_back(TFolderStamp::Of(folder));
    // Folders past the depth limit are stamped but not listed.
    if (!stamps.back().Exists || depth > MAX_FOLDER_DEPTH) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code typeEc;
      if (it->is_directory(typeEc)) {
        // Subfolder names join the id with '-', e.g. kde/foo.desktop becomes "kde-foo.desktop".
        self(self, it->path().string(), idPrefix + name + "-", depth + 1);
      } else if (name.size() > 8 && name.ends_with(".desktop") && it->is_regular_file(typeEc)) {
        files.emplace_back(idPrefix + name, it->path().string());
      }
    }
  };
  walk(walk, root, "", 0);
  // Sorting by id makes the winner of a shared key independent of directory listing order.
  std::sort(files.begin(), files.end());
  for (auto& [id, path] : files) {
    const auto text = ReadSmallFile(path);
    if (!text) continue;
    auto entry = ParseEntry(*text);
    if (!entry) continue;
    entry->FileName = path;
    entry->DesktopId = id;
    AddEntry(std::move(*entry), snapshot);
  }
}

void TDesktopEntryIndex::AddEntry(TDesktopEntry entry, TSnapshot& snapshot) const {
  // Entries without a Name are not indexed; Hidden and NoDisplay entries still are.
  if (entry.Name.empty()) return;
  const std::string program = ResolveProgram(entry.TryExec.empty() ? ProgramOfExec(entry.Exec) : entry.TryExec);
  if (program.empty()) return;
  std::vector<std::string> keys{program};
  std::error_code ec;
  const auto target = fs::canonical(program, ec);
  // A symlinked program gets a second key for its target, so a look-up by either path finds the
  // entry.
  if (!ec && target != program) keys.push_back(target.string());

  const size_t index = snapshot.Entries.size();
  bool used = false;
  // try_emplace leaves an existing key alone; the entry is stored only if at least one key was
  // new, which keeps index equal to its position in Entries.
  for (auto& key : keys) used |= snapshot.ByExecutable.try_emplace(std::move(key), index).second;
  if (used) snapshot.Entries.push_back(std::move(entry));
}

} // namespace Platform
