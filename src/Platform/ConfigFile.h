#pragma once

// The service's machine configuration outside its database: an INI file standing in for
// the service's "Parameters" registry key. Only the service reads it, once, at start.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace Platform {

constexpr const char* DEFAULT_CONFIG_FILE = "/etc/quillon/QLService.conf";

// A parsed INI file: "[Section]" headers, "Key=Value" lines, ";" or "#" comments.
// Section and key names compare case-insensitively, as registry names do.
class TConfigFile {
public:
  // A file that does not exist yields an empty configuration (no sections): the service
  // then runs on its defaults. A file that exists but cannot be read raises EOSError; a
  // malformed line raises Common::EConvertError naming the file and line.
  static TConfigFile Load(const std::filesystem::path& path);
  static TConfigFile Parse(const std::string& text, const std::string& sourceName);

  // The value, or nothing when the section or the key is missing.
  std::optional<std::string> ReadString(const std::string& section, const std::string& key) const;

  // Reads a boolean: "1", "true", "yes", "on" / "0", "false", "no", "off" (any case).
  // Missing section or key gives the default; any other text raises EConvertError, so a
  // typo in a security setting stops the start instead of being silently ignored.
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

private:
  std::string FSourceName;
  std::map<std::string, std::map<std::string, std::string>> FSections; // lower-cased names
};

} // namespace Platform
