// Program icons from desktop entries and icon themes, against a made-up XDG tree in a
// temporary folder. Every source picture is one solid colour, so the colour of the icon
// that comes out tells which file was chosen.

#include "Platform/ProgramIcon.h"

#include "Platform/Linux/DesktopEntries.h"

#include "PngTestImages.h"
#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fs = std::filesystem;
using PngTest::TRgba;

namespace {

constexpr TRgba kAbsolute{200, 10, 10, 255};
constexpr TRgba kBeta16{10, 200, 10, 255};
constexpr TRgba kBeta24{10, 10, 200, 255};
constexpr TRgba kBeta48{200, 200, 10, 255};
constexpr TRgba kBeta64{200, 10, 200, 255};
constexpr TRgba kBeta128{10, 200, 200, 255};
constexpr TRgba kBetaAction{99, 99, 99, 255};
constexpr TRgba kPixmap{50, 60, 70, 128};
constexpr TRgba kHicolor{1, 2, 3, 255};
constexpr TRgba kThemeA{4, 5, 6, 255};
constexpr TRgba kThemeZ{7, 8, 9, 255};
constexpr TRgba kBaseName{120, 130, 140, 255};
constexpr TRgba kBroken16{33, 66, 99, 255};

class ProgramIcons : public testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Root() / "bin");
    for (const char* p : {"alpha", "beta", "gamma", "delta", "eps", "omega", "kappa", "zeta", "none", "broken"})
      TestSupport::WriteFile(Root() / "bin" / p, "", true);

    Entry("alpha", "Icon=" + P("art/alpha.png"));
    PngTest::WritePng(Root() / "art/alpha.png", PngTest::Solid(24, 24, kAbsolute));

    // Several sizes and layouts of one theme, spread over two icon folders.
    Entry("beta", "Icon=beta");
    PngTest::WritePng(Root() / "icons/hicolor/16x16/apps/beta.png", PngTest::Solid(16, 16, kBeta16));
    PngTest::WritePng(Root() / "icons2/hicolor/24x24/apps/beta.png", PngTest::Solid(24, 24, kBeta24));
    PngTest::WritePng(Root() / "icons/hicolor/32x32@2/apps/beta.png", PngTest::Solid(64, 64, kBeta64));
    PngTest::WritePng(Root() / "icons/hicolor/48x48/apps/beta.png", PngTest::Solid(48, 48, kBeta48));
    PngTest::WritePng(Root() / "icons/hicolor/128x128/apps/beta.png", PngTest::Solid(128, 128, kBeta128));
    // Not an application icon: other contexts do not count.
    PngTest::WritePng(Root() / "icons/hicolor/22x22/actions/beta.png", PngTest::Solid(22, 22, kBetaAction));
    TestSupport::WriteFile(Root() / "icons/hicolor/scalable/apps/beta.svg", "<svg/>");

    Entry("gamma", "Icon=gamma.png"); // an extension the theme lookup must drop
    PngTest::WritePng(Root() / "pixmaps/gamma.png", PngTest::Solid(32, 32, kPixmap));

    Entry("delta", "Icon=delta");
    fs::create_directories(Root() / "icons/hicolor/scalable/apps");
    TestSupport::WriteFile(Root() / "icons/hicolor/scalable/apps/delta.svg", "<svg/>");
    TestSupport::WriteFile(Root() / "pixmaps/delta.svg", "<svg/>");
    TestSupport::WriteFile(Root() / "pixmaps/delta.xpm", "/* XPM */");

    // hicolor before other themes, other themes by name.
    Entry("eps", "Icon=eps");
    PngTest::WritePng(Root() / "icons/hicolor/16x16/apps/eps.png", PngTest::Solid(16, 16, kHicolor));
    PngTest::WritePng(Root() / "icons/Aaa/32x32/apps/eps.png", PngTest::Solid(32, 32, kThemeA));
    Entry("omega", "Icon=omega");
    PngTest::WritePng(Root() / "icons/Zed/apps/32/omega.png", PngTest::Solid(32, 32, kThemeZ));
    PngTest::WritePng(Root() / "icons/Aaa/16x16/apps/omega.png", PngTest::Solid(16, 16, kThemeA));
    Entry("kappa", "Icon=kappa");
    PngTest::WritePng(Root() / "icons/Zed/apps/32/kappa.png", PngTest::Solid(32, 32, kThemeZ));

    // No entry: the executable's own name.
    PngTest::WritePng(Root() / "icons/hicolor/32x32/apps/zeta.png", PngTest::Solid(32, 32, kBaseName));

    Entry("broken", "Icon=broken");
    TestSupport::WriteFile(Root() / "icons/hicolor/48x48/apps/broken.png", "\x89PNG\r\n\x1a\nnot really");
    PngTest::WritePng(Root() / "icons/hicolor/16x16/apps/broken.png", PngTest::Solid(16, 16, kBroken16));

    // An entry for a program that is not there.
    Entry("missing", "Icon=beta");

    FIcons = Platform::CreateSystemProgramIcons(Platform::TProgramIconOptions{
        .DesktopEntries = std::make_shared<Platform::TDesktopEntryIndex>(std::vector<std::string>{P("data")},
                                                                         std::vector<std::string>{P("bin")}),
        .IconDirs = {P("icons"), P("icons2")},
        .PixmapDirs = {P("pixmaps")}});
  }

  fs::path Root() const { return FDir.Path(); }
  std::string P(const std::string& relative) const { return (Root() / relative).string(); }

  void Entry(const std::string& program, const std::string& iconLine) {
    fs::create_directories(Root() / "data/applications");
    TestSupport::WriteFile(Root() / "data/applications" / (program + ".desktop"),
                           "[Desktop Entry]\nType=Application\nName=" + program + "\nExec=" + P("bin/" + program) +
                               " %U\n" + iconLine + "\n");
  }

  std::vector<std::uint8_t> Icon(const std::string& program, int size) {
    return FIcons->GetIconFile(P("bin/" + program), size);
  }

  // The image inside a one-image icon file, after checking the file's structure; a
  // picture of width 0 (and a test failure) when the structure is wrong.
  static PngTest::TPicture ImageOf(const std::vector<std::uint8_t>& ico, int size) {
    auto word = [&](std::size_t at) { return ico[at] | ico[at + 1] << 8; };
    auto dword = [&](std::size_t at) { return static_cast<std::uint32_t>(word(at) | word(at + 2) << 16); };
    if (ico.size() < 22 + 8) {
      ADD_FAILURE() << "icon file of " << ico.size() << " bytes";
      return {};
    }
    EXPECT_EQ(word(0), 0);                  // reserved
    EXPECT_EQ(word(2), 1);                  // type: icon
    EXPECT_EQ(word(4), 1);                  // one image
    EXPECT_EQ(ico[6], size == 256 ? 0 : size); // width
    EXPECT_EQ(ico[7], size == 256 ? 0 : size); // height
    EXPECT_EQ(ico[8], 0);                   // no palette
    EXPECT_EQ(ico[9], 0);
    EXPECT_EQ(word(10), 1);                 // planes
    EXPECT_EQ(word(12), 32);                // bits per pixel
    EXPECT_EQ(dword(14), ico.size() - 22);  // image bytes
    EXPECT_EQ(dword(18), 22u);              // image offset
    EXPECT_EQ(std::memcmp(&ico[22], "\x89PNG\r\n\x1a\n", 8), 0);
    auto picture = PngTest::Decode(&ico[22], ico.size() - 22);
    EXPECT_EQ(picture.Width, size);
    EXPECT_EQ(picture.Height, size);
    return picture;
  }

  // The colour of a solid icon; checks every pixel has it.
  static TRgba ColourOf(const std::vector<std::uint8_t>& ico, int size) {
    const auto picture = ImageOf(ico, size);
    if (picture.Width != size || picture.Height != size) return {};
    const TRgba first = picture.At(0, 0);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        if (picture.At(x, y) != first) {
          ADD_FAILURE() << "not one colour at " << x << "," << y;
          return {};
        }
    return first;
  }

  TestSupport::TTempDir FDir;
  Platform::IProgramIconsPtr FIcons;
};

} // namespace

TEST_F(ProgramIcons, IconFileHoldsOnePngOfTheRequestedSize) {
  for (const int size : {1, 16, 20, 48, 255, 256}) {
    SCOPED_TRACE(size);
    const auto ico = Icon("alpha", size);
    ASSERT_FALSE(ico.empty());
    EXPECT_EQ(ColourOf(ico, size), kAbsolute);
  }
}

TEST_F(ProgramIcons, ThemeSizeNearestTheRequest) {
  struct TCase {
    int Size;
    TRgba Colour;
  };
  const TCase cases[] = {
      {16, kBeta16},  {24, kBeta24},   // the second icon folder belongs to the same theme
      {20, kBeta24},  {22, kBeta24},   // smallest larger one; the 22-pixel action icon is ignored
      {48, kBeta48},  {64, kBeta64},   // "32x32@2" holds 64-pixel pictures
      {49, kBeta64},  {100, kBeta128},
      {200, kBeta128}, {8, kBeta16}, // beyond the largest and below the smallest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    EXPECT_EQ(ColourOf(Icon("beta", c.Size), c.Size), c.Colour);
  }
}

TEST_F(ProgramIcons, ThemesAndFallbacksInOrder) {
  struct TCase {
    const char* Program;
    TRgba Colour;
  };
  const TCase cases[] = {
      {"eps", kHicolor},     // hicolor wins over a theme with the exact size
      {"omega", kThemeA},    // other themes by name: Aaa before Zed
      {"kappa", kThemeZ},    // "apps/<size>" layout
      {"gamma", kPixmap},    // loose file, Icon= with extension; half transparency kept
      {"zeta", kBaseName},   // no desktop entry: the executable's name
      {"broken", kBroken16}, // a damaged picture gives way to the next size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Program);
    EXPECT_EQ(ColourOf(Icon(c.Program, 32), 32), c.Colour);
  }
}

TEST_F(ProgramIcons, NoIcon) {
  EXPECT_TRUE(Icon("delta", 32).empty());   // only SVG and XPM pictures exist
  EXPECT_TRUE(Icon("none", 32).empty());    // no entry, nothing under its name
  EXPECT_TRUE(Icon("missing", 32).empty()); // entry and icon exist, the program does not
  EXPECT_TRUE(FIcons->GetIconFile(P("bin"), 32).empty()); // a folder
  EXPECT_TRUE(FIcons->GetIconFile("", 32).empty());
  EXPECT_TRUE(FIcons->GetIconFile("bin/alpha", 32).empty()); // relative
  for (const int size : {0, -16, 257, 65536}) EXPECT_TRUE(Icon("alpha", size).empty()) << size;
  // An absolute Icon= that is not a PNG.
  TestSupport::WriteFile(Root() / "art/alpha.png", "<svg/>");
  EXPECT_TRUE(Icon("alpha", 32).empty());
}

TEST(ProgramIconFile, LayoutOfAGivenPng) {
  const std::vector<std::uint8_t> png{1, 2, 3, 4, 5};
  const auto ico = Platform::MakePngIconFile(png, 40);
  const std::vector<std::uint8_t> expected{0, 0, 1, 0, 1, 0,        // ICONDIR
                                           40, 40, 0, 0, 1, 0, 32, 0, // size, colours, planes, bits
                                           5, 0, 0, 0, 22, 0, 0, 0,   // bytes, offset
                                           1, 2, 3, 4, 5};
  EXPECT_EQ(ico, expected);
  EXPECT_EQ(Platform::MakePngIconFile(png, 256)[6], 0);
}
