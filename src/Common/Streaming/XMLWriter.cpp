#include "Common/Streaming/XMLWriter.h"

#include "Common/Streaming/XMLValues.h"

namespace Common {

namespace {

class TStreamXmlWriter final : public pugi::xml_writer {
public:
  explicit TStreamXmlWriter(TMemoryStream& stream) : FStream(stream) {}
  void write(const void* data, size_t size) override {
    FStream.Write(std::string_view(static_cast<const char*>(data), size));
  }

private:
  TMemoryStream& FStream; // not owned
};

// Raw: no indentation or line breaks; no <?xml?> declaration; BOM first.
constexpr unsigned SaveFormat = pugi::format_raw | pugi::format_no_declaration | pugi::format_write_bom;

} // namespace

void TXMLWriter::OpenNode(const std::string& name) { FCurrent = FCurrent.append_child(name.c_str()); }

void TXMLWriter::WriteBool(const std::string& name, bool value) { WriteString(name, BoolToXMLText(value)); }

void TXMLWriter::WriteInteger(const std::string& name, std::int32_t value) {
  WriteString(name, std::to_string(value));
}

void TXMLWriter::WriteInt64(const std::string& name, std::int64_t value) {
  WriteString(name, std::to_string(value));
}

void TXMLWriter::WriteCardinal(const std::string& name, std::uint32_t value) {
  WriteString(name, std::to_string(value));
}

void TXMLWriter::WriteUInt64(const std::string& name, std::uint64_t value) {
  WriteString(name, std::to_string(value));
}

void TXMLWriter::WriteDate(const std::string& name, TDateTime value) {
  WriteString(name, DateToXMLText(value));
}

void TXMLWriter::WriteString(const std::string& name, std::string_view value) {
  pugi::xml_node element = FCurrent.append_child(name.c_str());
  // No text node at all for an empty value, so it is written as <name/>.
  if (value.empty()) return;
  // XML cannot carry a NUL: the text ends there (the reader sees what a C string would).
  const std::string_view untilNul = value.substr(0, value.find('\0'));
  const std::string text = NormalizeLineBreaks(ToXMLSafeText(untilNul));
  element.append_child(pugi::node_pcdata).set_value(text.c_str());
}

void TXMLWriter::Reset() {
  FStream.Clear();
  ResetDocument();
}

void TXMLWriter::Save() {
  TStreamXmlWriter writer(FStream);
  FDocument.save(writer, "", SaveFormat, pugi::encoding_utf8);
}

} // namespace Common
