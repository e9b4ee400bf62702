/*
 * Holds the document, the cursor and the saved-cursor stack shared by the reader and the writer.
 */
#include "Common/Streaming/XMLBaseIO.h"

#include "Common/Exceptions.h"
#include "Common/Streaming/StreamError.h"

namespace Common {

TXMLBaseIO::TXMLBaseIO(TMemoryStream& stream) : FStream(stream) { ResetDocument(); }

void TXMLBaseIO::Destroy() {
  // It throws before touching anything, so the document and stack survive for inspection.
  if (!FStack.empty()) throw EStreamError("Non-empty XML stack");
  FDocument.reset();
  FRoot = pugi::xml_node();
  FCurrent = pugi::xml_node();
}

void TXMLBaseIO::ResetDocument() {
  FDocument.reset();
  FRoot = FDocument.append_child("root");
  FCurrent = FRoot;
  // The old nodes are gone, so every saved entry is repointed rather than dropped.
  for (pugi::xml_node& saved : FStack) saved = FRoot;
}

void TXMLBaseIO::GoRoot() { FCurrent = FRoot; }

void TXMLBaseIO::PushNode() { FStack.push_back(FCurrent); }

void TXMLBaseIO::PopNode() {
  QL_ASSERT("Common.Streaming", !FStack.empty());
  FCurrent = FStack.back();
  FStack.pop_back();
}

} // namespace Common
