// Application blocking: the merged lists and the rules that pick the devices a change goes
// to, then the window against two real QLCore processes (simulated packet backend) on free
// loopback ports. What the window sends is read back from the services with their own list
// command; refusals and a stopped service must leave the window's list as the services
// have it and say what happened.

#include "Common/HttpComm/GUIHttpClient.h"
#include "GUI/AppBlocking/AppBlocking.h"
#include "GUI/AppBlocking/AutoBlockList.h"
#include "GUI/Device/DeviceManager.h"
#include "GUI/Main/SideWindows.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GuiTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/FreePort.h"

#include <QAbstractProxyModel>
#include <QAction>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>

using namespace std::chrono_literals;
using namespace GUI;
using TestSupport::TChildProcess;

namespace {

namespace fs = std::filesystem;

// ---- The merged lists -------------------------------------------------------------------

int A = 0, B = 0, C = 0; // device keys: only their addresses matter
// Each int lives for the whole run, so the three pointer keys stay distinct and valid in every
// test.
const TDeviceKey DevA = &A, DevB = &B, DevC = &C;

// Entry texts of a group in the order the list keeps them, to compare against an expected order.
std::vector<QString> Texts(const TAutoBlockGroup& group) {
  std::vector<QString> texts;
  for (const TAutoBlockEntry& entry : group.Entries) texts.push_back(entry.Text);
  return texts;
}

// Groups keep the order in which devices first answered (B before A). Entries are sorted without
// regard to case: by byte value /opt/B would come before /opt/a. A second answer from B replaces
// its entries but does not move the group.
TEST(AutoBlockList, GroupsStandInAnswerOrderWithSortedEntriesAndAnAnswerAgainReplacesTheGroup) {
  TAutoBlockList list;
  list.SetDeviceEntries(DevB, "beta", "10.0.0.2", {{"/usr/bin/zsh", true}, {"/opt/B", false}, {"/opt/a", true}});
  list.SetDeviceEntries(DevA, "alpha", "10.0.0.1", {});
  EXPECT_EQ(list.Devices(), (std::vector<TDeviceKey>{DevB, DevA}));
  EXPECT_EQ(Texts(list.Groups()[0]), (std::vector<QString>{"/opt/a", "/opt/B", "/usr/bin/zsh"}));
  EXPECT_TRUE(list.Groups()[1].Entries.empty());

  list.SetDeviceEntries(DevB, "beta", "10.0.0.2", {{"/x", true}});
  ASSERT_EQ(list.Groups().size(), 2U);
  EXPECT_EQ(list.Groups()[0].Device, DevB);
  EXPECT_EQ(Texts(list.Groups()[0]), (std::vector<QString>{"/x"}));

  // RemoveDevice reports whether a group was there, so a second removal returns false.
  EXPECT_TRUE(list.RemoveDevice(DevB));
  EXPECT_FALSE(list.RemoveDevice(DevB));
  EXPECT_EQ(list.Devices(), (std::vector<TDeviceKey>{DevA}));
}

TEST(AutoBlockList, AChangeGoesOnlyToTheDevicesThatNeedItComparingExactly) {
  TAutoBlockList list;
  list.SetDeviceEntries(DevA, "a", "", {{"/usr/bin/wget", true}, {"/opt/games/*", true}});
  list.SetDeviceEntries(DevB, "b", "", {{"/usr/bin/wget", true}, {"/Opt/Games/*", false}});
  list.SetDeviceEntries(DevC, "c", "", {});
  struct TCase {
    QString Text;
    std::vector<TDeviceKey> Lacking, Listing;
  };
  const TCase cases[] = {
      {"/usr/bin/wget", {DevC}, {DevA, DevB}},
      {"/opt/games/*", {DevB, DevC}, {DevA}},
      {"/Opt/Games/*", {DevA, DevC}, {DevB}}, // letter case makes another entry
      {"/opt/games", {DevA, DevB, DevC}, {}},  // the folder entry is not the folder's file
      {"/usr/bin/wget ", {DevA, DevB, DevC}, {}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(list.DevicesLacking(c.Text), c.Lacking) << c.Text.toStdString();
    EXPECT_EQ(list.DevicesListing(c.Text), c.Listing) << c.Text.toStdString();
  }
}

// Added inserts in sorted place with status false, and returns false for a text already listed or
// a device without a group. Removed returns how many entries went, 0 for a text differing only in
// case or for an unknown device.
TEST(AutoBlockList, ConfirmedChangesTouchOnlyTheirDevicesGroupAndNewEntriesStartUnconfirmed) {
  TAutoBlockList list;
  list.SetDeviceEntries(DevA, "a", "", {{"/b", true}, {"/d", true}});
  list.SetDeviceEntries(DevB, "b", "", {{"/b", true}});

  EXPECT_TRUE(list.Added(DevA, "/c"));
  EXPECT_EQ(Texts(list.Groups()[0]), (std::vector<QString>{"/b", "/c", "/d"}));
  EXPECT_EQ(list.Groups()[0].Entries[1], (TAutoBlockEntry{"/c", false}));
  EXPECT_FALSE(list.Added(DevA, "/c")) << "listed once";
  EXPECT_FALSE(list.Added(DevC, "/c")) << "a device without a group is ignored";
  EXPECT_EQ(Texts(list.Groups()[1]), (std::vector<QString>{"/b"}));

  EXPECT_EQ(list.Removed(DevA, "/b"), 1);
  EXPECT_EQ(Texts(list.Groups()[0]), (std::vector<QString>{"/c", "/d"}));
  EXPECT_EQ(Texts(list.Groups()[1]), (std::vector<QString>{"/b"})) << "the other device's entry stays";
  EXPECT_EQ(list.Removed(DevA, "/B"), 0);
  EXPECT_EQ(list.Removed(DevC, "/b"), 0);
}

// As the cases show, the address is added in parentheses only when two groups share a node name;
// host2 is unique, so its header is the bare name.
TEST(AutoBlockList, TwoServicesOfOneComputerAreToldApartByTheirAddress) {
  TAutoBlockList list;
  list.SetDeviceEntries(DevA, "host1", "127.0.0.1:4001", {});
  list.SetDeviceEntries(DevB, "host1", "127.0.0.1:4002", {});
  list.SetDeviceEntries(DevC, "host2", "10.1.1.1", {});
  EXPECT_EQ(list.Header(list.Groups()[0]), "host1 (127.0.0.1:4001)");
  EXPECT_EQ(list.Header(list.Groups()[1]), "host1 (127.0.0.1:4002)");
  EXPECT_EQ(list.Header(list.Groups()[2]), "host2");
}

TEST(AutoBlockList, EntryTextsFromFoldersAndTheirChecks) {
  EXPECT_EQ(FolderEntry("/opt/games"), "/opt/games/*");
  EXPECT_EQ(FolderEntry("/opt/games/"), "/opt/games/*");
  EXPECT_EQ(FolderEntry("/"), "/*");

  // nullopt means the text is accepted, spaces included; relative, ./ and ~ paths and any control
  // character, DEL among them, are refused with the message shown.
  const std::map<QString, std::optional<QString>> cases = {
      {"/usr/bin/wget", std::nullopt},
      {"/opt/games/*", std::nullopt},
      {"/opt/with space/app", std::nullopt},
      {"", "The path is empty"},
      {"bin/wget", "bin/wget is not a full path"},
      {"./wget", "./wget is not a full path"},
      {"~/bin/*", "~/bin/* is not a full path"},
      {"/usr/bin/a\nb", "The path holds control characters"},
      {QString("/usr/bin/a") + QChar(0x7F), "The path holds control characters"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(EntryTextError(text), error) << text.toStdString();
}

// Expects the dialog to show the subfolder and the two executables but to hide notes.txt; the
// readme inside games is not at this level.
TEST(AppBlockingPickers, TheProgramDialogListsFoldersAndExecutableFilesOnly) {
  GuiTest::App();
  TestSupport::TTempDir dir;
  fs::create_directories(dir.Path() / "games");
  // tool and run.sh are written with the third argument set, and they are the two files the dialog
  // must show.
  TestSupport::WriteFile(dir.Path() / "tool", "#!/bin/sh\n", true);
  TestSupport::WriteFile(dir.Path() / "run.sh", "#!/bin/sh\n", true);
  TestSupport::WriteFile(dir.Path() / "notes.txt", "text\n");
  TestSupport::WriteFile(dir.Path() / "games/readme", "text\n");

  const std::unique_ptr<QFileDialog> dialog = NewProgramDialog(nullptr);
  const QString folder = QString::fromStdString(dir.Path().string());
  dialog->setDirectory(folder);
  dialog->show();
  QAbstractProxyModel* shown = dialog->proxyModel();
  ASSERT_NE(shown, nullptr);
  auto* files = qobject_cast<QFileSystemModel*>(shown->sourceModel());
  ASSERT_NE(files, nullptr);
  // The file system model reads the folder on a thread of its own.
  const auto names = [&] {
    std::set<QString> result;
    // Rows are counted under the folder's own index, mapped through the proxy, so files the proxy
    // filters out are absent.
    const QModelIndex root = shown->mapFromSource(files->index(folder));
    for (int i = 0; i < shown->rowCount(root); ++i) result.insert(shown->index(i, 0, root).data().toString());
    return result;
  };
  // The first wait lasts only until the three expected names are there.
  EXPECT_TRUE(GuiTest::WaitUntil([&] { return names().size() >= 3; }));
  // The predicate never holds, so this only keeps events running for the given time, letting a
  // wrongly shown file arrive before the exact comparison.
  GuiTest::WaitUntil([] { return false; }, 300);
  EXPECT_EQ(names(), (std::set<QString>{"games", "run.sh", "tool"}));
  dialog->reject();
}

// ---- The window against two services ----------------------------------------------------

using TServiceList = std::map<std::string, bool>; // entry text -> status

// Returns the stored answer without showing a dialog; the cases below use nullopt as a cancel.
class TScriptedPickers : public IAppBlockingPickers {
public:
  std::optional<QString> PickProgram(QWidget*) override { return Program; }
  std::optional<QString> PickFolder(QWidget*) override { return Folder; }
  std::optional<QString> Program, Folder;
};

class AppBlockingWindowTest : public ::testing::Test {
protected:
  // Both services share one config with LocalOnly=1 but get separate data folders and free ports.
  // SetUp waits until each reports that it started, only then adds both to the manager, and waits
  // until both devices are ready; any failure stops the test before its body runs.
  void SetUp() override {
    GuiTest::App();
    TestSupport::WriteFile(FDir.Path() / "QLService.conf", "[Parameters]\nLocalOnly=1\n");
    fs::create_directories(FDir.Path() / "games");
    FProgram = (FDir.Path() / "games/tool").string();
    TestSupport::WriteFile(FProgram, "#!/bin/sh\n", true);
    for (int i = 0; i < 2; ++i) {
      FPorts[i] = TestSupport::FreePort();
      const fs::path data = FDir.Path() / ("data" + std::to_string(i));
      FCores[i] = std::make_unique<TChildProcess>(
          QLCORE_PATH, std::vector<std::string>{"--data-dir", data.string(), "--config",
                                                (FDir.Path() / "QLService.conf").string(), "--port",
                                                std::to_string(FPorts[i]), "--backend", "sim"});
    }
    // Stderr is printed on failure to show why a service did not start.
    for (auto& core : FCores) ASSERT_TRUE(core->WaitForStderr("Quillon engine has started", 20s)) << core->Stderr();
    for (std::uint16_t port : FPorts) FManager.AddDevice(Address(port), QString());
    ASSERT_TRUE(GuiTest::WaitUntil([&] {
      return Device(0)->State() == TDeviceState::dsReady && Device(1)->State() == TDeviceState::dsReady;
    }, 15000)) << Device(0)->ToString().toStdString() << " / " << Device(1)->ToString().toStdString();
  }

  // The window is destroyed before the devices it was opened on are removed. Each started service
  // then gets SIGTERM and is waited for; a slot left null by a failed SetUp is skipped.
  void TearDown() override {
    FWindow.reset();
    while (FModel.DeviceCount() > 0) FModel.RemoveNode(FModel.DeviceNode(0));
    for (auto& core : FCores) {
      if (!core) continue;
      core->Signal(SIGTERM);
      core->WaitFor(10s);
    }
  }

  static QString Address(std::uint16_t port) { return QStringLiteral("127.0.0.1:%1").arg(port); }
  TNodeDevice* Device(int i) const { return FModel.DeviceNode(i)->Device.get(); }

  // The service's own view, through a client of the test's.
  TServiceList ServiceList(int i) {
    // A separate client, not the window's device connection, so the check reads the list as the
    // service stores it.
    Common::TGUIHttpClient client(Address(FPorts[i]).toStdString(), "");
    client.SendCommand(Common::TXMLCommand::XmlGetAutoBlock, {}, {});
    Common::TCommandReader& reader = client.Reader();
    TServiceList result;
    // Reads each child of the autoblock node as a filename and status pair; PushNode and PopNode
    // around each child bring the reader back to the parent for the next index.
    reader.EnterNode("autoblock");
    for (int n = 0; n < reader.ChildCount(); ++n) {
      reader.PushNode();
      reader.EnterNodeByIndex(n);
      // emplace returns false for a repeated filename, which would mean the service lists one text
      // twice.
      EXPECT_TRUE(result.emplace(reader.ReadString("filename"), reader.ReadBool("status")).second) << "listed twice";
      reader.PopNode();
    }
    return result;
  }
  // What another console would do.
  void AddDirectly(int i, const std::string& text) {
    // Adds the text to service i directly, without the window knowing.
    Common::TGUIHttpClient client(Address(FPorts[i]).toStdString(), "");
    client.SendCommand(Common::TXMLCommand::XmlAddAutoBlock, {"filename"}, {text});
  }

  // A window for both devices, filled with both answers.
  TfmAppBlocking& OpenWindow() {
    // A new window replaces any earlier one, so calling this again reads both lists again.
    FWindow = std::make_unique<TfmAppBlocking>();
    FWindow->SetPrompts(&FPrompts);
    FWindow->SetPickers(&FPickers);
    FWindow->Open({Device(0), Device(1)});
    // Two groups mean that both devices have answered.
    EXPECT_TRUE(GuiTest::WaitUntil([&] { return FWindow->List().Groups().size() == 2; }));
    return *FWindow;
  }

  // True once every request the window sent has had its reply.
  bool WaitSent() {
    return GuiTest::WaitUntil([&] { return FWindow->PendingCount() == 0; });
  }

  // The window's entries of a device as shown: text -> grey.
  std::map<QString, bool> Shown(int i) const {
    std::map<QString, bool> result;
    QTreeWidget* tree = FWindow->Locations();
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
      QTreeWidgetItem* header = tree->topLevelItem(g);
      for (int n = 0; n < header->childCount(); ++n) {
        QTreeWidgetItem* item = header->child(n);
        if (item->data(0, Qt::UserRole).value<quintptr>() != reinterpret_cast<quintptr>(Device(i))) continue;
        const bool grey = item->foreground(0).color() == FWindow->palette().color(QPalette::Disabled, QPalette::Text);
        EXPECT_EQ(grey, !item->data(0, TfmAppBlocking::StatusRole).toBool()) << item->text(0).toStdString();
        result[item->text(0)] = grey;
      }
    }
    return result;
  }
  // The item with exactly this text in device i's group, or nullptr if there is none.
  QTreeWidgetItem* ShownItem(int i, const QString& text) const {
    QTreeWidget* tree = FWindow->Locations();
    for (int g = 0; g < tree->topLevelItemCount(); ++g)
      for (int n = 0; n < tree->topLevelItem(g)->childCount(); ++n) {
        QTreeWidgetItem* item = tree->topLevelItem(g)->child(n);
        if (item->text(0) == text &&
            item->data(0, Qt::UserRole).value<quintptr>() == reinterpret_cast<quintptr>(Device(i)))
          return item;
      }
    return nullptr;
  }

  TestSupport::TTempDir FDir;
  std::string FProgram;
  std::uint16_t FPorts[2] = {0, 0};
  // One handle per started service; a slot stays null if SetUp stopped before starting it.
  std::unique_ptr<TChildProcess> FCores[2];
  TDeviceTreeModel FModel;
  GuiTest::TRecordingPrompts FPrompts;
  GuiTest::TMemoryPasswordStore FPasswords;
  // Initialised from members declared above it, which are constructed before it.
  TDeviceManager FManager{FModel, FPrompts, FPasswords};
  TScriptedPickers FPickers;
  // Declared last, so it is destroyed first, although TearDown already resets it.
  std::unique_ptr<TfmAppBlocking> FWindow;
};

TEST_F(AppBlockingWindowTest, ShowsBothServicesListsWithMissingPathsGrey) {
  const std::string games = (FDir.Path() / "games").string() + "/*";
  AddDirectly(0, FProgram);
  AddDirectly(0, games);
  AddDirectly(0, "/opt/missing/app");
  AddDirectly(1, FProgram);
  AddDirectly(1, "/nowhere/*");

  FWindow = std::make_unique<TfmAppBlocking>();
  FWindow->Open({Device(0), Device(1)});
  EXPECT_FALSE(FWindow->AddFileAction()->isEnabled()) << "no device has answered yet";
  EXPECT_FALSE(FWindow->AddPathAction()->isEnabled());
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return FWindow->List().Groups().size() == 2; }));
  EXPECT_TRUE(FWindow->AddFileAction()->isEnabled());
  EXPECT_TRUE(FWindow->AddPathAction()->isEnabled());
  EXPECT_FALSE(FWindow->RemoveAction()->isEnabled()) << "nothing selected";
  // The buttons are found by object name, and their enabled state must follow the actions checked
  // above.
  auto* addFile = FWindow->findChild<QPushButton*>("btAddFileName");
  auto* remove = FWindow->findChild<QPushButton*>("btRemove");
  ASSERT_TRUE(addFile && remove);
  EXPECT_EQ(addFile->text(), "Add File...");
  EXPECT_TRUE(addFile->isEnabled());
  EXPECT_FALSE(remove->isEnabled());

  const QString program = QString::fromStdString(FProgram);
  EXPECT_EQ(Shown(0), (std::map<QString, bool>{
                          {program, false}, {QString::fromStdString(games), false}, {"/opt/missing/app", true}}));
  EXPECT_EQ(Shown(1), (std::map<QString, bool>{{program, false}, {"/nowhere/*", true}}));

  // Both services run on this computer: the headers carry the addresses to tell them apart.
  QStringList headers;
  for (int g = 0; g < FWindow->Locations()->topLevelItemCount(); ++g) {
    QTreeWidgetItem* header = FWindow->Locations()->topLevelItem(g);
    headers.append(header->text(0));
    EXPECT_FALSE(header->flags() & Qt::ItemIsSelectable);
  }
  // The order of the groups is not asserted, so both lists are sorted before comparing.
  headers.sort();
  QStringList expected{Device(0)->GetHost() + " (" + Address(FPorts[0]) + ")",
                       Device(1)->GetHost() + " (" + Address(FPorts[1]) + ")"};
  expected.sort();
  EXPECT_EQ(headers, expected);

  // Selecting an entry enables Remove; after a clean load no message is visible.
  FWindow->Locations()->setCurrentItem(ShownItem(1, "/nowhere/*"));
  EXPECT_TRUE(FWindow->RemoveAction()->isEnabled());
  EXPECT_TRUE(remove->isEnabled());
  EXPECT_FALSE(FWindow->MessageLabel()->isVisibleTo(FWindow.get()));
}

TEST_F(AppBlockingWindowTest, AnAddGoesOnlyToTheServiceThatLacksTheEntry) {
  AddDirectly(0, FProgram);
  OpenWindow();
  const QString program = QString::fromStdString(FProgram);
  // Service 0 already lists the program, so only service 1 gets the add. Service 1 stores it with
  // status true because the file exists, yet the window shows it grey, as a confirmed add enters
  // the list with status false.
  ASSERT_TRUE(FWindow->AddText(program));
  EXPECT_EQ(FWindow->PendingCount(), 1) << "sent to one device only";
  ASSERT_TRUE(WaitSent());

  EXPECT_EQ(ServiceList(1), (TServiceList{{FProgram, true}}));
  EXPECT_EQ(ServiceList(0), (TServiceList{{FProgram, true}})) << "the first service holds it once";
  EXPECT_EQ(Shown(0), (std::map<QString, bool>{{program, false}}));
  EXPECT_EQ(Shown(1), (std::map<QString, bool>{{program, true}})) << "grey until the list is read again";
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Device(i)->State(), TDeviceState::dsReady) << Device(i)->ToString().toStdString();
  EXPECT_TRUE(FWindow->MessageLabel()->text().isEmpty()) << FWindow->MessageLabel()->text().toStdString();

  // Listed everywhere now: a warning, and nothing is sent.
  EXPECT_FALSE(FWindow->AddText(program));
  EXPECT_EQ(FWindow->PendingCount(), 0);
  // The warning is read from the recording prompts, and no request is pending.
  EXPECT_EQ(FPrompts.Warnings, QStringList{program + " is already listed on every device"});

  // A differently cased text is another entry and goes to both.
  ASSERT_TRUE(FWindow->AddText(program.toUpper()));
  EXPECT_EQ(FWindow->PendingCount(), 2);
  ASSERT_TRUE(WaitSent());
  EXPECT_EQ(ServiceList(0).size(), 2U);
  EXPECT_EQ(ServiceList(1).size(), 2U);

  // Read again, the new entry shows the service's status.
  OpenWindow();
  EXPECT_FALSE(Shown(1).at(program));
  EXPECT_TRUE(Shown(1).at(program.toUpper())) << "no such file";
}

// A removal picked in either group goes to every service that lists exactly that text.
TEST_F(AppBlockingWindowTest, RemovingGoesToEveryServiceThatListsTheEntry) {
  for (int i = 0; i < 2; ++i) AddDirectly(i, "/opt/both");
  AddDirectly(0, "/opt/first");
  AddDirectly(1, "/opt/FIRST");
  OpenWindow();

  // Picked in device 1's group, yet both services get the request.
  FWindow->Locations()->setCurrentItem(ShownItem(1, "/opt/both"));
  FWindow->RemoveAction()->trigger();
  EXPECT_EQ(FWindow->PendingCount(), 2);
  ASSERT_TRUE(WaitSent());
  // The remaining entries have status false, as neither path exists on this computer.
  EXPECT_EQ(ServiceList(0), (TServiceList{{"/opt/first", false}}));
  EXPECT_EQ(ServiceList(1), (TServiceList{{"/opt/FIRST", false}}));
  EXPECT_EQ(Shown(0), (std::map<QString, bool>{{"/opt/first", true}}));
  EXPECT_EQ(Shown(1), (std::map<QString, bool>{{"/opt/FIRST", true}}));

  FWindow->Locations()->setCurrentItem(ShownItem(0, "/opt/first"));
  FWindow->RemoveSelected();
  EXPECT_EQ(FWindow->PendingCount(), 1) << "only the first lists it in this case";
  ASSERT_TRUE(WaitSent());
  EXPECT_TRUE(ServiceList(0).empty());
  EXPECT_EQ(ServiceList(1), (TServiceList{{"/opt/FIRST", false}}));
  EXPECT_TRUE(Shown(0).empty());
  // The selected item is gone, so nothing is selected and Remove turns off.
  EXPECT_FALSE(FWindow->RemoveAction()->isEnabled());
}

TEST_F(AppBlockingWindowTest, ThePickersAddProgramsAndFoldersAndBadAnswersSendNothing) {
  OpenWindow();
  FPickers.Program = QString::fromStdString(FProgram);
  FWindow->findChild<QPushButton*>("btAddFileName")->click();
  FPickers.Folder = QString::fromStdString((FDir.Path() / "games").string());
  FWindow->AddPathAction()->trigger();
  ASSERT_TRUE(WaitSent());
  const std::string folder = (FDir.Path() / "games").string() + "/*";
  // Neither service had either entry, so each got both, with status true because both paths exist.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ServiceList(i), (TServiceList{{FProgram, true}, {folder, true}}));
  EXPECT_TRUE(FPrompts.Warnings.isEmpty());

  struct TCase {
    std::optional<QString> Program, Folder;
    QStringList Warnings;
  };
  const TCase cases[] = {
      {std::nullopt, std::nullopt, {}}, // both cancelled: nothing said, nothing sent
      {QString(), QString(), {"The path is empty", "The path is empty"}},
      {QString("games/tool"), QString("games"), {"games/tool is not a full path", "games/* is not a full path"}},
  };
  for (const TCase& c : cases) {
    FPrompts.Warnings.clear();
    FPickers.Program = c.Program;
    FPickers.Folder = c.Folder;
    FWindow->AddFileAction()->trigger();
    FWindow->AddPathAction()->trigger();
    EXPECT_EQ(FPrompts.Warnings, c.Warnings);
    EXPECT_EQ(FWindow->PendingCount(), 0);
  }
  // Gives any stray request time to reach the services before their lists are counted.
  GuiTest::WaitUntil([] { return false; }, 200);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ServiceList(i).size(), 2U);
}

// Service 1 already holds the text when the window's add arrives and refuses it. The window leaves
// that group as the service has it and names the service, with its address, and the service's
// reason.
TEST_F(AppBlockingWindowTest, AServiceThatRefusesKeepsItsListAndTheWindowSaysWhy) {
  OpenWindow();
  AddDirectly(1, "/opt/race"); // another console was quicker
  ASSERT_TRUE(FWindow->AddText("/opt/race"));
  // The window's list was read before the direct add, so it still sends to both.
  EXPECT_EQ(FWindow->PendingCount(), 2);
  ASSERT_TRUE(WaitSent());

  EXPECT_EQ(Shown(0), (std::map<QString, bool>{{"/opt/race", true}}));
  EXPECT_TRUE(Shown(1).empty()) << "a refused add shows nothing";
  EXPECT_EQ(ServiceList(1), (TServiceList{{"/opt/race", false}}));
  const QString message = FWindow->MessageLabel()->text();
  EXPECT_TRUE(message.startsWith("Adding /opt/race failed on ")) << message.toStdString();
  // The message names the device the way its group header does, with the address in parentheses.
  EXPECT_TRUE(message.contains("(" + Address(FPorts[1]) + "): ")) << "named as its group is: " << message.toStdString();
  EXPECT_TRUE(message.contains("constraint")) << message.toStdString();
  EXPECT_TRUE(FWindow->MessageLabel()->isVisibleTo(FWindow.get()));
  EXPECT_EQ(Device(0)->State(), TDeviceState::dsReady);
}

// Service 1 is stopped only after the window has read its list.
TEST_F(AppBlockingWindowTest, AStoppedServiceChangesNothingAndLaterChangesAreNotSentToIt) {
  AddDirectly(1, "/opt/kept");
  OpenWindow();
  FCores[1]->Signal(SIGTERM);
  // The assert needs the process to have exited within the wait, so the next add meets a service
  // that is gone.
  ASSERT_TRUE(FCores[1]->WaitFor(10s).has_value());

  // The add still goes to both devices: service 0 applies it, and service 1's failure ends up in
  // the message.
  ASSERT_TRUE(FWindow->AddText("/opt/one"));
  ASSERT_TRUE(WaitSent());
  EXPECT_EQ(Shown(0), (std::map<QString, bool>{{"/opt/one", true}}));
  EXPECT_EQ(Shown(1), (std::map<QString, bool>{{"/opt/kept", true}}));
  // The failed request leaves device 1 out of the ready state, which the next add relies on.
  EXPECT_NE(Device(1)->State(), TDeviceState::dsReady);
  EXPECT_TRUE(FWindow->MessageLabel()->text().startsWith("Adding /opt/one failed on "))
      << FWindow->MessageLabel()->text().toStdString();

  // The device now says it is not connected: nothing goes to it, and the window says so.
  ASSERT_TRUE(FWindow->AddText("/opt/two"));
  EXPECT_EQ(FWindow->PendingCount(), 1);
  EXPECT_TRUE(FWindow->MessageLabel()->text().endsWith("(" + Address(FPorts[1]) + "): it is not connected"))
      << FWindow->MessageLabel()->text().toStdString();
  ASSERT_TRUE(WaitSent());
  // Only the stopped service lists /opt/kept, so the removal has no connected device to go to and
  // the entry stays shown.
  FWindow->Locations()->setCurrentItem(ShownItem(1, "/opt/kept"));
  FWindow->RemoveSelected();
  EXPECT_EQ(FWindow->PendingCount(), 0) << "only the stopped service lists it";
  // Service 0 now holds /opt/one and /opt/two.
  EXPECT_EQ(ServiceList(0).size(), 2U);
  EXPECT_EQ(Shown(1), (std::map<QString, bool>{{"/opt/kept", true}}));

  // A window opened now gets one group, and a line for the device that cannot answer.
  auto second = std::make_unique<TfmAppBlocking>();
  second->Open({Device(0), Device(1)});
  // Only the running service answers, so the new window ends up with one group.
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return second->List().Groups().size() == 1; }));
  EXPECT_TRUE(second->MessageLabel()->text().startsWith("Reading the list failed on ")) <<
      second->MessageLabel()->text().toStdString();
}

// Removing a device while its request is pending takes away its group and its pending request at
// once and reports the loss. A window closed with a request under way then frees itself and leaves
// the device connected.
TEST_F(AppBlockingWindowTest, ARemovedDeviceTakesItsGroupAndAClosedWindowTakesNoReply) {
  OpenWindow();
  ASSERT_TRUE(FWindow->AddText("/opt/late"));
  EXPECT_EQ(FWindow->PendingCount(), 2);
  FModel.RemoveNode(FModel.DeviceNode(1)); // the device goes before it answers
  ASSERT_EQ(FWindow->List().Groups().size(), 1U);
  EXPECT_EQ(FWindow->Locations()->topLevelItemCount(), 1);
  // Only service 0's request is still pending.
  EXPECT_EQ(FWindow->PendingCount(), 1);
  EXPECT_TRUE(FWindow->MessageLabel()->text().startsWith("Adding /opt/late failed on "))
      << FWindow->MessageLabel()->text().toStdString();
  EXPECT_TRUE(FWindow->MessageLabel()->text().endsWith(": the device was closed"));
  ASSERT_TRUE(WaitSent());

  // Closed with a request under way: the reply is dropped, the device stays connected.
  QPointer<QWidget> window = OpenBlockingWindow(nullptr, "devices");
  ASSERT_NE(qobject_cast<TfmAppBlocking*>(window.data()), nullptr);
  EXPECT_EQ(window->objectName(), "fmAppBlocking");
  EXPECT_EQ(window->windowTitle(), "Application Blocking - devices");
  // Opening asks device 0 for its list, and the window is closed right afterwards, before the
  // reply can be handled.
  qobject_cast<TfmAppBlocking*>(window.data())->Open({Device(0)});
  window->show();
  window->close();
  // Deferred deletions wait for an event loop; the test has none running.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull()) << "frees itself when closed";
  // The device's queue must drain while the device stays ready, so the reply that had no window
  // did not disturb it.
  EXPECT_TRUE(GuiTest::WaitUntil([&] { return Device(0)->QueuedCount() == 0; }));
  // Keeps events running a little longer, so a late reply would arrive before the state check.
  GuiTest::WaitUntil([] { return false; }, 300);
  EXPECT_EQ(Device(0)->State(), TDeviceState::dsReady) << Device(0)->ToString().toStdString();
}

} // namespace
