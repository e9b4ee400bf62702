#pragma once

// Country lookups for connection endpoints (unit Core.GeoLocator), one of the service's
// singletons owned by TMainClass. The database is the first "*.mmdb" file beside the
// QLCore executable, normally the bundled geo-whois-asn-country.mmdb; where there is none
// (an installed QLCore in sbin/, which holds programs only) it is the first one in the
// data folder the build names relative to the executable (QUILLON_GEO_RELDIR, normally
// "../share/quillon"), so a tree installed under any prefix finds its own. Without one
// every country is unknown and nothing is logged.
//
// Two database layouts are understood: GeoIP2/GeoLite2 style records, whose country is
// "country" -> "iso_code", and flat records with a top-level "country_code" (the bundled
// database).
//
// Threads: built once at start-up; GetCountryCode only reads the mapped file, so it may be
// called from any thread (the service calls it under the process table's lock).

#include "Common/IPUtil.h"
#include "Cross/MaxMind/MappedFile.h"
#include "Cross/MaxMind/MMDBReader.h"

#include <memory>
#include <string>
#include <vector>

namespace Core {

class TGeoLocator {
public:
  // Opens the alphabetically first regular file whose name ends in ".mmdb" (any letter
  // case) in folder (that folder only). A missing folder or no such file leaves the
  // locator without a database. A file that cannot be opened raises Common::EOSError; a
  // damaged or unsupported one raises Cross::EMMDBError, which stops the service's start.
  explicit TGeoLocator(const std::string& folder);
  // The same over several folders: the first folder that holds such a file is used.
  explicit TGeoLocator(const std::vector<std::string>& folders = DatabaseFolders());
  ~TGeoLocator();

  // Code is emptied; then true with the two-letter country code when a database is open,
  // the address is not private, link-local, broadcast or multicast, and its record names
  // a country. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is looked up as a.b.c.d: the
  // combined IPv4+IPv6 databases keep IPv4 only under ::a.b.c.d. Raises Cross::EMMDBError
  // when the record on the address's path is damaged.
  bool GetCountryCode(const Common::TIPAddr& value, std::string& code) const;

  bool HasDatabase() const { return FReader != nullptr; }
  // The opened database file; "" without one.
  std::string FileName() const;

  // The folder of the running executable (read from /proc/self/exe).
  static std::string ExecutableFolder();
  // Where the service looks, in this order: ExecutableFolder(), then the build's data
  // folder relative to it (left out when the build names none or the executable's folder
  // is unknown).
  static std::vector<std::string> DatabaseFolders();

private:
  std::unique_ptr<Cross::TMappedFile> FStream; // the database file; empty without one
  std::unique_ptr<Cross::TMMDBReader> FReader; // reads FStream; empty without one
};

} // namespace Core
