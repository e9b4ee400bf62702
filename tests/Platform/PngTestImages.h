/*
 * Uses libpng's simplified png_image API to turn tightly packed RGBA rows into PNG bytes in memory
 * and back, and adds helpers to build a single-colour picture and write bytes to disk. WritePng
 * chains Encode into WriteBytes. Encoding failures throw std::runtime_error, while decoding
 * failures return an empty picture, so callers can tell a refused file apart without catching
 * anything.
 */
#pragma once

// PNG files for the icon tests, written and read with libpng directly, so that the code
// under test is checked against the library rather than against itself.

#include <png.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace PngTest {

using TRgba = std::array<std::uint8_t, 4>;

struct TPicture {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Pixels; // RGBA rows, straight alpha

  // Pixels are stored row-major at four bytes each, so (x, y) starts at (y*Width + x)*4. Casting y
  // to size_t first makes the multiplication happen in size_t rather than int. There is no bounds
  // check.
  TRgba At(int x, int y) const {
    const auto* p = &Pixels[(static_cast<std::size_t>(y) * Width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

inline TPicture Solid(int width, int height, TRgba colour) {
  TPicture picture{width, height, {}};
  // Appends one copy of colour per pixel, giving width*height*4 bytes.
  for (int i = 0; i < width * height; ++i) picture.Pixels.insert(picture.Pixels.end(), colour.begin(), colour.end());
  return picture;
}

inline std::vector<std::uint8_t> Encode(const TPicture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.Width);
  image.height = static_cast<png_uint_32>(picture.Height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // First asks libpng how large the file will be (row stride 0 means packed rows, no colormap),
  // then writes into a buffer of that size and trims it to the length actually written.
  if (!png_image_write_get_memory_size(image, size, 0, picture.Pixels.data(), 0, nullptr))
    throw std::runtime_error("png size");
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, picture.Pixels.data(), 0, nullptr))
    throw std::runtime_error("png write");
  out.resize(size);
  return out;
}

// Nothing decoded gives a picture of width 0.
inline TPicture Decode(const std::uint8_t* data, std::size_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  TPicture picture;
  if (!png_image_begin_read_from_memory(&image, data, size)) return picture;
  // Setting the format to RGBA after the header is read makes libpng convert any colour type to
  // four bytes per pixel, and PNG_IMAGE_SIZE sizes the buffer for that format.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return picture;
  picture.Width = static_cast<int>(image.width);
  picture.Height = static_cast<int>(image.height);
  picture.Pixels = std::move(pixels);
  return picture;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // Creates any missing parent folders; an existing file is overwritten because of trunc.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WritePng(const std::filesystem::path& path, const TPicture& picture) { WriteBytes(path, Encode(picture)); }

} // namespace PngTest
