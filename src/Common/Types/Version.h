#pragma once

// The version text both programs show and compare: the console refuses a service whose
// text differs from its own.

#include <string>

namespace Common {

// "major.minor.release", followed by " build N" when Build is not 0.
std::string FormatVersionText(int Major, int Minor, int Release, int Build);

// The text of this build (the project version and QUILLON_BUILD_NUMBER).
std::string GetVersionText();

} // namespace Common
