/*
 * Builds the version text that both programs compare from four integers; the build part is added
 * only when the build number is not 0.
 */
#include "Common/Types/Version.h"

#include "QuillonVersion.h"

#include <cstdio>

namespace Common {

std::string FormatVersionText(int Major, int Minor, int Release, int Build) {
  char text[64];
  // Example: 2, 1, 0, 5 gives "2.1.0 build 5", and 2, 1, 0, 0 gives "2.1.0".
  if (Build != 0)
    std::snprintf(text, sizeof(text), "%d.%d.%d build %d", Major, Minor, Release, Build);
  else
    std::snprintf(text, sizeof(text), "%d.%d.%d", Major, Minor, Release);
  return text;
}

std::string GetVersionText() {
  return FormatVersionText(QUILLON_VERSION_MAJOR, QUILLON_VERSION_MINOR, QUILLON_VERSION_RELEASE,
                           QUILLON_VERSION_BUILD);
}

} // namespace Common
