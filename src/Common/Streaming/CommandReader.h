#pragma once

#include "Common/Streaming/XMLCommand.h"
#include "Common/Streaming/XMLReader.h"

#include <string>

namespace Common {

// A reader for one request or reply: Load also takes the command name and the status
// block, then leaves the cursor at root for the payload.
class TCommandReader : public TXMLReader {
public:
  using TXMLReader::TXMLReader;

  // Besides the failures of TXMLReader::Load: a document without `status` fails with
  // EStreamError "Node "status" is not found", and a `value` that is not a Boolean with
  // the Boolean conversion error. A missing or unknown command name (letter case counts)
  // gives XmlInvalidCommand, not a failure.
  void Load() override;

  TXMLCommand Command() const { return FCommand; }
  bool Status() const { return FStatus; }
  const std::string& Message() const { return FMessage; }

private:
  TXMLCommand FCommand = TXMLCommand::XmlInvalidCommand;
  bool FStatus = false;
  std::string FMessage;
};

} // namespace Common
