/*
 * Keeps the per-device auto-block groups and the rules over them. Each group's entries stay sorted
 * by SortKeyLess: SetDeviceEntries sorts a whole answer, Added inserts at the sorted place, and
 * Removed only deletes, so the order holds. Membership tests compare texts exactly, so
 * DevicesLacking and DevicesListing split devices by case-exact matches, while sorting still puts
 * case variants together. Groups keep the order they were first set in, and every device query
 * reports devices in that order.
 */
#include "GUI/AppBlocking/AutoBlockList.h"

#include "GUI/Lang/Translate.h"
#include "GUI/Types/UITypes.h"

#include <algorithm>

namespace GUI {

namespace {

// Exact, case-sensitive match against every entry of the group; the entries' order plays no part.
bool HasText(const TAutoBlockGroup& group, const QString& text) {
  return std::any_of(group.Entries.begin(), group.Entries.end(),
                     [&](const TAutoBlockEntry& entry) { return entry.Text == text; });
}

} // namespace

// Folding case first puts "/a" and "/A" side by side; the case-sensitive compare then breaks the
// tie, so the order is strict and comes out the same whatever order the input had.
bool TAutoBlockList::SortKeyLess(const TAutoBlockEntry& a, const TAutoBlockEntry& b) {
  const int folded = a.Text.compare(b.Text, Qt::CaseInsensitive);
  if (folded != 0) return folded < 0;
  return a.Text.compare(b.Text, Qt::CaseSensitive) < 0;
}

TAutoBlockGroup* TAutoBlockList::FindGroup(TDeviceKey device) {
  for (TAutoBlockGroup& group : FGroups)
    if (group.Device == device) return &group;
  return nullptr;
}

const TAutoBlockGroup* TAutoBlockList::FindGroup(TDeviceKey device) const {
  for (const TAutoBlockGroup& group : FGroups)
    if (group.Device == device) return &group;
  return nullptr;
}

void TAutoBlockList::SetDeviceEntries(TDeviceKey device, const QString& host, const QString& address,
                                      std::vector<TAutoBlockEntry> entries) {
  // Stable, so entries whose texts compare equal keep the order the device sent them in.
  std::stable_sort(entries.begin(), entries.end(), SortKeyLess);
  // A device that answers again keeps its group's place; a new device goes last.
  if (TAutoBlockGroup* group = FindGroup(device)) {
    group->Host = host;
    group->Address = address;
    group->Entries = std::move(entries);
    return;
  }
  FGroups.push_back({device, host, address, std::move(entries)});
}

bool TAutoBlockList::RemoveDevice(TDeviceKey device) {
  return std::erase_if(FGroups, [device](const TAutoBlockGroup& group) { return group.Device == device; }) > 0;
}

std::vector<TDeviceKey> TAutoBlockList::Devices() const {
  std::vector<TDeviceKey> result;
  for (const TAutoBlockGroup& group : FGroups) result.push_back(group.Device);
  return result;
}

std::vector<TDeviceKey> TAutoBlockList::DevicesLacking(const QString& text) const {
  std::vector<TDeviceKey> result;
  for (const TAutoBlockGroup& group : FGroups)
    if (!HasText(group, text)) result.push_back(group.Device);
  return result;
}

std::vector<TDeviceKey> TAutoBlockList::DevicesListing(const QString& text) const {
  std::vector<TDeviceKey> result;
  for (const TAutoBlockGroup& group : FGroups)
    if (HasText(group, text)) result.push_back(group.Device);
  return result;
}

bool TAutoBlockList::Added(TDeviceKey device, const QString& text) {
  TAutoBlockGroup* group = FindGroup(device);
  if (group == nullptr || HasText(*group, text)) return false;
  const TAutoBlockEntry entry{text, false};
  // upper_bound places the new entry after any with an equal key, keeping the group sorted without
  // a full sort.
  group->Entries.insert(std::upper_bound(group->Entries.begin(), group->Entries.end(), entry, SortKeyLess), entry);
  return true;
}

int TAutoBlockList::Removed(TDeviceKey device, const QString& text) {
  TAutoBlockGroup* group = FindGroup(device);
  if (group == nullptr) return 0;
  return static_cast<int>(
      std::erase_if(group->Entries, [&](const TAutoBlockEntry& entry) { return entry.Text == text; }));
}

QString TAutoBlockList::Header(const TAutoBlockGroup& group) const {
  const bool shared = std::any_of(FGroups.begin(), FGroups.end(), [&](const TAutoBlockGroup& other) {
    return other.Device != group.Device && other.Host == group.Host;
  });
  // Two groups with one host text and addresses "a" and "b" show "host (a)" and "host (b)"; a lone
  // host, an empty address or an address equal to the host shows the host alone.
  if (!shared || group.Address.isEmpty() || group.Address == group.Host) return group.Host;
  return QStringLiteral("%1 (%2)").arg(group.Host, group.Address);
}

QString FolderEntry(const QString& folder) {
  QString text = folder;
  if (!text.endsWith(QLatin1Char('/'))) text += QLatin1Char('/');
  return text + QLatin1Char('*');
}

std::optional<QString> EntryTextError(const QString& text) {
  if (text.isEmpty()) return Translate(QStringLiteral("The path is empty"));
  // Code points below 0x20 and 0x7F (DEL) count as control characters; the checks run in order and
  // the first that fails is the one reported.
  for (const QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      return Translate(QStringLiteral("The path holds control characters"));
  if (!text.startsWith(QLatin1Char('/'))) return FormatText(Translate(QStringLiteral("%s is not a full path")), {text});
  return std::nullopt;
}

} // namespace GUI
