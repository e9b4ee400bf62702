#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Common {

// A growable in-memory byte stream with a position: the carrier of one command document
// (the HTTP body a writer fills or a reader parses). Writing at the position overwrites
// and extends the data; a position beyond the end is filled with zero bytes on the next
// write. Used by one thread at a time, like the reader or writer that works on it.
class TMemoryStream {
public:
  TMemoryStream() = default;
  // A stream holding data, positioned at its start (a received body, for a reader).
  explicit TMemoryStream(std::string data) : FData(std::move(data)) {}

  std::size_t Size() const { return FData.size(); }
  std::size_t Position() const { return FPosition; }
  void Seek(std::size_t position) { FPosition = position; }

  // Size 0, position 0.
  void Clear();
  void Write(std::string_view bytes);
  // Replaces the whole content; position 0.
  void SetData(std::string data);

  // All bytes, whatever the position (a written body, to send).
  const std::string& Data() const { return FData; }

private:
  std::string FData;
  std::size_t FPosition = 0;
};

} // namespace Common
