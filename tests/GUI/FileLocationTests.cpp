// "Open File Location" with a path a service sent: it shows a folder, and never starts
// what stands at the path now.

#include "GUI/Main/FileLocation.h"

#include "Common/Exceptions.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace GUI;

namespace {

TEST(FileLocationTest, APathWhoseFolderIsNowAProgramStartsNothing) {
  GuiTest::App();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Where the program's folder was, an executable script now stands.
  const QString script = dir.filePath(QStringLiteral("bin"));
  const QString marker = dir.filePath(QStringLiteral("started"));
  {
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
  }
  ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const QString cases[] = {script + QStringLiteral("/program"), QStringLiteral("bin/program"), QString()};
  for (const QString& path : cases) {
    try {
      ShowFileLocation(path);
      ADD_FAILURE() << path.toStdString() << ": reported as shown";
    } catch (const Common::Exception& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Cannot open "))) << e.what();
    }
  }
  EXPECT_FALSE(QFile::exists(marker));
}

} // namespace
