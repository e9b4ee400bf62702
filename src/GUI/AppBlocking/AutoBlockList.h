#pragma once

// Unit GUI.ApplicationBlocking / list side: the auto-block entries of several devices as
// the blocking window shows them, one group per device in the order the devices answered,
// and the rules that decide which device a change goes to. No widgets: the window
// (AppBlocking.h) shows what this holds. Devices are opaque keys here, never dereferenced.
//
// An entry is a full path text: a program file, or a folder followed by "/*" (every
// program in that folder). Texts compare exactly: entries differing only in letter case
// are different entries, as they are to the service.

#include <QString>

#include <optional>
#include <vector>

namespace GUI {

using TDeviceKey = const void*;

struct TAutoBlockEntry {
  QString Text;
  // As the service reported it: the file (or the folder of a "/*" entry) exists there.
  // False too for an entry added since the list was read: the service has not said yet.
  bool Status = false;
  bool operator==(const TAutoBlockEntry&) const = default;
};

struct TAutoBlockGroup {
  TDeviceKey Device = nullptr;
  QString Host;    // the device's host text when it answered
  QString Address; // the address it was connected by (tells two groups of one host apart)
  std::vector<TAutoBlockEntry> Entries; // sorted (SortKeyLess)
};

class TAutoBlockList {
public:
  // A device's list as it answered: its group goes last, or replaces the group it had.
  void SetDeviceEntries(TDeviceKey device, const QString& host, const QString& address,
                        std::vector<TAutoBlockEntry> entries);
  // The device is gone: its group with it. False when it had none.
  bool RemoveDevice(TDeviceKey device);

  bool HasDevice(TDeviceKey device) const { return FindGroup(device) != nullptr; }
  // The devices that answered, in the order of their answers.
  std::vector<TDeviceKey> Devices() const;
  // The devices whose list does not hold exactly this text (they get the add command).
  std::vector<TDeviceKey> DevicesLacking(const QString& text) const;
  // The devices whose list holds exactly this text (they get the delete command).
  std::vector<TDeviceKey> DevicesListing(const QString& text) const;

  // The device's service stored the text: it is listed, with Status false until the list
  // is read again. False when the device has no group or already lists the text.
  bool Added(TDeviceKey device, const QString& text);
  // The device's service removed the text: every entry of the device with exactly that
  // text goes. The number removed.
  int Removed(TDeviceKey device, const QString& text);

  const std::vector<TAutoBlockGroup>& Groups() const { return FGroups; }
  // The header shown above a group: its host text, followed by its address in parentheses
  // when another group shows the same host text (two services of one computer).
  QString Header(const TAutoBlockGroup& group) const;

  // Entry order within a group: ignoring case first, then case itself, so "/a" and "/A"
  // stand together and always in the same order.
  static bool SortKeyLess(const TAutoBlockEntry& a, const TAutoBlockEntry& b);

private:
  TAutoBlockGroup* FindGroup(TDeviceKey device);
  const TAutoBlockGroup* FindGroup(TDeviceKey device) const;

  std::vector<TAutoBlockGroup> FGroups;
};

// The entry for every program of a folder: the folder with a trailing "/" and "*".
QString FolderEntry(const QString& folder);

// Why a text cannot be an entry, translated, or nothing when it can: an empty text, a path
// that does not start at the root (a service resolves nothing relative to the console's
// folder), control characters (the service refuses them).
std::optional<QString> EntryTextError(const QString& text);

} // namespace GUI
