#pragma once

// PNG pictures in memory, for the program icons: reading and writing through libpng's
// simplified interface, and scaling.
//
// Pixels are 8-bit RGBA in sRGB with straight (not premultiplied) alpha, rows top to
// bottom without padding: what libpng hands out and takes back. Scaling works on
// premultiplied values internally, so a fully transparent pixel's colour, which carries no
// meaning, never bleeds into the visible pixels beside it.
//
// Threads: plain functions without shared state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

struct TRgbaImage {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Pixels; // Width * Height * 4 bytes: R, G, B, A

  // The four bytes of the pixel at (x, y).
  const std::uint8_t* Pixel(int x, int y) const { return &Pixels[(static_cast<std::size_t>(y) * Width + x) * 4]; }
};

// Larger pictures are refused unread: no icon is that big, and a forged header must not
// make the service allocate gigabytes.
constexpr int MAX_PNG_SIDE = 4096;
// Files larger than this (bytes) are not read at all.
constexpr std::size_t MAX_PNG_FILE_SIZE = 16 << 20;

// Nothing when the bytes are not a PNG picture, are damaged, or exceed MAX_PNG_SIDE.
std::optional<TRgbaImage> DecodePng(const void* data, std::size_t size);
// The same for a file; nothing as well when it cannot be read or is too large.
std::optional<TRgbaImage> ReadPngFile(const std::string& path);
// A complete PNG file (non-interlaced RGBA); empty if libpng fails.
std::vector<std::uint8_t> EncodePng(const TRgbaImage& image);

// The picture resampled to width by height pixels (both at least 1): area averaging (a
// box filter) along an axis that shrinks, bilinear interpolation along one that grows.
TRgbaImage ResizeImage(const TRgbaImage& image, int width, int height);
// The picture fitted into a size by size square: scaled so that its longer side is size,
// aspect ratio kept, centred on transparent pixels.
TRgbaImage FitToSquare(const TRgbaImage& image, int size);

} // namespace Platform
