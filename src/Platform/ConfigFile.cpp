/*
 * Loads and parses INI text into a map from lower-cased section names to lower-cased key names to
 * trimmed values, then answers string and boolean lookups. Load reads the whole file into memory
 * and hands the text to Parse; a missing file parses as empty text, while a directory or a read
 * error throws. Parse handles one line at a time and throws on the first malformed one. The
 * lookups lower-case the names they are asked for, so names match in any case.
 */
#include "Platform/ConfigFile.h"

#include "Common/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace Platform {

namespace {

// The lambda takes unsigned char so that bytes above 0x7F are valid arguments to std::tolower.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A string of only blanks yields an empty string. Because '\r' is trimmed, CRLF files parse like
// LF files; for example "  a b \r" becomes "a b".
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

} // namespace

TConfigFile TConfigFile::Load(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload does not throw. A directory is rejected here, before the stream is
  // opened, so it is reported as EISDIR.
  if (std::filesystem::is_directory(path, ec))
    throw Common::EOSError("Cannot read configuration file " + path.string(), EISDIR);
  // errno is cleared so that an ENOENT seen after a failed open comes from this open and not from
  // an earlier call.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return Parse({}, path.string());
    Common::RaiseLastOSError("Cannot read configuration file " + path.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Only bad() counts as a read error; an empty file reaches Parse as empty text.
  if (in.bad()) Common::RaiseLastOSError("Cannot read configuration file " + path.string());
  return Parse(text.str(), path.string());
}

TConfigFile TConfigFile::Parse(const std::string& text, const std::string& sourceName) {
  TConfigFile result;
  result.FSourceName = sourceName;
  std::istringstream lines(text);
  std::string line;
  std::string section;
  bool haveSection = false;
  int lineNo = 0;
  while (std::getline(lines, line)) {
    ++lineNo;
    // Removes a UTF-8 byte order mark, and only at the start of the first line.
    if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    const std::string t = Trim(line);
    // Blank lines and comment lines are skipped before any check, so they never raise an error.
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    const auto fail = [&](const std::string& why) {
      throw Common::EConvertError(sourceName + ", line " + std::to_string(lineNo) + ": " + why);
    };
    if (t.front() == '[') {
      // "[]" is rejected, but "[ ]" passes this check and names the section "" after trimming.
      if (t.back() != ']' || t.size() < 3) fail("malformed section header \"" + t + "\"");
      section = Lower(Trim(t.substr(1, t.size() - 2)));
      haveSection = true;
      // operator[] creates the section even if it gets no keys. A repeated header reuses the same
      // map, so both parts merge.
      result.FSections[section];
      continue;
    }
    const auto eq = t.find('=');
    // eq == 0 rejects a line with an empty key, such as "=x".
    if (eq == std::string::npos || eq == 0) fail("expected Key=Value, found \"" + t + "\"");
    if (!haveSection) fail("key \"" + Trim(t.substr(0, eq)) + "\" outside of any section");
    // Only the first '=' splits the line, so "Mode = a=b" stores key "mode" with value "a=b". A
    // later duplicate key overwrites the earlier value.
    result.FSections[section][Lower(Trim(t.substr(0, eq)))] = Trim(t.substr(eq + 1));
  }
  return result;
}

std::optional<std::string> TConfigFile::ReadString(const std::string& section, const std::string& key) const {
  const auto s = FSections.find(Lower(section));
  if (s == FSections.end()) return std::nullopt;
  const auto k = s->second.find(Lower(key));
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

bool TConfigFile::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const {
  const auto value = ReadString(section, key);
  if (!value) return defaultValue;
  const std::string v = Lower(*value);
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off") return false;
  // The message names the section and key as the caller wrote them, with the original text of the
  // value.
  throw Common::EConvertError(FSourceName + ": [" + section + "] " + key + " = \"" + *value +
                              "\" is not a boolean (use 1 or 0)");
}

} // namespace Platform
