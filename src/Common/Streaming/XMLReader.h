#pragma once

#include "Common/Streaming/XMLBaseIO.h"
#include "Common/Streaming/XMLValues.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Common {

// Bounds on what a loaded document may hold, for a reader of replies it cannot trust (a
// hostile or broken service); 0 leaves that bound off.
struct TXMLLimits {
  std::size_t MaxBytes = 0;    // the document's text as received
  std::size_t MaxChildren = 0; // child elements of any one element: the items of a list
  std::size_t MaxText = 0;     // the text of one element (a name, an address, a number)
  // The text of one element named in LongTexts (histories, pictures).
  std::size_t MaxLongText = 0;
  std::vector<std::string> LongTexts;
};

// Parses a command document from the stream and reads values through the cursor.
// Accepts the document with or without the byte-order mark, both empty-element forms
// alike, and keeps CR LF inside values as written. "Children" here are always child
// elements: text between elements of an indented document is not counted.
class TXMLReader : public TXMLBaseIO {
public:
  using TXMLBaseIO::TXMLBaseIO;

  // Replaces the document with the stream's content, read from its start; root and cursor
  // become its `root` element. Fails with EStreamError: "XML stream is empty", the XML
  // parser's error text and offset for a malformed document, "Invalid root node" when the
  // document element is missing or not `root`. After a failure the document is empty.
  virtual void Load();

  // Moves the cursor to the first child element of that name, or to the child element at
  // that position (from 0); fails with EStreamError "Node "<name or index>" is not found".
  void EnterNode(const std::string& name);
  void EnterNodeByIndex(int index);
  int ChildCount() const;

  // The value of the first child element of that name under the cursor; a missing element
  // gives 0, false, the empty text or the zero date 0. A present element whose text does not
  // convert fails with EConvertError (XMLValues.h), the empty text included.
  bool ReadBool(const std::string& name) const;
  std::int32_t ReadInteger(const std::string& name) const;
  std::int64_t ReadInt64(const std::string& name) const;
  std::uint64_t ReadUInt64(const std::string& name) const;
  TDateTime ReadDate(const std::string& name) const;
  // All text below the element joined, in document order.
  std::string ReadString(const std::string& name) const;
  // Whether the loaded document stays within Limits: one walk over all of it, without
  // moving the cursor.
  bool WithinLimits(const TXMLLimits& Limits) const;

private:
  // The text of the named child, or false when there is none.
  bool FindValue(const std::string& name, std::string& text) const;
};

} // namespace Common
