// Reading, writing and scaling PNG pictures for the program icons.

#include "Platform/Linux/PngImage.h"

#include "PngTestImages.h"

#include <gtest/gtest.h>

using Platform::DecodePng;
using Platform::EncodePng;
using Platform::FitToSquare;
using Platform::ResizeImage;
using Platform::TRgbaImage;
using PngTest::TRgba;

namespace {

// Builds a one-row image from a list of RGBA pixels, appending four bytes per pixel in list order,
// so three pixels give Width 3, Height 1 and 12 bytes.
TRgbaImage Row(std::initializer_list<TRgba> pixels) {
  TRgbaImage image;
  image.Width = static_cast<int>(pixels.size());
  image.Height = 1;
  for (const auto& p : pixels) image.Pixels.insert(image.Pixels.end(), p.begin(), p.end());
  return image;
}

// Copies the four channel bytes starting at Pixel(x, y) into a TRgba, so whole pixels can be
// compared at once in EXPECT_EQ.
TRgba At(const TRgbaImage& image, int x, int y) {
  const auto* p = image.Pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

} // namespace

// Checks both directions against libpng. Red and alpha change from pixel to pixel (red i*40, alpha
// 255-i*50), so a swapped channel or a dropped alpha would change the bytes.
TEST(PngImage, DecodesWhatLibpngWroteAndWritesWhatLibpngReads) {
  PngTest::TPicture picture{3, 2, {}};
  for (int i = 0; i < 6; ++i) picture.Pixels.insert(picture.Pixels.end(), {std::uint8_t(i * 40), 7, 200, std::uint8_t(255 - i * 50)});
  const auto bytes = PngTest::Encode(picture);

  const auto image = DecodePng(bytes.data(), bytes.size());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width, 3);
  EXPECT_EQ(image->Height, 2);
  EXPECT_EQ(image->Pixels, picture.Pixels);

  const auto written = EncodePng(*image);
  const auto back = PngTest::Decode(written.data(), written.size());
  EXPECT_EQ(back.Width, 3);
  EXPECT_EQ(back.Pixels, picture.Pixels);
}

// Each input must give an empty result rather than an image: text that is not PNG, a header or
// image data cut short, zero length, and a path that does not exist.
TEST(PngImage, RefusesWhatIsNoPng) {
  const auto good = PngTest::Encode(PngTest::Solid(4, 4, {1, 2, 3, 255}));
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'/>";
  EXPECT_FALSE(DecodePng(svg.data(), svg.size()));
  EXPECT_FALSE(DecodePng(good.data(), 20));               // header cut short
  EXPECT_FALSE(DecodePng(good.data(), good.size() - 20)); // image data cut short
  EXPECT_FALSE(DecodePng(good.data(), 0));
  EXPECT_FALSE(Platform::ReadPngFile("/nonexistent/quillon.png"));
}

TEST(PngImage, RefusesPicturesLargerThanAnyIcon) {
  // Only the header is read: the pixels of a 4097-pixel-wide picture are never allocated.
  const auto wide = PngTest::Encode(PngTest::Solid(Platform::MAX_PNG_SIDE + 1, 1, {0, 0, 0, 255}));
  EXPECT_FALSE(DecodePng(wide.data(), wide.size()));
  // A side of exactly MAX_PNG_SIDE is still accepted, so the limit includes the maximum itself.
  const auto edge = PngTest::Encode(PngTest::Solid(Platform::MAX_PNG_SIDE, 1, {0, 0, 0, 255}));
  EXPECT_TRUE(DecodePng(edge.data(), edge.size()));
}

TEST(PngImage, ShrinkingAveragesCoveredAreas) {
  // 3 -> 2: each output pixel covers one and a half source pixels.
  const auto out = ResizeImage(Row({{0, 0, 0, 255}, {90, 90, 90, 255}, {180, 180, 180, 255}}), 2, 1);
  // The first output pixel covers all of source 0 and half of source 1, giving (0 + 90*0.5) / 1.5
  // = 30. The second covers the other half of source 1 and all of source 2, giving (90*0.5 + 180)
  // / 1.5 = 150.
  EXPECT_EQ(At(out, 0, 0), (TRgba{30, 30, 30, 255}));
  EXPECT_EQ(At(out, 1, 0), (TRgba{150, 150, 150, 255}));
}

TEST(PngImage, ShrinkingWeighsColourByCoverage) {
  // The invisible green must not tint the result: half-covered pure red.
  const auto out = ResizeImage(Row({{255, 0, 0, 255}, {0, 255, 0, 0}}), 1, 1);
  // Alpha is the plain coverage average, (255 + 0) / 2 rounded to 128. Colour is weighted by
  // alpha, so the zero-alpha green adds nothing and red stays 255.
  EXPECT_EQ(At(out, 0, 0), (TRgba{255, 0, 0, 128}));
  // Two rows into one: the vertical pass does the same.
  TRgbaImage column;
  column.Width = 1;
  column.Height = 2;
  column.Pixels = {0, 0, 255, 64, 255, 255, 255, 0};
  // Blue with alpha 64 and white with alpha 0: only the blue pixel carries colour weight, so the
  // colour stays (0, 0, 255) and alpha averages to 32.
  EXPECT_EQ(At(ResizeImage(column, 1, 1), 0, 0), (TRgba{0, 0, 255, 32}));
}

TEST(PngImage, GrowingInterpolatesBetweenCentres) {
  const auto out = ResizeImage(Row({{0, 0, 0, 255}, {255, 255, 255, 255}}), 4, 1);
  EXPECT_EQ(At(out, 0, 0)[0], 0);
  // The expected values fit output centres at source positions -0.25, 0.25, 0.75 and 1.25. The
  // ends clamp to 0 and 255, and the inner two give 0.25*255 = 63.75 rounded to 64 and 0.75*255 =
  // 191.25 rounded to 191.
  EXPECT_EQ(At(out, 1, 0)[0], 64);
  EXPECT_EQ(At(out, 2, 0)[0], 191);
  EXPECT_EQ(At(out, 3, 0)[0], 255);
  EXPECT_EQ(out.Height, 1);
}

// At an unchanged size the pixels must come back byte for byte. A solid 48x48 picture must keep
// its exact colour at sizes both below and above 48, including non-divisors such as 7 and 33, so
// rounding of the weights may not drift.
TEST(PngImage, SameSizeAndSolidColoursStayExact) {
  const auto row = Row({{1, 2, 3, 4}, {250, 251, 252, 253}, {9, 8, 7, 255}});
  EXPECT_EQ(ResizeImage(row, 3, 1).Pixels, row.Pixels);
  for (const int side : {1, 7, 16, 33, 256}) {
    TRgbaImage solid;
    solid.Width = solid.Height = 48;
    const auto picture = PngTest::Solid(48, 48, {12, 34, 56, 200});
    solid.Pixels = picture.Pixels;
    const auto out = ResizeImage(solid, side, side);
    ASSERT_EQ(out.Pixels.size(), static_cast<std::size_t>(side * side * 4));
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) ASSERT_EQ(At(out, x, y), (TRgba{12, 34, 56, 200})) << side << " " << x << "," << y;
  }
}

// A 32x16 picture fitted into 16 becomes 16x8 and is centred vertically: rows 4 to 11 hold red,
// and rows 0 to 3 and 12 to 15 stay transparent black.
TEST(PngImage, FittingCentresTheLongerSideOnTransparency) {
  TRgbaImage wide;
  wide.Width = 32;
  wide.Height = 16;
  wide.Pixels = PngTest::Solid(32, 16, {255, 0, 0, 255}).Pixels;
  const auto out = FitToSquare(wide, 16);
  ASSERT_EQ(out.Width, 16);
  ASSERT_EQ(out.Height, 16);
  for (int y = 0; y < 16; ++y) {
    const TRgba expected = y >= 4 && y < 12 ? TRgba{255, 0, 0, 255} : TRgba{0, 0, 0, 0};
    for (int x = 0; x < 16; ++x) ASSERT_EQ(At(out, x, y), expected) << x << "," << y;
  }
  // A picture of one row stays at least one pixel high.
  TRgbaImage line;
  line.Width = 100;
  line.Height = 1;
  line.Pixels = PngTest::Solid(100, 1, {0, 0, 255, 255}).Pixels;
  // A 100x1 line scaled to width 10 would be 0.1 rows high, so it is kept at one row. That row
  // lands at row 4, with rows 3 and 5 transparent on either side.
  const auto thin = FitToSquare(line, 10);
  EXPECT_EQ(At(thin, 5, 4), (TRgba{0, 0, 255, 255}));
  EXPECT_EQ(At(thin, 5, 3), (TRgba{0, 0, 0, 0}));
  EXPECT_EQ(At(thin, 5, 5), (TRgba{0, 0, 0, 0}));
}
