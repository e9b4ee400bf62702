#pragma once

// The settings a service has and the console edits (unit Common.Settings): the first day
// of the accounting month, the LAN filter switch and its address ranges, the access
// password. The service keeps them in Core::TSettings (loaded from and saved to its
// database); the console keeps a copy per connected service.

#include "Common/IPUtil.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Common {

// A day of the month, 1 to 31.
using TDayOfMonth = std::uint8_t;

// One address range of the LAN filter, both ends included.
class TFilterItem {
public:
  TFilterItem() = default;
  // As SetAsString.
  explicit TFilterItem(const std::string& value) { SetAsString(value); }

  const TIPAddr& AddrLo() const { return FAddrLo; }
  const TIPAddr& AddrHi() const { return FAddrHi; }
  void SetAddrLo(const TIPAddr& value) { FAddrLo = value; }
  void SetAddrHi(const TIPAddr& value) { FAddrHi = value; }

  // "<low>-<high>" in the addresses' text forms, e.g. "10.0.0.0-10.255.255.255" or
  // "fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff".
  std::string GetAsString() const;
  // Trims blanks, splits at the first "-" and parses both trimmed halves with the address
  // parser; raises EConvertError for a half with neither ":" nor "." (so also for a text
  // without "-" and for the empty text).
  void SetAsString(const std::string& value);

private:
  TIPAddr FAddrLo;
  TIPAddr FAddrHi;
};

// The LAN ranges, in insertion order.
class TFilterList {
public:
  std::size_t Count() const { return FItems.size(); }
  const TFilterItem& operator[](std::size_t index) const { return FItems.at(index); }
  std::vector<TFilterItem>::const_iterator begin() const { return FItems.begin(); }
  std::vector<TFilterItem>::const_iterator end() const { return FItems.end(); }

  void Clear() { FItems.clear(); }
  void Add(const TFilterItem& item) { FItems.push_back(item); }
  // Appends the range of value unless an item's text form already equals value exactly;
  // raises as TFilterItem::SetAsString.
  void AddFromString(const std::string& value);

private:
  std::vector<TFilterItem> FItems;
};

class TCommonSettings {
public:
  TCommonSettings() = default;
  virtual ~TCommonSettings() = default;
  TCommonSettings(const TCommonSettings&) = delete;
  TCommonSettings& operator=(const TCommonSettings&) = delete;

  TDayOfMonth MonthStarts() const { return FMonthStarts; }
  void SetMonthStarts(TDayOfMonth value) { FMonthStarts = value; }
  TFilterList& FilterList() { return FFilterList; }
  const TFilterList& FilterList() const { return FFilterList; }
  bool FilterUsed() const { return FLANFilterUsed; }
  void SetFilterUsed(bool value) { FLANFilterUsed = value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }

protected:
  TDayOfMonth FMonthStarts = 1;  // first day of the accounting month
  TFilterList FFilterList;       // LAN address ranges
  bool FLANFilterUsed = true;    // traffic with a LAN remote end bypasses the packet filter
  std::string FPassword;         // access password ("" = none); see Core::TSettings
};

} // namespace Common
