/*
 * Checks that a failed QL_ASSERT names its unit and condition text, and that RaiseLastOSError
 * turns errno into an exception holding the reason, the system text and the code.
 */
#include "Common/Exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace Common;

TEST(Exceptions, AssertionNamesUnitAndCondition) {
  try {
    QL_ASSERT("Common.Types", 1 + 1 == 3);
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.UnitName(), "Common.Types");
    EXPECT_NE(std::string(e.what()).find("Common.Types"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("1 + 1 == 3"), std::string::npos);
  }
}

TEST(Exceptions, OSErrorCarriesReasonAndCode) {
  try {
    // Set by hand so the expected code is known.
    errno = ENOENT;
    RaiseLastOSError("open /nowhere");
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    EXPECT_EQ(std::string(e.what()), "open /nowhere: No such file or directory (2)");
  }
}
