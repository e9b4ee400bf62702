#pragma once

#include "Common/Streaming/MemoryStream.h"
#include "Common/Streaming/StreamError.h"

#include <pugixml.hpp>

#include <vector>

namespace Common {

// The shared state of the command-document writer and reader: an in-memory document whose
// element is `root`, a cursor through which every read and write goes, and a stack of
// saved cursor positions for walking into containers and back.
//
// One thread at a time: the service makes a fresh reader and writer for each request,
// and each console device keeps its own pair for its worker thread.
class TXMLBaseIO {
public:
  // The stream is not owned and must outlive this object. Starts with an empty document
  // holding a fresh `root`, which is also the cursor.
  explicit TXMLBaseIO(TMemoryStream& stream);
  // Frees the document without checking the stack (a destructor cannot report anything);
  // call Destroy on the successful path to have an unbalanced stack reported.
  virtual ~TXMLBaseIO() = default;

  TXMLBaseIO(const TXMLBaseIO&) = delete;
  TXMLBaseIO& operator=(const TXMLBaseIO&) = delete;

  // Ends the object's use: fails with EStreamError "Non-empty XML stack" when a PushNode
  // was not matched by a PopNode (the object is then left as it was); otherwise frees the
  // document, after which reads yield defaults and writes go nowhere.
  void Destroy();

  // Empties the document and appends a new `root`; the cursor moves to it. Saved positions
  // keep their count (so an unbalanced stack is still reported) but now point at the new
  // root, since the nodes they held are gone.
  void ResetDocument();
  void GoRoot();
  void PushNode();
  // Restores the last pushed cursor; popping an empty stack is a programming error.
  void PopNode();
  // Saved positions now on the stack.
  std::size_t StackDepth() const { return FStack.size(); }

protected:
  TMemoryStream& FStream; // not owned
  pugi::xml_document FDocument;
  pugi::xml_node FRoot;
  pugi::xml_node FCurrent;
  std::vector<pugi::xml_node> FStack;
};

} // namespace Common
