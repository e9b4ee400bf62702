#pragma once

#include "Common/Streaming/XMLCommand.h"
#include "Common/Streaming/XMLWriter.h"

#include <string>

namespace Common {

// A writer for one request or reply: Save closes the document with the `command` element
// and the `status` block (`value`, `message`) after whatever payload was written, so
//   <root>payload...<command>Name</command><status><value>1</value><message/></status></root>
// A request carries Status false and an empty Message.
class TCommandWriter : public TXMLWriter {
public:
  using TXMLWriter::TXMLWriter;

  TXMLCommand Command() const { return FCommand; }
  void SetCommand(TXMLCommand command) { FCommand = command; }
  bool Status() const { return FStatus; }
  void SetStatus(bool status) { FStatus = status; }
  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }

  // Appends `command` and `status` under root, then serialises. Leaves the cursor in `status`.
  void Save() override;

private:
  TXMLCommand FCommand = TXMLCommand::XmlInvalidCommand;
  bool FStatus = false;
  std::string FMessage;
};

} // namespace Common
