#pragma once

// One automatic block rule: an executable path, or a folder prefix ending in "*". A
// program seen for the first time whose path matches a rule starts out blocked.

#include <string>

namespace Core {

class TAutoBlockItem {
public:
  explicit TAutoBlockItem(std::string FileName) : FFileName(std::move(FileName)) {}

  const std::string& FileName() const { return FFileName; }

  // A pattern ending in "*" matches every file name that begins with the pattern without
  // its "*"; any other pattern matches the file name equal to it. Both ignore case by the
  // user's locale (full Unicode case mapping).
  bool Matches(const std::string& FileName) const;

private:
  std::string FFileName; // the pattern, as stored in AUTOBLOCK.FILE_NAME
};

} // namespace Core
