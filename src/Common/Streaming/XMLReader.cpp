/*
 * Parses a received command document and reads values relative to a cursor. Load must come first:
 * it parses the stream into the document and sets root and cursor to the `root` element. EnterNode
 * and EnterNodeByIndex move the cursor down, and the Read functions take a named child of the
 * cursor. WithinLimits checks a loaded document against size limits.
 */
#include "Common/Streaming/XMLReader.h"

#include "Common/Streaming/StreamError.h"
#include "Common/Streaming/XMLValues.h"

#include <algorithm>
#include <cstring>

namespace Common {

namespace {

// Without parse_eol the parser keeps CR LF inside values instead of turning it into LF.
// parse_ws_pcdata_single keeps a value made only of blanks or line breaks (" ", CR LF),
// while blanks between elements of an indented document are still dropped.
constexpr unsigned ParseOptions = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;

// Both plain and CDATA text count as a value, so <v><![CDATA[a]]>b</v> reads as "ab".
bool IsText(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Iterative, so a deeply nested hostile document cannot overflow the stack.
std::string DescendantText(const pugi::xml_node& element) {
  std::string text;
  pugi::xml_node node = element.first_child();
  // Pre-order walk: go down to the first child, otherwise climb until a sibling exists, stopping
  // at element, so <a>x<b>y</b>z</a> yields "xyz".
  while (node && node != element) {
    if (IsText(node)) text += node.value();
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != element && !node.next_sibling()) node = node.parent();
    if (node != element) node = node.next_sibling();
  }
  return text;
}

} // namespace

void TXMLReader::Load() {
  // Resetting first means every early throw below leaves a fresh, empty root for the cursor rather
  // than the previous document.
  ResetDocument();
  FStream.Seek(0);
  if (FStream.Size() == 0) throw EStreamError("XML stream is empty");

  // The parse replaces the document, and with it the nodes the cursors hold.
  FRoot = FCurrent = pugi::xml_node();
  const pugi::xml_parse_result result =
      FDocument.load_buffer(FStream.Data().data(), FStream.Size(), ParseOptions, pugi::encoding_utf8);
  // A body without any element, such as one holding only a comment, is reported as a wrong
  // document element, not as a parse error.
  if (result.status == pugi::status_no_document_element) {
    ResetDocument();
    throw EStreamError("Invalid root node");
  }
  if (!result) {
    ResetDocument();
    // The message gives the parser's reason and the byte offset where parsing stopped.
    throw EStreamError(std::string(result.description()) + " at offset " + std::to_string(result.offset));
  }
  const pugi::xml_node element = FDocument.document_element();
  // Any other document element name, such as <reply>, is rejected, and the document is reset so no
  // foreign nodes remain.
  if (!element || std::strcmp(element.name(), "root") != 0) {
    ResetDocument();
    throw EStreamError("Invalid root node");
  }
  FRoot = FCurrent = element;
  // Saved positions refer to nodes of the replaced document, so they are repointed at the new
  // root, keeping their count.
  for (pugi::xml_node& saved : FStack) saved = FRoot;
}

void TXMLReader::EnterNode(const std::string& name) {
  // This takes the first child element with that name; on failure the cursor stays where it was.
  const pugi::xml_node child = FCurrent.child(name.c_str());
  if (!child) throw EStreamError("Node \"" + name + "\" is not found");
  FCurrent = child;
}

void TXMLReader::EnterNodeByIndex(int index) {
  if (index >= 0) {
    int position = 0;
    // Only element children are counted, so text and comments between elements do not shift the
    // index.
    for (pugi::xml_node child = FCurrent.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      if (position++ == index) {
        FCurrent = child;
        return;
      }
    }
  }
  // This is reached for a negative index and for one at or past the element count, e.g. index 3
  // with three elements.
  throw EStreamError("Node \"" + std::to_string(index) + "\" is not found");
}

int TXMLReader::ChildCount() const {
  int count = 0;
  for (pugi::xml_node child = FCurrent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) ++count;
  }
  return count;
}

bool TXMLReader::FindValue(const std::string& name, std::string& text) const {
  const pugi::xml_node child = FCurrent.child(name.c_str());
  if (!child) return false;
  // The value is the text of all descendants, so nested markup inside a value is flattened, not
  // rejected.
  text = DescendantText(child);
  return true;
}

bool TXMLReader::ReadBool(const std::string& name) const {
  std::string text;
  // A missing element reads as false; a present element with text that is not a Boolean raises the
  // conversion's error.
  return FindValue(name, text) ? XMLTextToBool(text) : false;
}

std::int32_t TXMLReader::ReadInteger(const std::string& name) const {
  std::string text;
  return FindValue(name, text) ? XMLTextToInteger(text) : 0;
}

std::int64_t TXMLReader::ReadInt64(const std::string& name) const {
  std::string text;
  return FindValue(name, text) ? XMLTextToInt64(text) : 0;
}

std::uint64_t TXMLReader::ReadUInt64(const std::string& name) const {
  std::string text;
  return FindValue(name, text) ? XMLTextToUInt64(text) : 0;
}

TDateTime TXMLReader::ReadDate(const std::string& name) const {
  std::string text;
  return FindValue(name, text) ? XMLTextToDate(text) : 0;
}

std::string TXMLReader::ReadString(const std::string& name) const {
  std::string text;
  // A missing element leaves text untouched, so the result is the empty string, the same as an
  // empty element.
  FindValue(name, text);
  return text;
}

bool TXMLReader::WithinLimits(const TXMLLimits& Limits) const {
  // A limit of 0 means no limit, both for the byte count and in the over helper below.
  if (Limits.MaxBytes != 0 && FStream.Size() > Limits.MaxBytes) return false;
  const auto over = [](std::size_t value, std::size_t limit) { return limit != 0 && value > limit; };
  // Depth first without recursion: a deeply nested document must not exhaust the stack.
  pugi::xml_node node = FDocument.first_child();
  while (node) {
    if (node.type() == pugi::node_element) {
      std::size_t children = 0;
      std::size_t text = 0;
      // Only direct children are counted: child elements toward MaxChildren, and the lengths of
      // direct text nodes toward the text limit.
      for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) ++children;
        else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
          text += std::strlen(child.value());
      }
      if (over(children, Limits.MaxChildren)) return false;
      // Elements whose names are listed in LongTexts are measured against MaxLongText; all others
      // are measured against MaxText.
      const bool isLong = std::find(Limits.LongTexts.begin(), Limits.LongTexts.end(), node.name()) != Limits.LongTexts.end();
      if (over(text, isLong ? Limits.MaxLongText : Limits.MaxText)) return false;
    }
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
  return true;
}

} // namespace Common
