// The About window, the project links of the Help menu and the properties window on
// their own.

#include "Common/Types/Version.h"
#include "GUI/About/About.h"
#include "GUI/ObjectProperties/ObjectProperties.h"
#include "GuiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLabel>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace GUI;

namespace {

// The version is set on the application before TfmAbout is constructed, since the expected label
// text below contains it.
TEST(AboutTest, NamesTheProductItsVersionAndTheBuildsWordSize) {
  GuiTest::App();
  QApplication::setApplicationVersion(QString::fromStdString(Common::GetVersionText()));
  TfmAbout about;
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About Quillon"));
  bool product = false;
  QString version;
  // The product line is found by its text and only its boldness is kept; the version line is found
  // by object name. If neither matches, product stays false and version stays empty, so both
  // checks fail.
  for (const QLabel* label : about.findChildren<QLabel*>()) {
    if (label->text() == QStringLiteral("Marovane Quillon")) product = label->font().bold();
    if (label->objectName() == QStringLiteral("lbVersion")) version = label->text();
  }
  EXPECT_TRUE(product);
  // The word size comes from sizeof(void*) * 8: a pointer of 8 bytes gives "64-bit".
  EXPECT_EQ(version, QStringLiteral("Version %1 %2-bit")
                         .arg(QString::fromStdString(Common::GetVersionText()))
                         .arg(sizeof(void*) * 8));
}

TEST(ProjectLinksTest, PointAtTheProjectsOwnDocumentation) {
  // Each of the three links must be a file URL to a file that exists, and a failure prints the
  // URL.
  for (TProjectLink link : {TProjectLink::Manual, TProjectLink::WebSite, TProjectLink::Contact}) {
    const QUrl url = ProjectLinkUrl(link);
    EXPECT_TRUE(url.isLocalFile()) << url.toString().toStdString();
    EXPECT_TRUE(QFileInfo::exists(url.toLocalFile())) << url.toString().toStdString();
  }
  EXPECT_TRUE(ProjectLinkUrl(TProjectLink::Manual).toLocalFile().endsWith(QStringLiteral("README.md")));
  // The contact link carries a fragment, so it opens at one section of its file.
  EXPECT_EQ(ProjectLinkUrl(TProjectLink::Contact).fragment(), QStringLiteral("reporting-problems"));
}

TEST(ObjectPropertiesTest, LeavesEmptyValuesOutAndCopiesOnlySelectedRows) {
  GuiTest::App();
  auto* window = new TfmObjectProperties;
  // WA_DeleteOnClose is why the window is made with new and never deleted: close() at the end
  // frees it.
  EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
  window->BeginFill();
  window->AddRow(QStringLiteral("Orphan"), QStringLiteral("before any group")); // no group yet
  window->AddGroup(QStringLiteral("firefox"));
  window->AddRow(QStringLiteral("Process ID"), QStringLiteral("42"));
  window->AddRow(QStringLiteral("Location"), QString()); // empty: left out
  window->AddRow(QStringLiteral("Downloaded"), QStringLiteral("1.5 MB"));
  window->AddGroup(QStringLiteral("curl"));
  window->AddRow(QStringLiteral("Process ID"), QStringLiteral("7"));
  window->EndFill();

  QTreeWidget* list = window->List();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  // Two children, not three: the empty Location row is skipped, so Downloaded is at index 1. The
  // two top-level items show that the row added before any group is dropped.
  ASSERT_EQ(list->topLevelItem(0)->childCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->child(1)->text(0), QStringLiteral("Downloaded"));
  EXPECT_FALSE(window->CopyAction()->isEnabled());
  EXPECT_EQ(window->CopyAction()->shortcut(), QKeySequence(QKeySequence::Copy));

  // A group header cannot be selected; of the first group only the selected row goes.
  list->topLevelItem(0)->setSelected(true);
  // Selecting only a group header leaves copy disabled.
  EXPECT_FALSE(window->CopyAction()->isEnabled());
  list->topLevelItem(0)->child(1)->setSelected(true);
  list->topLevelItem(1)->child(0)->setSelected(true);
  // Each selected row becomes name, tab, value and CRLF, in tree order across groups, and the
  // selected header adds nothing.
  EXPECT_EQ(window->SelectedText(), QStringLiteral("Downloaded\t1.5 MB\r\nProcess ID\t7\r\n"));
  window->CopyAction()->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Downloaded\t1.5 MB\r\nProcess ID\t7\r\n"));
  window->close(); // frees itself
}

} // namespace
