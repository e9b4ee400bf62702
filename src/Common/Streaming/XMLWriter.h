#pragma once

#include "Common/Streaming/XMLBaseIO.h"
#include "Common/Streaming/XMLValues.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Common {

// Builds a command document element by element at the cursor and serialises it:
// UTF-8 after a byte-order mark, no declaration, no indentation, no line breaks between
// elements; empty values as <name/>. Line breaks inside a text value go out as CR LF.
class TXMLWriter : public TXMLBaseIO {
public:
  using TXMLBaseIO::TXMLBaseIO;

  // Appends an element to the cursor element and moves the cursor into it. Nothing is
  // pushed: callers PushNode before and PopNode after.
  void OpenNode(const std::string& name);

  // Each appends one element with the value's text to the cursor element; the cursor
  // stays. Encodings are those of XMLValues.h.
  void WriteBool(const std::string& name, bool value);
  void WriteInteger(const std::string& name, std::int32_t value);
  void WriteInt64(const std::string& name, std::int64_t value);
  void WriteCardinal(const std::string& name, std::uint32_t value);
  void WriteUInt64(const std::string& name, std::uint64_t value);
  void WriteDate(const std::string& name, TDateTime value);
  // XML cannot carry a NUL character: the text ends at the first one. Bytes that are not
  // UTF-8 and characters XML forbids go out as U+FFFD (ToXMLSafeText), so the document
  // stays well-formed whatever the value holds.
  void WriteString(const std::string& name, std::string_view value);

  // Empties the stream (size 0) and the document; the console does this before each request.
  void Reset();

  // Serialises the whole document into the stream at its current position.
  virtual void Save();
};

} // namespace Common
