/*
 * Byte buffer with a position, filled by a writer or read whole by a reader.
 */
#include "Common/Streaming/MemoryStream.h"

#include <algorithm>

namespace Common {

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::Write(std::string_view bytes) {
  if (FPosition > FData.size()) FData.resize(FPosition, '\0');
  // Overwrites what follows the position and appends the rest: "abcd" at 2 plus "XYZ" gives
  // "abXYZ", position 5.
  const std::size_t overlap = std::min(bytes.size(), FData.size() - FPosition);
  FData.replace(FPosition, overlap, bytes);
  FPosition += bytes.size();
}

void TMemoryStream::SetData(std::string data) {
  FData = std::move(data);
  FPosition = 0;
}

} // namespace Common
