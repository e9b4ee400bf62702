#include "Common/Streaming/CommandReader.h"

namespace Common {

void TCommandReader::Load() {
  // Nothing of a previous document may survive a failed load.
  FCommand = TXMLCommand::XmlInvalidCommand;
  FStatus = false;
  FMessage.clear();

  TXMLReader::Load();
  GoRoot();
  FCommand = XMLCommandFromName(ReadString("command"));
  EnterNode("status");
  FStatus = ReadBool("value");
  FMessage = ReadString("message");
  GoRoot();
}

} // namespace Common
