// Auto-block rules: listing, adding and removing patterns. Changes go to the database
// first (Database lock alone), then to the running processes (table lock alone).

#include "Core/Http/CommandHandlers.h"

#include "Common/Streaming/XMLValues.h"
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

// The stored programs blocked that the removed pattern matched go back to regular, but
// for those another rule still blocks; a program limited or delayed since keeps that.
// Database locked, inside the caller's transaction.
template <class TStillBlocked>
void ReleaseStoredPrograms(const std::string& pattern, const TStillBlocked& stillBlocked) {
  std::vector<std::int64_t> released;
  {
    Cross::TSQLiteQuery query(*Database, SQL::SelectAutoBlocked);
    Database->SetParamByNameAsString("FILE_NAME", SQL::AutoBlockLikePattern(pattern));
    while (Database->Next())
      if (!stillBlocked(Database->GetFieldByNameAsString("FILE_NAME")))
        released.push_back(Database->GetFieldByNameAsInt64("ID"));
    query.Free();
  }
  for (const std::int64_t id : released) {
    Cross::TSQLiteQuery query(*Database, SQL::UpdateProcessCtrlType);
    Database->SetParamByNameAsInt("CTRL_TYPE", Common::ctRegular);
    Database->SetParamByNameAsInt64("ID", id);
    Database->Exec();
    query.Free();
  }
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
    // A pattern that is not UTF-8 (paths are bytes) is shown escaped, in a form that
    // XmlDelAutoBlock takes back.
    reply.WriteString("filename", Common::EscapedBytesText(pattern));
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
  const std::string text = request.ReadString("filename");
  std::lock_guard store(FStoreLock);
  // FStoreLock keeps the rules as they are until this command is done. The text names a
  // stored pattern by its bytes, or else by the escaped form XmlGetAutoBlock shows.
  std::string pattern = text;
  // The rules that stay: a program one of them matches stays blocked, "/usr/bin/tmux"
  // when "/usr/bin/tm*" goes.
  std::vector<TAutoBlockItem> remaining;
  {
    std::lock_guard<TProcessDictionary> guard(*ProcessDictionary);
    const TAutoBlockList& rules = ProcessDictionary->AutoBlock();
    const bool stored = std::ranges::any_of(rules, [&text](const auto& rule) { return rule->FileName() == text; });
    if (!stored)
      for (const auto& rule : rules)
        if (Common::EscapedBytesText(rule->FileName()) == text) {
          pattern = rule->FileName();
          break;
        }
    for (const auto& rule : rules)
      if (rule->FileName() != pattern) remaining.emplace_back(rule->FileName());
  }
  const auto stillBlocked = [&remaining](const std::string& fileName) {
    return std::ranges::any_of(remaining, [&fileName](const TAutoBlockItem& rule) { return rule.Matches(fileName); });
  };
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
    ReleaseStoredPrograms(pattern, stillBlocked);
    transaction.Commit();
  }
  std::lock_guard<TProcessDictionary> guard(*ProcessDictionary);
  const TAutoBlockItem removedRule(pattern);
  for (TProcessItem* item : ProcessDictionary->Values()) {
    if (item->FileName().empty() || !removedRule.Matches(item->FileName())) continue;
    if (item->ShapingParams().CtrlType() != Common::ctBlocked || stillBlocked(item->FileName())) continue;
    item->ShapingParams().SetCtrlType(Common::ctRegular);
  }
  ProcessDictionary->AutoBlock().Remove(pattern);
}

} // namespace Core
