// Auto-block rules: listing, adding and removing patterns. Changes go to the database
// first (Database lock alone), then to the running processes (table lock alone).

#include "Core/Http/CommandHandlers.h"

#include "Core/DB.h"
#include "Core/DBStatements.h"
#include "Core/Main.h"
#include "Core/ProcessTable/ProcessDictionary.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace Core {

namespace {

// Whether the pattern names something that exists now: a folder for "dir/*", else a file.
bool PatternExists(const std::string& pattern) {
  std::error_code error;
  if (!pattern.empty() && pattern.back() == '*')
    return std::filesystem::is_directory(pattern.substr(0, pattern.size() - 1), error);
  return !pattern.empty() && std::filesystem::is_regular_file(pattern, error);
}

// Stores ctrlType in every PROCESS row whose file the pattern matches, so programs not
// running now start out with it.
void UpdateStoredPrograms(const std::string& pattern, Common::TCtrlType ctrlType) {
  std::string likePattern = pattern;
  std::replace(likePattern.begin(), likePattern.end(), '*', '%');
  Cross::TSQLiteQuery query(*Database, SQL::UpdateAutoBlocked);
  Database->SetParamByNameAsInt("CTRL_TYPE", ctrlType);
  Database->SetParamByNameAsString("FILE_NAME", likePattern);
  Database->Exec();
  query.Free();
}

// Table locked: every running process the rule matches gets ctrlType, saved.
void ApplyToRunning(const TAutoBlockItem& rule, Common::TCtrlType ctrlType) {
  for (TProcessItem* item : ProcessDictionary->Values()) {
    if (item->FileName().empty() || !rule.Matches(item->FileName())) continue;
    item->ShapingParams().SetCtrlType(ctrlType);
    item->UpdateProcessParams();
  }
}

} // namespace

void TCommandHandlers::XmlGetAutoBlock(TReader&, TWriter& reply) {
  std::vector<std::string> patterns;
  {
    std::lock_guard<TProcessDictionary> guard(*ProcessDictionary);
    for (const auto& rule : ProcessDictionary->AutoBlock()) patterns.push_back(rule->FileName());
  }
  // File system checks outside the table lock: a slow mount must not stall the packets.
  reply.OpenNode("autoblock");
  for (const std::string& pattern : patterns) {
    reply.PushNode();
    reply.OpenNode("item");
    reply.WriteString("filename", pattern);
    reply.WriteBool("status", PatternExists(pattern));
    reply.PopNode();
  }
}

void TCommandHandlers::XmlAddAutoBlock(TReader& request, TWriter&) {
  const std::string pattern = request.ReadString("filename");
  {
    Cross::TSQLiteLock lock(*Database);
    // A pattern already stored fails here, before anything else changes.
    Cross::TSQLiteQuery query(*Database, SQL::InsertAutoBlock);
    Database->SetParamByNameAsString("FILE_NAME", pattern);
    Database->Exec();
    query.Free();
    UpdateStoredPrograms(pattern, Common::ctBlocked);
  }
  std::lock_guard<TProcessDictionary> guard(*ProcessDictionary);
  const TAutoBlockItem* rule = ProcessDictionary->AutoBlock().Add(std::make_unique<TAutoBlockItem>(pattern));
  ApplyToRunning(*rule, Common::ctBlocked);
}

void TCommandHandlers::XmlDelAutoBlock(TReader& request, TWriter&) {
  const std::string pattern = request.ReadString("filename");
  {
    Cross::TSQLiteLock lock(*Database);
    Cross::TSQLiteQuery query(*Database, SQL::DeleteAutoBlock);
    Database->SetParamByNameAsString("FILE_NAME", pattern);
    Database->Exec();
    query.Free();
    // Also for a pattern never added: the programs it matches become regular.
    UpdateStoredPrograms(pattern, Common::ctRegular);
  }
  std::lock_guard<TProcessDictionary> guard(*ProcessDictionary);
  TAutoBlockList& rules = ProcessDictionary->AutoBlock();
  // Every copy of the rule matches the same processes, so releasing once is enough.
  for (const auto& rule : rules) {
    if (rule->FileName() != pattern) continue;
    ApplyToRunning(*rule, Common::ctRegular);
    break;
  }
  rules.Remove(pattern);
}

} // namespace Core
