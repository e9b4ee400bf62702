// Auto-block rules: listing, adding and removing patterns. Changes go to the database
// first (Database lock alone), then to the running processes (table lock alone).

#include "Core/Http/CommandHandlers.h"

#include "Core/DB.h"
#include "Core/DBStatements.h"
#include "Core/Http/Handlers/RequestValues.h"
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
// running now start out with it. Database locked, inside the caller's transaction.
void UpdateStoredPrograms(const std::string& pattern, Common::TCtrlType ctrlType) {
  Cross::TSQLiteQuery query(*Database, SQL::UpdateAutoBlocked);
  Database->SetParamByNameAsInt("CTRL_TYPE", ctrlType);
  Database->SetParamByNameAsString("FILE_NAME", SQL::AutoBlockLikePattern(pattern));
  Database->Exec();
  query.Free();
}

// Table locked: every running process the rule matches gets ctrlType in memory. Its row
// already has it: the UPDATE above matches the same paths (both compare upper-cased with
// the database's own case mapping).
void ApplyToRunning(const TAutoBlockItem& rule, Common::TCtrlType ctrlType) {
  for (TProcessItem* item : ProcessDictionary->Values()) {
    if (item->FileName().empty() || !rule.Matches(item->FileName())) continue;
    item->ShapingParams().SetCtrlType(ctrlType);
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

// Adding and removing: the AUTOBLOCK row and the PROCESS update commit together (Database
// lock alone), and only then do the rule list and the running processes change (table
// lock alone). FStoreLock keeps concurrent changes in the same order in both places.

void TCommandHandlers::XmlAddAutoBlock(TReader& request, TWriter&) {
  const std::string pattern = request.ReadString("filename");
  CheckAutoBlockPattern(pattern);
  std::lock_guard store(FStoreLock);
  {
    Cross::TSQLiteLock lock(*Database);
    Cross::TSQLiteTransaction transaction(*Database);
    {
      // A pattern already stored fails here, before anything else changes.
      Cross::TSQLiteQuery query(*Database, SQL::InsertAutoBlock);
      Database->SetParamByNameAsString("FILE_NAME", pattern);
      Database->Exec();
      query.Free();
    }
    UpdateStoredPrograms(pattern, Common::ctBlocked);
    transaction.Commit();
  }
  std::lock_guard<TProcessDictionary> guard(*ProcessDictionary);
  const TAutoBlockItem* rule = ProcessDictionary->AutoBlock().Add(std::make_unique<TAutoBlockItem>(pattern));
  ApplyToRunning(*rule, Common::ctBlocked);
}

void TCommandHandlers::XmlDelAutoBlock(TReader& request, TWriter&) {
  // Not checked like a new pattern: whatever is stored can be removed.
  const std::string pattern = request.ReadString("filename");
  std::lock_guard store(FStoreLock);
  {
    Cross::TSQLiteLock lock(*Database);
    Cross::TSQLiteTransaction transaction(*Database);
    int removed = 0;
    {
      Cross::TSQLiteQuery query(*Database, SQL::DeleteAutoBlock);
      Database->SetParamByNameAsString("FILE_NAME", pattern);
      Database->Exec();
      removed = Database->GetRowsAffected();
      query.Free();
    }
    // A pattern that was never added releases nothing: the programs it would match may
    // be blocked or limited by hand.
    if (removed == 0) return;
    UpdateStoredPrograms(pattern, Common::ctRegular);
    transaction.Commit();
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
