#pragma once

// Country flags of the connection rows, by the two-letter code the service reports. The
// pictures are Debian's famfamfam-flag-png (public domain, installed with the console),
// read from the package's folder at run time; one picture of our own stands for "XX"
// (the service knows no country) and for any code the package has no flag for. Each code
// is looked up once and kept. UI thread only.

#include <QHash>
#include <QIcon>
#include <QString>

namespace GUI {

class TGeoFlags {
public:
  // The package's 16 x 11 pixel flags, one "<code>.png" per lower-case code.
  static QString DefaultDirectory();
  // Our own picture for unknown countries.
  static QString UnknownFlagPath();

  explicit TGeoFlags(QString directory = DefaultDirectory());

  // The flag of a country code, letter case ignored. An empty code (no location) has
  // none (a null icon); "XX", a code the package lacks and a text that is not two letters
  // get the unknown-country picture. Texts that are not codes never reach the file system.
  QIcon Flag(const QString& code);
  // The file the flag of code comes from (a package file or UnknownFlagPath()), empty for
  // none; looks the code up like Flag.
  QString Source(const QString& code);
  // Codes looked up so far.
  int CachedCount() const { return static_cast<int>(FCache.size()); }

private:
  struct TEntry {
    QString Path;
    QIcon Icon;
  };
  const TEntry* Lookup(const QString& code);
  const TEntry& Unknown();

  QString FDirectory;
  QHash<QString, TEntry> FCache; // by lower-case code
  TEntry FUnknown;
};

} // namespace GUI
