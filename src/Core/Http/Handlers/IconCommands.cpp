// Program icons for the console, from the icon cache.

#include "Core/Http/CommandHandlers.h"

#include "Common/Base64.h"
#include "Core/Main.h"
#include "Core/ProcessIcon.h"

#include <mutex>
#include <string>

namespace Core {

void TCommandHandlers::XmlGetProcessIcon(TReader& request, TWriter& reply) {
  const std::string fileName = request.ReadString("filename");
  const std::int32_t iconSize = request.ReadInteger("iconsize");
  // The cache takes its lock itself, after asking the process table whether it knows
  // the program (the table's lock comes first in the lock order).
  const TIconData data = ProcessIcon->IconFor(fileName, iconSize);
  reply.WriteString("icon", data.empty() ? std::string()
                                         : Common::Base64Encode(data.data(), data.size(), Common::TBase64Lines::Crlf76));
}

} // namespace Core
