/*
 * Makes the console's settings file readable by its owner alone before it is written. It creates
 * the folder when needed, then either strips the group and other bits from an existing file or
 * creates an empty one with mode 0600. WarnSettingsFile reports each failure on standard error and
 * returns false, so every failure path returns its result directly.
 */
#include "GUI/Device/PrivateSettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace GUI {

namespace {

bool WarnSettingsFile(const char* what, const QByteArray& path, int error) {
  std::fprintf(stderr, "QLGUI: cannot %s %s: %s\n", what, path.constData(), std::strerror(error));
  return false;
}

} // namespace

bool MakeSettingsFilePrivate(const QString& FileName) {
  const QByteArray path = QFile::encodeName(FileName);
  const QString folder = QFileInfo(FileName).absolutePath();
  if (!QDir(folder).exists() && !QDir().mkpath(folder))
    return WarnSettingsFile("create the folder of", path, errno);
  struct stat info {};
  if (::stat(path.constData(), &info) == 0) {
    // Mode bits 077 are the group and other bits; 0600 & 077 = 0, so there is nothing to change.
    if ((info.st_mode & 077) == 0) return true;
    // Keeps only the owner bits: 0644 & 0700 = 0600.
    if (::chmod(path.constData(), info.st_mode & 0700) != 0) return WarnSettingsFile("restrict", path, errno);
    return true;
  }
  if (errno != ENOENT) return WarnSettingsFile("examine", path, errno);
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // O_EXCL gives EEXIST when the file appeared between stat and open; the call then runs again and
  // takes the existing-file path.
  if (fd < 0) return errno == EEXIST ? MakeSettingsFilePrivate(FileName) : WarnSettingsFile("create", path, errno);
  if (::close(fd) != 0) return WarnSettingsFile("create", path, errno);
  return true;
}

} // namespace GUI
