/*
 * Decodes PNG bytes or files into 8-bit RGBA pictures, encodes them back, and scales them.
 * DecodePng and ReadPngFile check size limits before libpng allocates pixel memory, and
 * TPngImageGuard releases libpng's state on every return path. ResizeImage converts to
 * premultiplied floats, runs a horizontal pass and then a vertical pass with per-axis weight lists
 * from AxisTaps, and converts back. FitToSquare scales with it and pads the result onto a
 * transparent square.
 */
#include "Platform/Linux/PngImage.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace Platform {

namespace {

// png_image_free is safe to call on an image that libpng already released.
struct TPngImageGuard {
  png_image& Image;
  ~TPngImageGuard() { png_image_free(&Image); }
};

// One output pixel of a resampling pass: which source pixels it draws from, and how much.
struct TTap {
  int Source;
  float Weight;
};
using TTaps = std::vector<std::vector<TTap>>;

// Taps along one axis from src to dst pixels. Shrinking: each output pixel covers an
// interval of scale source pixels and takes each by the length of its overlap with it.
// Growing: each output pixel centre falls between two source centres and takes both
// linearly; beyond the outermost centres the edge pixel is repeated.
TTaps AxisTaps(int src, int dst) {
  TTaps taps(static_cast<std::size_t>(dst));
  const double scale = static_cast<double>(src) / dst;
  for (int i = 0; i < dst; ++i) {
    auto& out = taps[static_cast<std::size_t>(i)];
    if (scale >= 1.0) {
      // Example src=3, dst=2: scale is 1.5, so output 0 spans [0, 1.5) and takes source 0 by 1/1.5
      // and source 1 by 0.5/1.5; a pixel's weights add up to 1.
      const double lo = i * scale, hi = (i + 1) * scale;
      const int first = static_cast<int>(std::floor(lo));
      // ceil(hi)-1 is the last pixel the interval reaches; the clamp keeps floating error in
      // (i+1)*scale from pointing past src-1.
      const int last = std::min(src - 1, static_cast<int>(std::ceil(hi)) - 1);
      for (int j = first; j <= last; ++j) {
        const double overlap = std::min<double>(hi, j + 1) - std::max<double>(lo, j);
        if (overlap > 0) out.push_back({j, static_cast<float>(overlap / scale)});
      }
    } else {
      // Example src=2, dst=4: output 0 has centre -0.25, so left is -1, both taps clamp to source
      // 0 and their weights add to 1; output 1 has centre 0.25 and takes 0.75 of source 0 and 0.25
      // of source 1.
      const double centre = (i + 0.5) * scale - 0.5;
      const double left = std::floor(centre);
      const double frac = centre - left;
      const int a = std::clamp(static_cast<int>(left), 0, src - 1);
      const int b = std::clamp(static_cast<int>(left) + 1, 0, src - 1);
      out.push_back({a, static_cast<float>(1.0 - frac)});
      if (frac > 0) out.push_back({b, static_cast<float>(frac)});
    }
  }
  return taps;
}

// Rounds to nearest and clamps, since weighted float sums can land slightly outside 0..255.
std::uint8_t ToByte(float value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

} // namespace

std::optional<TRgbaImage> DecodePng(const void* data, std::size_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  TPngImageGuard guard{image};
  // Only the header is read here, so the sides are checked before any pixel memory is allocated.
  if (!png_image_begin_read_from_memory(&image, data, size)) return std::nullopt;
  if (image.width == 0 || image.height == 0 || image.width > MAX_PNG_SIDE || image.height > MAX_PNG_SIDE)
    return std::nullopt;
  // libpng converts whatever colour type the file has to this format during the read.
  image.format = PNG_FORMAT_RGBA;
  TRgbaImage result;
  result.Width = static_cast<int>(image.width);
  result.Height = static_cast<int>(image.height);
  result.Pixels.resize(PNG_IMAGE_SIZE(image));
  // Row stride 0 means rows packed back to back; RGBA output needs no background colour or colour
  // map.
  if (!png_image_finish_read(&image, nullptr, result.Pixels.data(), 0, nullptr)) return std::nullopt;
  return result;
}

std::optional<TRgbaImage> ReadPngFile(const std::string& path) {
  struct stat st{};
  // Only regular files are read, since a FIFO or device could block or never end; the size limit
  // is checked before reading a byte.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > MAX_PNG_FILE_SIZE)
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Checked again because the file may have grown between stat and the read.
  if (in.bad() || bytes.size() > MAX_PNG_FILE_SIZE) return std::nullopt;
  return DecodePng(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> EncodePng(const TRgbaImage& image) {
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(image.Width);
  info.height = static_cast<png_uint_32>(image.Height);
  info.format = PNG_FORMAT_RGBA;
  TPngImageGuard guard{info};
  png_alloc_size_t size = 0;
  // A dry run of the encoder that yields the exact byte count, so the buffer below is allocated
  // once.
  if (!png_image_write_get_memory_size(info, size, 0, image.Pixels.data(), 0, nullptr)) return {};
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&info, out.data(), &size, 0, image.Pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

TRgbaImage ResizeImage(const TRgbaImage& image, int width, int height) {
  const int srcW = image.Width, srcH = image.Height;
  // Premultiplied floats: the weighted sums below then weigh each colour by its coverage.
  std::vector<float> src(static_cast<std::size_t>(srcW) * srcH * 4);
  for (std::size_t i = 0; i < src.size(); i += 4) {
    const float alpha = image.Pixels[i + 3];
    for (int c = 0; c < 3; ++c) src[i + c] = image.Pixels[i + c] * alpha / 255.0f;
    src[i + 3] = alpha;
  }

  // Horizontal pass: srcW x srcH -> width x srcH.
  const TTaps tapsX = AxisTaps(srcW, width);
  std::vector<float> mid(static_cast<std::size_t>(width) * srcH * 4, 0.0f);
  for (int y = 0; y < srcH; ++y) {
    for (int x = 0; x < width; ++x) {
      float* out = &mid[(static_cast<std::size_t>(y) * width + x) * 4];
      for (const TTap& tap : tapsX[static_cast<std::size_t>(x)]) {
        const float* in = &src[(static_cast<std::size_t>(y) * srcW + tap.Source) * 4];
        for (int c = 0; c < 4; ++c) out[c] += in[c] * tap.Weight;
      }
    }
  }

  // Vertical pass: width x srcH -> width x height, then back to straight alpha.
  const TTaps tapsY = AxisTaps(srcH, height);
  TRgbaImage result;
  result.Width = width;
  result.Height = height;
  result.Pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (const TTap& tap : tapsY[static_cast<std::size_t>(y)]) {
        const float* in = &mid[(static_cast<std::size_t>(tap.Source) * width + x) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += in[c] * tap.Weight;
      }
      std::uint8_t* out = &result.Pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      const std::uint8_t alpha = ToByte(sum[3]);
      out[3] = alpha;
      // Straight alpha comes back by dividing out the summed alpha; a pixel whose alpha rounds to
      // 0 gets colour 0, which also avoids dividing by a near-zero sum.
      for (int c = 0; c < 3; ++c) out[c] = alpha == 0 ? 0 : ToByte(sum[c] * 255.0f / sum[3]);
    }
  }
  return result;
}

TRgbaImage FitToSquare(const TRgbaImage& image, int size) {
  if (image.Width == image.Height) return ResizeImage(image, size, size);
  const int longer = std::max(image.Width, image.Height);
  // Example: 100x50 into 48 gives 48x24, placed at top 12; max(1, ...) keeps a very thin side at
  // least one pixel.
  const int width = std::max(1, static_cast<int>(std::lround(static_cast<double>(image.Width) * size / longer)));
  const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(image.Height) * size / longer)));
  const TRgbaImage scaled = ResizeImage(image, width, height);
  TRgbaImage result;
  result.Width = size;
  result.Height = size;
  result.Pixels.assign(static_cast<std::size_t>(size) * size * 4, 0);
  // An odd leftover goes below and to the right: height 25 in 48 leaves 11 rows above and 12
  // below.
  const int left = (size - width) / 2, top = (size - height) / 2;
  for (int y = 0; y < height; ++y)
    std::copy_n(scaled.Pixel(0, y), static_cast<std::size_t>(width) * 4,
                &result.Pixels[(static_cast<std::size_t>(y + top) * size + left) * 4]);
  return result;
}

} // namespace Platform
