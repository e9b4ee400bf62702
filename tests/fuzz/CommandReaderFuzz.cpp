// libFuzzer target: a request or reply body as it arrives over HTTP, loaded as a command
// document and read the way the service's handlers and the console's reply handlers do.
// Failures must be our exceptions; a crash, a sanitizer report, a leak or a foreign
// exception is a finding. Values that were read must also survive a write and a re-read.

#include "Common/Exceptions.h"
#include "Common/Streaming/CommandReader.h"
#include "Common/Streaming/CommandWriter.h"
#include "Common/Streaming/MemoryStream.h"
#include "Common/Streaming/XMLValues.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Common;

namespace {

template <typename Read>
void TryRead(Read read) {
  try {
    read();
  } catch (const EConvertError&) {
  }
}

// A text read from any document, written by our writer and read again, comes back with
// its line breaks changed to CR LF and what XML cannot carry replaced by U+FFFD.
void CheckRewrite(const std::string& text) {
  TMemoryStream stream;
  TXMLWriter writer(stream);
  writer.WriteString("v", text);
  writer.Save();
  TXMLReader reader(stream);
  reader.Load();
  if (reader.ReadString("v") != NormalizeLineBreaks(ToXMLSafeText(text))) std::abort();
}

void Walk(TCommandReader& reader) {
  CheckRewrite(reader.Message());
  TryRead([&] { (void)reader.ReadInteger("type"); });
  TryRead([&] { (void)reader.ReadDate("df"); });
  TryRead([&] { (void)reader.ReadUInt64("hash"); });
  for (const char* container : {"process", "usage"}) {
    reader.PushNode();
    try {
      reader.EnterNode(container);
      const int count = reader.ChildCount();
      for (int i = 0; i < count; ++i) {
        reader.PushNode();
        reader.EnterNodeByIndex(i);
        TryRead([&] { (void)reader.ReadInt64("pid"); });
        TryRead([&] { (void)reader.ReadBool("pinned"); });
        CheckRewrite(reader.ReadString("name"));
        reader.PopNode();
      }
    } catch (const EStreamError&) {
    }
    reader.PopNode();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
  TCommandReader reader(stream);
  try {
    reader.Load();
    // Every PushNode above is matched, so the stack must be balanced here.
    Walk(reader);
    reader.Destroy();
  } catch (const Common::Exception&) {
  }
  return 0;
}
