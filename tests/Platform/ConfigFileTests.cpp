/*
 * Tests TConfigFile's reading of INI-style text. Parse takes the text and a name that error
 * messages quote, and Load takes a path. ReadBool looks a boolean up by section and key and falls
 * back to its default. The cases cover names and values in any case, a byte-order mark, CRLF line
 * ends and comment lines, and errors that give the file and line. A missing file reads as empty,
 * while a path that cannot be read throws.
 */
#include "Common/Exceptions.h"
#include "Platform/ConfigFile.h"
#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

using Platform::TConfigFile;

TEST(ConfigFile, LocalOnlyValues) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"", false},                                      // empty file
      {"[Other]\nLocalOnly=1\n", false},                // key in another section
      {"[Parameters]\n", false},                        // section without the key
      {"[Parameters]\nLocalOnly=1\n", true},
      {"[parameters]\nlocalonly = TRUE\n", true},       // names and values in any case
      {"\xEF\xBB\xBF; comment\n[Parameters]\r\nLocalOnly=yes\r\n", true},
      {"[Parameters]\nLocalOnly=0\n", false},
      {"# c\n[Parameters]\nLocalOnly=off\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TConfigFile::Parse(c.text, "t").ReadBool("Parameters", "LocalOnly", false), c.expected) << c.text;
}

TEST(ConfigFile, BadInputIsAnErrorNamingTheFile) {
  // Parsing succeeds here, and only ReadBool throws, because "maybe" is not a boolean word.
  EXPECT_THROW(TConfigFile::Parse("[Parameters]\nLocalOnly=maybe\n", "f.conf").ReadBool("Parameters", "LocalOnly", false),
               Common::EConvertError);
  try {
    TConfigFile::Parse("[Parameters]\njunk line\n", "f.conf");
    FAIL();
  } catch (const Common::EConvertError& e) {
    EXPECT_STREQ(e.what(), "f.conf, line 2: expected Key=Value, found \"junk line\"");
  }
  // A key before any section header is rejected, like the unclosed header on the next line.
  EXPECT_THROW(TConfigFile::Parse("LocalOnly=1\n", "f.conf"), Common::EConvertError);
  EXPECT_THROW(TConfigFile::Parse("[Parameters\n", "f.conf"), Common::EConvertError);
}

TEST(ConfigFile, MissingFileIsEmptyUnreadableFileIsAnError) {
  TestSupport::TTempDir dir;
  EXPECT_FALSE(TConfigFile::Load(dir.Path() / "absent.conf").ReadBool("Parameters", "LocalOnly", false));
  TestSupport::WriteFile(dir.Path() / "ok.conf", "[Parameters]\nLocalOnly=1\n");
  EXPECT_TRUE(TConfigFile::Load(dir.Path() / "ok.conf").ReadBool("Parameters", "LocalOnly", false));
  // A folder where the file should be cannot be read as one.
  EXPECT_THROW(TConfigFile::Load(dir.Path()), Common::Exception);
}
