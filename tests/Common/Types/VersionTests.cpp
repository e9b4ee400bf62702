/*
 * Checks the version text: FormatVersionText joins major.minor.release and appends " build N" only
 * for a nonzero build, and GetVersionText formats this build's numbers from the generated version
 * header the same way.
 */
#include "Common/Types/Version.h"

#include "QuillonVersion.h"

#include <gtest/gtest.h>

using namespace Common;

TEST(Version, FormatsBuildOnlyWhenNotZero) {
  struct TCase {
    int Major, Minor, Release, Build;
    const char* Text;
  };
  const TCase cases[] = {
      {0, 0, 0, 0, "0.0.0"},
      {1, 0, 0, 0, "1.0.0"},
      {1, 2, 3, 45, "1.2.3 build 45"},
      {10, 20, 300, 0, "10.20.300"},
      {2, 0, 11, 1, "2.0.11 build 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatVersionText(c.Major, c.Minor, c.Release, c.Build), c.Text);
}

TEST(Version, TextOfThisBuild) {
  EXPECT_EQ(GetVersionText(), FormatVersionText(QUILLON_VERSION_MAJOR, QUILLON_VERSION_MINOR,
                                                QUILLON_VERSION_RELEASE, QUILLON_VERSION_BUILD));
}
