// Program icons and the bottom chart against a real QLCore (simulated packet backend) on
// a free loopback port. The service finds program icons through desktop entries; the
// test gives it one of its own for a copy of sleep, with a picture of known colour, and
// runs two processes of that copy.

#include "GUI/Charts/Histogram.h"
#include "GUI/Device/DeviceManager.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/ProcessIcon/ProcessIcon.h"
#include "GUI/Tree/BottomChart.h"
#include "GUI/Tree/GeoFlags.h"
#include "GUI/Tree/TreePresentation.h"
#include "GUI/Types/UITypes.h"
#include "Support/ChildProcess.h"
#include "Support/FreePort.h"
#include "TreeTestSupport.h"

#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using namespace std::chrono_literals;
using namespace GUI;
using TestSupport::TChildProcess;

namespace {

namespace fs = std::filesystem;
using M = TDeviceTreeModel;

class TreeServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    GuiTest::App();
    FPort = TestSupport::FreePort();
    const fs::path dir = FDir.Path();
    TestSupport::WriteFile(dir / "QLService.conf", "[Parameters]\nLocalOnly=1\n");

    // A program of our own with a desktop entry whose icon is a red square.
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "share/applications");
    FProgram = (dir / "bin/qlsleeper").string();
    fs::copy_file("/usr/bin/sleep", FProgram);
    fs::permissions(FProgram, fs::perms::owner_all);
    QImage picture(48, 48, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString((dir / "sleeper.png").string()), "PNG"));
    TestSupport::WriteFile(dir / "share/applications/qlsleeper.desktop",
                           "[Desktop Entry]\nType=Application\nName=Quillon test sleeper\nExec=" + FProgram +
                               " 600\nIcon=" + (dir / "sleeper.png").string() + "\n");
    for (auto& sleeper : FSleepers) sleeper = std::make_unique<TChildProcess>(FProgram, std::vector<std::string>{"600"});

    FCore = std::make_unique<TChildProcess>(
        QLCORE_PATH,
        std::vector<std::string>{"--data-dir", (dir / "data").string(), "--config", (dir / "QLService.conf").string(),
                                 "--port", std::to_string(FPort), "--backend", "sim"},
        std::vector<std::string>{"XDG_DATA_HOME=" + (dir / "share").string()});
    ASSERT_TRUE(FCore->WaitForStderr("Quillon engine has started", 20s)) << FCore->Stderr();

    FPresentation.Install(FModel);
    FManager.AddDevice(QStringLiteral("127.0.0.1:%1").arg(FPort), QString());
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return Device()->Device->State() == TDeviceState::dsReady; }, 15000))
        << Device()->Device->ToString().toStdString();
    // The service lists the processes once its first scan has seen them.
    ASSERT_TRUE(GuiTest::WaitUntil([&] {
      if (Process(FSleepers[1]->Pid()) == nullptr || Process(FCore->Pid()) == nullptr) {
        FManager.PollProcessTables();
        GuiTest::WaitUntil([] { return false; }, 200);
      }
      return Process(FSleepers[1]->Pid()) != nullptr && Process(FCore->Pid()) != nullptr;
    }));
  }
  void TearDown() override {
    while (FModel.DeviceCount() > 0) FModel.RemoveNode(FModel.DeviceNode(0));
    if (FCore) {
      FCore->Signal(SIGTERM);
      FCore->WaitFor(10s);
    }
  }

  TTreeNode* Device() const { return FModel.DeviceNode(0); }
  TTreeNode* Process(pid_t Pid) const {
    for (auto& child : Device()->Children)
      if (child->Process->ProcessID() == static_cast<std::uint32_t>(Pid)) return child.get();
    return nullptr;
  }

  TestSupport::TTempDir FDir;
  std::string FProgram;
  std::unique_ptr<TChildProcess> FSleepers[2];
  std::unique_ptr<TChildProcess> FCore;
  std::uint16_t FPort = 0;

  TSettings FSettings;
  TGeoFlags FFlags;
  TProcessIcon FIcons{16};
  TTreePresentation FPresentation{FSettings, &FIcons, &FFlags};
  TDeviceTreeModel FModel;
  GuiTest::TRecordingPrompts FPrompts;
  GuiTest::TMemoryPasswordStore FPasswords;
  TDeviceManager FManager{FModel, FPrompts, FPasswords};
};

TEST_F(TreeServiceTest, OneIconRequestPerProgramFileAndItsRowsRepaintWhenItComes) {
  TTreeNode* first = Process(FSleepers[0]->Pid());
  TTreeNode* second = Process(FSleepers[1]->Pid());
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->Process->FileName().toStdString(), FProgram);
  ASSERT_EQ(second->Process->FileName(), first->Process->FileName());

  std::set<const TTreeNode*> repainted;
  QObject::connect(&FModel, &QAbstractItemModel::dataChanged, [&](const QModelIndex& a, const QModelIndex& b) {
    if (a.column() == M::colName) repainted.insert(FModel.NodeOf(a));
  });
  QSignalSpy loaded(&FIcons, &TProcessIcon::IconLoaded);
  const TCellImage console{TCellImage::Tree, QStringLiteral("console"), -1};
  EXPECT_EQ(FPresentation.Image(*first, M::colName), console);
  EXPECT_EQ(FPresentation.Image(*second, M::colName), console);
  EXPECT_EQ(FPresentation.Image(*first, M::colName), console);
  EXPECT_EQ(FIcons.RequestCount(), 1) << "two processes of one file, asked three times";

  ASSERT_TRUE(GuiTest::WaitUntil([&] { return loaded.count() > 0; })) << Device()->Device->ToString().toStdString();
  EXPECT_EQ(loaded[0][1].toString().toStdString(), FProgram);
  const TCellImage icon = FPresentation.Image(*first, M::colName);
  EXPECT_EQ(icon.Source, TCellImage::Program);
  EXPECT_EQ(FPresentation.Image(*second, M::colName), icon);
  EXPECT_TRUE(repainted.contains(first));
  EXPECT_TRUE(repainted.contains(second));
  const QImage shown = FModel.IndexOf(second).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
  EXPECT_EQ(shown.pixelColor(8, 8), QColor(Qt::red));
  EXPECT_EQ(FIcons.RequestCount(), 1);

  // A program the service has no icon for: asked once, then the generic picture for good.
  TTreeNode* core = Process(FCore->Pid());
  EXPECT_EQ(FPresentation.Image(*core, M::colName), console);
  EXPECT_EQ(FIcons.RequestCount(), 2);
  QSignalSpy merged(&FModel, &TDeviceTreeModel::ProcessTableMerged);
  FManager.PollProcessTables(); // queued behind the icon request: its reply came first
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return merged.count() > 0; }));
  EXPECT_EQ(FPresentation.Image(*core, M::colName), console);
  EXPECT_EQ(FIcons.RequestCount(), 2);
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_EQ(Device()->Device->State(), TDeviceState::dsReady);
}

TEST_F(TreeServiceTest, FocusingANodeLoadsItsHistoryAndMergesStepIt) {
  THistogram chart;
  TBottomChart controller(FModel, chart);
  QSignalSpy histories(&controller, &TBottomChart::HistoryLoaded);

  // A process: "p" with its id.
  TTreeNode* core = Process(FCore->Pid());
  controller.SetFocusedNode(core);
  EXPECT_EQ(chart.Chart().Caption, core->Name());
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return histories.count() == 1; })) << Device()->Device->ToString().toStdString();
  // The next process table steps the chart by one second.
  QSignalSpy merged(&FModel, &TDeviceTreeModel::ProcessTableMerged);
  FManager.PollProcessTables();
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return merged.count() == 1; }));
  EXPECT_EQ(chart.Chart().StepCounter(), 1u);

  // The device: "h".
  controller.SetFocusedNode(Device());
  EXPECT_EQ(chart.Chart().StepCounter(), 0u);
  EXPECT_EQ(chart.Chart().Caption, Device()->Name());
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return histories.count() == 2; }));

  // A connection: "c" with its hash. The simulated network carries no traffic, so the
  // connection comes from a reply of our own; the service answers for any hash.
  core = Process(FCore->Pid());
  ASSERT_NE(core, nullptr);
  GuiTest::TReply reply(TreeTest::Connections({{.Hash = 0xFEEDFACECAFEBEEFull, .Remote = "peer.example: 443"}}));
  FModel.OnConnections(*Device()->Device, reply.Reader(), TCommandContext::ForNode(core->Id));
  ASSERT_EQ(core->Children.size(), 1u);
  controller.SetFocusedNode(core->Children[0].get());
  EXPECT_EQ(chart.Chart().Caption, QStringLiteral("peer.example: 443"));
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return histories.count() == 3; }));
  EXPECT_EQ(controller.LoadCount(), 3);
  EXPECT_EQ(Device()->Device->State(), TDeviceState::dsReady) << "every request was one the service accepts";

  controller.SetFocusedNode(nullptr);
  EXPECT_EQ(chart.Chart().Caption, QString());
}

} // namespace
