/*
 * Maps country codes to flag icons and file paths, keeping one cache entry per lower-cased code.
 * Lookup turns non-codes into the shared unknown entry and loads a PNG from FDirectory at most
 * once per code. When the file is missing or fails to load, it falls back to the unknown picture.
 * Flag and Source both read the same entry.
 */
#include "GUI/Tree/GeoFlags.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>

namespace GUI {

namespace {

bool IsCountryCode(const QString& code) {
  if (code.size() != 2) return false;
  // Only ASCII letters pass; a two-character text with an accented letter or a digit is rejected.
  for (const QChar c : code)
    if (c.unicode() > 0x7F || !c.isLetter()) return false;
  return true;
}

} // namespace

QString TGeoFlags::DefaultDirectory() { return QStringLiteral("/usr/share/flags/countries/16x11"); }

QString TGeoFlags::UnknownFlagPath() { return QStringLiteral(":/Images/Geo/unknown.svg"); }

TGeoFlags::TGeoFlags(QString directory) : FDirectory(std::move(directory)) {}

const TGeoFlags::TEntry& TGeoFlags::Unknown() {
  // Built the first time it is needed; its path is non-empty from then on.
  if (FUnknown.Path.isEmpty()) FUnknown = {UnknownFlagPath(), QIcon(UnknownFlagPath())};
  return FUnknown;
}

const TGeoFlags::TEntry* TGeoFlags::Lookup(const QString& code) {
  if (code.isEmpty()) return nullptr;
  // Anything else than two letters is no country the package could have; such texts are
  // neither kept (a service could send endless different ones) nor turned into paths.
  if (!IsCountryCode(code)) return &Unknown();
  // Lower-casing the key makes "DE" and "de" share one entry and one file name.
  const QString key = code.toLower();
  auto found = FCache.constFind(key);
  if (found == FCache.constEnd()) {
    // The entry starts as the unknown picture. "xx" never touches the file system, and a missing
    // or unreadable file is cached as unknown, so each code is checked only once.
    TEntry entry = Unknown();
    if (key != QLatin1String("xx")) {
      const QString path = QDir(FDirectory).filePath(key + QStringLiteral(".png"));
      QPixmap picture;
      if (QFileInfo(path).isFile() && picture.load(path, "PNG")) entry = {path, QIcon(picture)};
    }
    found = FCache.insert(key, entry);
  }
  // The returned pointer points into the hash, which a later insert may reorganise; Flag and
  // Source copy what they need at once.
  return &found.value();
}

QIcon TGeoFlags::Flag(const QString& code) {
  const TEntry* entry = Lookup(code);
  return entry != nullptr ? entry->Icon : QIcon();
}

QString TGeoFlags::Source(const QString& code) {
  const TEntry* entry = Lookup(code);
  return entry != nullptr ? entry->Path : QString();
}

} // namespace GUI
