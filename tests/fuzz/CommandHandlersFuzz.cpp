// libFuzzer target: the service's command handlers on a real engine (a database in a
// temporary folder, settings, the process table over a fixed set of made-up processes),
// driven with well-formed command documents built from the input: a command, then value
// elements with names the handlers read and values of every kind. Each document goes
// through the path of a request: load, handler, reply. Every reply must be a well-formed
// document (a handler failing half-way included) whose status says whether the command
// worked, and the auto-block rules in memory must equal those stored. A crash, sanitizer
// report or broken reply is a finding.

#include "Common/Exceptions.h"
#include "Common/Streaming/CommandReader.h"
#include "Common/Streaming/CommandWriter.h"
#include "Common/Streaming/MemoryStream.h"
#include "Core/DB.h"
#include "Core/Http/CommandHandlers.h"
#include "Core/Logger.h"
#include "Core/Main.h"
#include "Core/ProcessTable/ProcessDictionary.h"
#include "Core/Settings.h"
#include "Core/UsageQueue.h"
#include "Platform/Sim/FakeProcesses.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

using namespace Core;
using Common::TXMLCommand;

namespace {

struct TEngine {
  TEngine() {
    char folder[] = "/tmp/ql-handlers-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    Dir = folder;
    DB = std::make_unique<TDatabase>(Dir);
    Log = std::make_unique<TLogger>(*DB, [](int) {});
    Usage = std::make_unique<TUsageQueue>(*DB);
    Config = std::make_unique<TSettings>(*DB);
    Config->LoadCommonParams();
    const char* paths[] = {"/usr/bin/curl", "/usr/lib/firefox/firefox", "/usr/lib/firefox/firefox", "/opt/a_b/x%y", ""};
    for (std::uint32_t i = 0; i < 5; ++i)
      Processes.AddProcess({.ProcessId = 100 * (i + 1), .ImagePath = paths[i], .Description = "d"});
    Table = std::make_unique<TProcessDictionary>(*DB, *Log, *Usage, Processes,
                                                 TProcessDictionaryOptions{.StartShapingTimer = false});
    Table->GetRunningProcesses();
    Core::Database = DB.get();
    Core::Logger = Log.get();
    Core::UsageQueue = Usage.get();
    Core::Settings = Config.get();
    Core::ProcessDictionary = Table.get();
    Handlers = std::make_unique<TCommandHandlers>(&Processes, [] { return Cross::EncodeDate(2026, 3, 10); });
  }

  std::filesystem::path Dir;
  std::unique_ptr<TDatabase> DB;
  std::unique_ptr<TLogger> Log;
  std::unique_ptr<TUsageQueue> Usage;
  std::unique_ptr<TSettings> Config;
  Platform::TFakeProcesses Processes;
  std::unique_ptr<TProcessDictionary> Table;
  std::unique_ptr<TCommandHandlers> Handlers;
};

TEngine& Engine() {
  static TEngine* engine = new TEngine; // lives as long as the process
  return *engine;
}

class TInput {
public:
  TInput(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
  bool Empty() const { return FPos >= FSize; }
  std::uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  std::string Text() {
    const std::size_t length = std::min<std::size_t>(Byte(), FSize - std::min(FPos, FSize));
    std::string text(reinterpret_cast<const char*>(FData + FPos), length);
    FPos += length;
    return text;
  }
  std::int64_t Number() {
    static const std::int64_t Interesting[] = {
        0, 1, 2, 3, 4, 5, -1, 31, 32, 100, 200, 300, 400, 500, 999, 60000, 60001, 255, 256, INT_MAX, INT_MIN,
        std::int64_t(INT_MAX) + 1, (std::int64_t(1) << 32) + 100, std::int64_t(getpid())};
    const std::uint8_t pick = Byte();
    if (pick < 200) return Interesting[pick % std::size(Interesting)];
    std::int64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | Byte();
    return value;
  }

private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
};

const char* const Names[] = {"pid",        "ctrl-type",  "recv-limit", "send-limit", "recv-delay", "send-delay",
                             "priority",   "pinned",     "skipped",    "filtered",   "mstarts",    "password",
                             "filename",   "type",       "df",         "dt",         "date",       "row",
                             "hash",       "online",     "iconsize"};

const char* const Patterns[] = {"/usr/lib/firefox/*", "/usr/bin/curl", "%", "_%", "*", "/opt/a_b/*", "/opt/a%b/*",
                                "/USR/BIN/CURL",      "/opt/a_b/x%y"};

std::string BuildRequest(TInput& input, TXMLCommand& command) {
  command = static_cast<TXMLCommand>(input.Byte() % 21);
  // The icon cache reads files named by the request; it has its own tests.
  // A number without a command name cannot be written as a document at all.
  if (command == TXMLCommand::XmlGetProcessIcon || Common::XMLCommandName(command).empty())
    command = TXMLCommand::XmlGetProcessTable;
  Common::TMemoryStream stream;
  Common::TCommandWriter writer(stream);
  for (int count = 0; !input.Empty() && count < 12; ++count) {
    const char* name = Names[input.Byte() % std::size(Names)];
    switch (input.Byte() % 6) {
    case 0: writer.WriteInteger(name, static_cast<std::int32_t>(input.Number())); break;
    case 1: writer.WriteInt64(name, input.Number()); break;
    case 2: writer.WriteBool(name, input.Byte() & 1); break;
    case 3: writer.WriteString(name, input.Text()); break;
    case 4: writer.WriteString(name, Patterns[input.Byte() % std::size(Patterns)]); break;
    default: writer.WriteDate(name, Cross::EncodeDate(2026, 1 + input.Byte() % 12, 1 + input.Byte() % 28)); break;
    }
  }
  writer.SetCommand(command);
  writer.Save();
  return stream.Data();
}

// What the command server does with a request; returns the reply body, or false when
// the document does not load (a text value XML cannot carry): the server answers that
// with HTTP 500 before any handler runs.
bool Handle(Common::TMemoryStream& body, std::string& replyBody) {
  Common::TCommandReader reader(body);
  try {
    reader.Load();
  } catch (const Common::Exception&) {
    return false;
  }
  Common::TMemoryStream replyStream;
  Common::TCommandWriter writer(replyStream);
  try {
    if (!Engine().Handlers->ExecuteCommand(reader.Command(), reader, writer))
      throw Common::Exception("Unimplemented command");
    writer.SetStatus(true);
  } catch (const std::exception& e) {
    writer.SetStatus(false);
    writer.SetMessage(e.what());
  }
  writer.SetCommand(reader.Command());
  writer.Save();
  writer.Destroy(); // a handler that left a node open would fail here
  reader.Destroy();
  replyBody = replyStream.Data();
  return true;
}

void CheckReply(const std::string& body, TXMLCommand command) {
  Common::TMemoryStream stream;
  stream.Write(body);
  Common::TCommandReader reply(stream);
  reply.Load();
  if (reply.Command() != command && command != TXMLCommand::XmlInvalidCommand) std::abort();
  if (!reply.Status() && reply.Message().empty()) std::abort();
  if (reply.Status() && !reply.Message().empty()) std::abort();
}

void CheckRulesStored() {
  TEngine& engine = Engine();
  int stored = 0;
  {
    Cross::TSQLiteLock lock(*engine.DB);
    engine.DB->FetchTable("SELECT COUNT(*) FROM AUTOBLOCK");
    stored = std::stoi(engine.DB->GetResultSet(1));
    engine.DB->CloseTable();
  }
  std::lock_guard guard(*engine.Table);
  if (engine.Table->AutoBlock().Count() != stored) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TInput input(data, size);
  TXMLCommand command = TXMLCommand::XmlInvalidCommand;
  const std::string request = BuildRequest(input, command);
  Common::TMemoryStream body;
  body.Write(request);
  std::string reply;
  if (!Handle(body, reply)) return 0;
  CheckReply(reply, command);
  CheckRulesStored();
  // Keep the table small and alive: a process the input ended comes back.
  Engine().Processes.AddProcess({.ProcessId = 200, .ImagePath = "/usr/lib/firefox/firefox", .Description = "d"});
  Engine().Table->GetRunningProcesses();
  return 0;
}
