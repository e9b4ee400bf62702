// The tree's presentation: cell texts, pictures and styles from records merged out of
// reply documents, the change signals a merge gives, country flags, program icons from
// icon replies, the chart cells painted on a QImage, the tree view's set-up, the bottom
// chart's stepping and the floating graph's application list.

#include "Common/Base64.h"
#include "Common/Exceptions.h"
#include "GUI/Charts/Histogram.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/Model/DeviceTreeProxy.h"
#include "GUI/ProcessIcon/ProcessIcon.h"
#include "GUI/Tree/BottomChart.h"
#include "GUI/Tree/DeviceTreeView.h"
#include "GUI/Tree/GeoFlags.h"
#include "GUI/Tree/ProcessViewList.h"
#include "GUI/Tree/TreeDelegate.h"
#include "GUI/Tree/TreePresentation.h"
#include "GUI/Types/UITypes.h"
#include "TreeTestSupport.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QFile>
#include <QHeaderView>
#include <QImageWriter>
#include <QPainter>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace GUI;
using GuiTest::TReply;
using TreeTest::TConn;
using TreeTest::TProc;

// Readable QString values in failure messages.
inline void PrintTo(const QString& Text, std::ostream* Out) { *Out << '"' << Text.toStdString() << '"'; }

namespace {

using M = TDeviceTreeModel;

// Expected picture from the tree's own set; Index -1 marks an image that is not an entry of the
// program icon list.
TCellImage Tree(const char* Name) { return {TCellImage::Tree, QString::fromLatin1(Name), -1}; }
// Expected flag picture; tests give codes in lower case, as the presentation names them.
TCellImage FlagOf(const char* Code) { return {TCellImage::Flag, QString::fromLatin1(Code), -1}; }
const TCellImage NONE{};

// Image.Source indexes this array, so its entries must follow the order of TCellImage's sources.
std::ostream& operator<<(std::ostream& Out, const TCellImage& Image) {
  static const char* const sources[] = {"None", "Tree", "Program", "Flag"};
  return Out << sources[Image.Source] << "(" << Image.Name.toStdString() << "," << Image.Index << ")";
}

// A device of its own in a tree model, with the presentation installed. The device never
// connects (its host has no service), so nothing is ever sent; tests set its state.
class TreeFixture : public ::testing::Test {
protected:
  // The US English locale fixes number formatting, so texts such as "1.5 KB/s" compare exactly;
  // the presentation is installed before the device is added.
  void SetUp() override {
    GuiTest::App();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TNodeProcess::SetViewAsName(false);
    FPresentation.Install(FModel);
    FDevice = AddDevice(QStringLiteral("127.0.0.1:1"));
  }

  TTreeNode* AddDevice(const QString& Host) {
    return FModel.AddDevice(std::make_unique<TNodeDevice>(Host, QString()));
  }
  // Feeds a process table reply for the device, which replaces that device's process list;
  // Merge({}) removes every process node.
  void Merge(const std::vector<TProc>& Processes, TTreeNode* Device = nullptr) {
    Device = Device != nullptr ? Device : FDevice;
    TReply reply(TreeTest::ProcessTable(Processes));
    FModel.OnProcessTable(*Device->Device, reply.Reader(), TCommandContext::ForNode(Device->Id));
  }
  // Connections are answered through the process's owning device, with the process node as
  // context.
  void MergeConnections(TTreeNode* Process, const std::vector<TConn>& List) {
    TReply reply(TreeTest::Connections(List));
    FModel.OnConnections(*Process->OwningDevice(), reply.Reader(), TCommandContext::ForNode(Process->Id));
  }
  // Linear search of the device's children by process ID; nullptr when no child has that ID.
  TTreeNode* Process(std::uint32_t Pid, TTreeNode* Device = nullptr) const {
    for (auto& child : (Device != nullptr ? Device : FDevice)->Children)
      if (child->Process->ProcessID() == Pid) return child.get();
    return nullptr;
  }

  // First: widgets of derived fixtures need the application when they are made.
  const bool FApp = (GuiTest::App(), true);
  TSettings FSettings;
  TGeoFlags FFlags;
  TProcessIcon FIcons{16};
  // Declared after FSettings, FIcons and FFlags, which it is given, so they are built before it
  // and destroyed after it.
  TTreePresentation FPresentation{FSettings, &FIcons, &FFlags};
  TDeviceTreeModel FModel;
  // Checks the model's consistency on every change; in Fatal mode any violation ends the test run.
  QAbstractItemModelTester FTester{&FModel, QAbstractItemModelTester::FailureReportingMode::Fatal};
  TTreeNode* FDevice = nullptr;
};

// --- Texts, pictures and styles ------------------------------------------------------------

struct TProcessCase {
  // Label shown by SCOPED_TRACE when a case fails.
  const char* What;
  TProc Proc;
  // Expected pictures of the name, download and upload columns.
  TCellImage Name, Download, Upload;
  // Expected cell texts; an empty string means a blank cell.
  const char *DownloadText, *UploadText, *PriorityText, *SessionText;
  TCellStyle Style;
};

class PresentationTest : public TreeFixture {};

TEST_F(PresentationTest, ProcessCellsFollowTheRecord) {
  using namespace Common;
  // The rate cases set the blank limit: 1024 B/s and below stay blank, 1025 shows "1.0 KB/s", 1536
  // is 1.5 KB/s. The session total adds both directions: 1000 + 536 = 1536 bytes gives "1.5 KB".
  const TProcessCase cases[] = {
      {"limited on download only", {.CtrlType = ctLimited, .RecvLimit = 100},
       Tree("console"), Tree("speed"), NONE, "", "", "Normal", "", {}},
      {"limited on upload only; a delay does not count", {.CtrlType = ctLimited, .SendLimit = 50, .RecvDelay = 300},
       Tree("console"), NONE, Tree("speed"), "", "", "Normal", "", {}},
      {"delayed with both delays 0", {.CtrlType = ctDelayed, .RecvLimit = 100},
       Tree("console"), NONE, NONE, "", "", "Normal", "", {}},
      {"delayed upload; a limit does not count", {.CtrlType = ctDelayed, .RecvLimit = 100, .SendDelay = 200},
       Tree("console"), NONE, Tree("clock"), "", "", "Normal", "", {}},
      {"blocked: both directions, no priority", {.CtrlType = ctBlocked, .Priority = prHigh},
       Tree("console"), Tree("block"), Tree("block"), "", "", "", "", {}},
      {"regular keeps stale limits quiet", {.CtrlType = ctRegular, .RecvLimit = 100, .SendDelay = 10},
       Tree("console"), NONE, NONE, "", "", "Normal", "", {}},
      {"1024 B/s is blank, 1536 is not", {.RecvRate = 1024, .SendRate = 1536},
       Tree("console"), NONE, NONE, "", "1.5 KB/s", "Normal", "", {}},
      {"just above the blank limit", {.RecvRate = 1025, .SendRate = 1023},
       Tree("console"), NONE, NONE, "1.0 KB/s", "", "Normal", "", {}},
      {"a total of 1 byte is shown", {.RecvBytes = 1},
       Tree("console"), NONE, NONE, "", "", "Normal", "1 B", {}},
      {"the total adds both directions", {.RecvBytes = 1000, .SendBytes = 536},
       Tree("console"), NONE, NONE, "", "", "Normal", "1.5 KB", {}},
      {"high priority", {.Priority = prHigh}, Tree("console"), NONE, NONE, "", "", "High", "", {}},
      {"low priority", {.Priority = prLow}, Tree("console"), NONE, NONE, "", "", "Low", "", {}},
      {"the System process", {.Pid = 4}, Tree("gear"), NONE, NONE, "", "", "Normal", "", {}},
      {"a service", {.Service = true}, Tree("gear"), NONE, NONE, "", "", "Normal", "", {}},
      {"pinned is underlined", {.Pinned = true}, Tree("console"), NONE, NONE, "", "", "Normal", "", {true, false}},
      {"skipped is silver", {.Skipped = true}, Tree("console"), NONE, NONE, "", "", "Normal", "", {false, true}},
  };
  for (const TProcessCase& c : cases) {
    SCOPED_TRACE(c.What);
    Merge({c.Proc});
    // Each case starts from an empty device, because the previous case ends with Merge({}).
    ASSERT_EQ(FDevice->Children.size(), 1u);
    const TTreeNode& node = *FDevice->Children.front();
    EXPECT_EQ(FPresentation.Image(node, M::colName), c.Name);
    EXPECT_EQ(FPresentation.Image(node, M::colDownload), c.Download);
    EXPECT_EQ(FPresentation.Image(node, M::colUpload), c.Upload);
    // The chart, priority and session columns never get a picture, whatever the record.
    for (int column : {M::colChart, M::colPriority, M::colSession}) EXPECT_EQ(FPresentation.Image(node, column), NONE);
    // Every case merges the default process, which is shown as "app".
    EXPECT_EQ(FPresentation.Text(node, M::colName), QStringLiteral("app"));
    EXPECT_EQ(FPresentation.Text(node, M::colDownload), QString::fromUtf8(c.DownloadText));
    EXPECT_EQ(FPresentation.Text(node, M::colUpload), QString::fromUtf8(c.UploadText));
    EXPECT_EQ(FPresentation.Text(node, M::colChart), QString());
    EXPECT_EQ(FPresentation.Text(node, M::colPriority), QString::fromUtf8(c.PriorityText));
    EXPECT_EQ(FPresentation.Text(node, M::colSession), QString::fromUtf8(c.SessionText));
    EXPECT_EQ(FPresentation.Style(node), c.Style);
    Merge({}); // the next case is a new process node
  }
}

TEST_F(PresentationTest, DeviceCellsShowStateAndMachineWideControls) {
  TNodeDevice& device = *FDevice->Device;
  // Both not connected and version mismatch show the same switched-off picture.
  const std::pair<TDeviceState, const char*> states[] = {{TDeviceState::dsNotConnected, "pc-off"},
                                                          {TDeviceState::dsConnecting, "hourglass"},
                                                          {TDeviceState::dsVersionMismatch, "pc-off"},
                                                          {TDeviceState::dsReady, "pc-on"}};
  for (const auto& [state, picture] : states) {
    device.SetState(state);
    EXPECT_EQ(FPresentation.Image(*FDevice, M::colName), Tree(picture)) << picture;
  }
  // Only the second of the four values is non-zero, and it shows as an upload limit picture on the
  // device row.
  device.SetLimits(0, 20, 0, 0, Common::ctLimited);
  EXPECT_EQ(FPresentation.Image(*FDevice, M::colDownload), NONE);
  EXPECT_EQ(FPresentation.Image(*FDevice, M::colUpload), Tree("speed"));
  device.SetLimits(0, 0, 0, 0, Common::ctBlocked);
  EXPECT_EQ(FPresentation.Image(*FDevice, M::colDownload), Tree("block"));

  // The device's rates are the sums of its processes; it has no priority or total.
  Merge({{.Pid = 1, .RecvBytes = 5, .RecvRate = 1024}, {.Pid = 2, .RecvRate = 1024}});
  EXPECT_EQ(FPresentation.Text(*FDevice, M::colDownload), QStringLiteral("2 KB/s"));
  EXPECT_EQ(FPresentation.Text(*FDevice, M::colUpload), QString());
  EXPECT_EQ(FPresentation.Text(*FDevice, M::colPriority), QString());
  EXPECT_EQ(FPresentation.Text(*FDevice, M::colSession), QString());
  EXPECT_EQ(FPresentation.Style(*FDevice), TCellStyle{});
}

TEST_F(PresentationTest, ConnectionCellsShowTheirCountryAndTotal) {
  // Blocked and pinned on the process, to show that its connections inherit neither.
  Merge({{.Pid = 7, .Connected = true, .CtrlType = Common::ctBlocked, .Pinned = true}});
  TTreeNode* process = Process(7);
  // Country codes arrive in any case and are shown in lower case; an empty location gives no
  // picture.
  MergeConnections(process, {{.Hash = 1, .Location = "XX", .RecvBytes = 2048},
                             {.Hash = 2, .Location = "DE", .RecvRate = 4096},
                             {.Hash = 3, .Location = "ss"},
                             {.Hash = 4, .Location = ""}});
  ASSERT_EQ(process->Children.size(), 4u);
  const TTreeNode& unknown = *process->Children[0];
  const TTreeNode& germany = *process->Children[1];
  EXPECT_EQ(FPresentation.Image(unknown, M::colName), FlagOf("xx"));
  EXPECT_EQ(FPresentation.Image(germany, M::colName), FlagOf("de"));
  EXPECT_EQ(FPresentation.Image(*process->Children[2], M::colName), FlagOf("ss")); // drawn with our own picture
  EXPECT_EQ(FPresentation.Image(*process->Children[3], M::colName), NONE);
  // Neither the process's controls nor its style pass to its connections.
  EXPECT_EQ(FPresentation.Image(unknown, M::colDownload), NONE);
  EXPECT_EQ(FPresentation.Style(unknown), TCellStyle{});
  // The default connection's remote text, shown as it arrives.
  EXPECT_EQ(FPresentation.Text(unknown, M::colName), QStringLiteral("example.org: 443"));
  // 2048 bytes received give "2 KB".
  EXPECT_EQ(FPresentation.Text(unknown, M::colSession), QStringLiteral("2 KB"));
  EXPECT_EQ(FPresentation.Text(unknown, M::colPriority), QString());
  EXPECT_EQ(FPresentation.Text(germany, M::colDownload), QStringLiteral("4 KB/s"));
}

TEST_F(PresentationTest, ModelAnswersPicturesFontsAndColoursThroughThePresentation) {
  Merge({{.Pid = 1, .Pinned = true}, {.Pid = 2, .Skipped = true}, {.Pid = 3, .CtrlType = Common::ctBlocked}});
  const QModelIndex pinned = FModel.IndexOf(Process(1));
  const QModelIndex skipped = FModel.IndexOf(Process(2));
  const QModelIndex blocked = FModel.IndexOf(Process(3));

  // Only pinned rows get a font; a skipped row leaves the font to the view and changes the colour
  // instead.
  EXPECT_TRUE(pinned.data(Qt::FontRole).value<QFont>().underline());
  EXPECT_FALSE(skipped.data(Qt::FontRole).isValid());
  EXPECT_EQ(skipped.data(Qt::ForegroundRole).value<QColor>(), QColor(192, 192, 192));
  // The silver colour applies to every column of a skipped row, not only the name.
  EXPECT_EQ(skipped.siblingAtColumn(M::colSession).data(Qt::ForegroundRole).value<QColor>(), QColor(192, 192, 192));
  EXPECT_FALSE(pinned.data(Qt::ForegroundRole).isValid());

  const QIcon console = pinned.data(Qt::DecorationRole).value<QIcon>();
  ASSERT_FALSE(console.isNull());
  // The console picture is drawn at the 16-pixel size given to FIcons.
  EXPECT_EQ(console.pixmap(16).size(), QSize(16, 16));
  EXPECT_FALSE(blocked.siblingAtColumn(M::colDownload).data(Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_FALSE(blocked.siblingAtColumn(M::colChart).data(Qt::DecorationRole).isValid());
  // A blocked process shows no priority text, as in the cell tests above.
  EXPECT_EQ(blocked.siblingAtColumn(M::colPriority).data().toString(), QString());
  EXPECT_EQ(pinned.siblingAtColumn(M::colPriority).data().toString(), QStringLiteral("Normal"));

  const QStringList captions{"Name", "Download", "Upload", "Chart", "Priority", "Session"};
  // ColumnCount must match the six captions listed.
  for (int column = 0; column < M::ColumnCount; ++column)
    EXPECT_EQ(FModel.headerData(column, Qt::Horizontal).toString(), captions[column]);
}

// --- Change signals ------------------------------------------------------------------------

// The (row, first column, last column) of every dataChanged the model sends.
class TChangeLog {
public:
  // Records one entry per row of each dataChanged range with its column span, for checks on which
  // cells a merge repaints.
  explicit TChangeLog(const TDeviceTreeModel& Model) {
    QObject::connect(&Model, &QAbstractItemModel::dataChanged, [this, &Model](const QModelIndex& a, const QModelIndex& b) {
      for (int row = a.row(); row <= b.row(); ++row)
        Entries.push_back({Model.NodeOf(a.siblingAtRow(row)), a.column(), b.column()});
    });
  }
  struct TEntry {
    const TTreeNode* Node;
    int First, Last;
  };
  // The entries for one node, in the order the signals came.
  std::vector<TEntry> For(const TTreeNode* Node) const {
    std::vector<TEntry> found;
    for (const TEntry& e : Entries)
      if (e.Node == Node) found.push_back(e);
    return found;
  }
  // True when any entry for Node spans Column.
  bool Covers(const TTreeNode* Node, int Column) const {
    for (const TEntry& e : For(Node))
      if (e.First <= Column && Column <= e.Last) return true;
    return false;
  }
  std::vector<TEntry> Entries;
};

class ChangeSignalTest : public TreeFixture {};

TEST_F(ChangeSignalTest, AMergeReportsOnlyTheCellsThatChanged) {
  const TProc idle{.Row = 1, .Pid = 1, .RecvBytes = 10};
  const TProc busy{.Row = 2, .Pid = 2, .RecvBytes = 10, .RecvRate = 5000};
  const TProc quiet{.Row = 3, .Pid = 3, .RecvRate = 100};
  const TProc limited{.Row = 4, .Pid = 4000};
  // The first merge builds the nodes; the log is made after it, so only later merges are recorded.
  Merge({idle, busy, quiet, limited});

  TChangeLog log(FModel);
  Merge({idle, busy, quiet, limited});
  // Merging the same records again must send no dataChanged at all.
  EXPECT_TRUE(log.Entries.empty()) << "a reply with nothing new repaints nothing";

  TProc busier = busy;
  // 5000 to 9000 raises the device's peak, which rescales every row that has traffic.
  busier.RecvRate = 9000;
  busier.RecvBytes = 50;
  TProc pinned = idle;
  pinned.Pinned = true;
  // Pid 4000, so the process is not the System process.
  TProc nowLimited = limited;
  nowLimited.CtrlType = Common::ctLimited;
  nowLimited.SendLimit = 10;
  Merge({pinned, busier, quiet, nowLimited});

  // The pinned process: its name's style only.
  ASSERT_EQ(log.For(Process(1)).size(), 1u);
  EXPECT_EQ(log.For(Process(1))[0].First, M::colName);
  EXPECT_EQ(log.For(Process(1))[0].Last, M::colName);
  // The busier one: rate, chart and total, not its name.
  EXPECT_FALSE(log.Covers(Process(2), M::colName));
  for (int column : {M::colDownload, M::colChart, M::colSession}) EXPECT_TRUE(log.Covers(Process(2), column));
  // The quiet one did not change, but the device's peak did: its bars are rescaled.
  ASSERT_EQ(log.For(Process(3)).size(), 1u);
  EXPECT_EQ(log.For(Process(3))[0].First, M::colChart);
  EXPECT_EQ(log.For(Process(3))[0].Last, M::colChart);
  // The limited one: upload picture and priority text (control type), not its name.
  EXPECT_TRUE(log.Covers(Process(4000), M::colUpload));
  EXPECT_TRUE(log.Covers(Process(4000), M::colPriority));
  EXPECT_FALSE(log.Covers(Process(4000), M::colName));
  // The device row: its rate and chart.
  EXPECT_TRUE(log.Covers(FDevice, M::colDownload));
  EXPECT_TRUE(log.Covers(FDevice, M::colChart));
  EXPECT_FALSE(log.Covers(FDevice, M::colName));
}

// The peak changes from 100 to 200, yet a process without traffic has no bars to rescale.
TEST_F(ChangeSignalTest, ARowWithoutTrafficIsNotRepaintedWhenTheScaleChanges) {
  Merge({{.Row = 1, .Pid = 1}, {.Row = 2, .Pid = 2, .RecvRate = 100}});
  TChangeLog log(FModel);
  Merge({{.Row = 1, .Pid = 1}, {.Row = 2, .Pid = 2, .RecvRate = 200}});
  EXPECT_TRUE(log.For(Process(1)).empty());
  EXPECT_TRUE(log.Covers(Process(2), M::colChart));
}

TEST_F(ChangeSignalTest, ConnectionsRepaintWhatChangedAndRescaleWithTheirDevice) {
  Merge({{.Pid = 7, .Connected = true, .RecvRate = 1000}});
  TTreeNode* process = Process(7);
  MergeConnections(process, {{.Hash = 1, .Location = "DE", .RecvRate = 500}, {.Hash = 2, .Location = "FR"}});
  TTreeNode* busy = process->Children[0].get();
  TTreeNode* idle = process->Children[1].get();

  TChangeLog log(FModel);
  // The busy connection is unchanged; the idle one moves from FR to US, so only its flag in the
  // name column is repainted.
  MergeConnections(process, {{.Hash = 1, .Location = "DE", .RecvRate = 500}, {.Hash = 2, .Location = "US"}});
  EXPECT_TRUE(log.For(busy).empty());
  ASSERT_EQ(log.For(idle).size(), 1u);
  EXPECT_EQ(log.For(idle)[0].Last, M::colName); // the flag

  log.Entries.clear();
  // The peak rises from 1000 to 8000: the busy connection's bars shrink, the idle connection has
  // none.
  Merge({{.Pid = 7, .Connected = true, .RecvRate = 8000}}); // the device's peak rises
  EXPECT_TRUE(log.Covers(busy, M::colChart));
  EXPECT_TRUE(log.For(idle).empty());
}

// --- Program icons -----------------------------------------------------------------------

QByteArray PngBytes(const QColor& Colour, int Size) {
  // A square of one colour, encoded as PNG in memory.
  QImage image(Size, Size, QImage::Format_ARGB32);
  image.fill(Colour);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

// An icon file of one PNG image, laid out as the published format says.
QByteArray PngIconFile(const QByteArray& Png, int Size) {
  QByteArray file;
  // The icon format stores numbers little-endian: low byte first.
  auto put16 = [&](quint16 v) { file.append(char(v & 0xFF)).append(char(v >> 8)); };
  auto put32 = [&](quint32 v) { put16(quint16(v & 0xFFFF)); put16(quint16(v >> 16)); };
  // Header: reserved 0, type 1 (icon), one image.
  put16(0);
  put16(1);
  put16(1);
  // Directory entry: width and height, where 0 stands for 256, then colour count and reserved
  // byte.
  file.append(char(Size >= 256 ? 0 : Size)).append(char(Size >= 256 ? 0 : Size)).append('\0').append('\0');
  // Planes 1 and 32 bits per pixel, then the size of the PNG data and its offset: 6 header bytes +
  // 16 entry bytes = 22.
  put16(1);
  put16(32);
  put32(static_cast<quint32>(Png.size()));
  put32(22);
  return file + Png;
}

std::string IconReply(const QByteArray& IconFile) {
  return GuiTest::ReplyText(
      [&](Common::TCommandWriter& w) {
        // An empty icon file gives an empty "icon" value; otherwise it is Base64 with CRLF line
        // breaks every 76 characters.
        w.WriteString("icon", IconFile.isEmpty() ? std::string()
                                                 : Common::Base64Encode(IconFile.constData(),
                                                                        static_cast<std::size_t>(IconFile.size()),
                                                                        Common::TBase64Lines::Crlf76));
      },
      Common::TXMLCommand::XmlGetProcessIcon);
}

// The context's text carries the program file name the icon was asked for.
TCommandContext FileContext(const QString& FileName) {
  TCommandContext context;
  context.DataKind = TContextKind::Text;
  context.Text = FileName;
  return context;
}

class ProcessIconTest : public TreeFixture {
protected:
  // Hands an icon reply straight to the icon handler, as if the device had answered for FileName.
  void Answer(TTreeNode* Device, const QString& FileName, const QByteArray& IconFile) {
    TReply reply(IconReply(IconFile));
    FIcons.GetProcessIconComplete(*Device->Device, reply.Reader(), FileContext(FileName));
  }
};

TEST_F(ProcessIconTest, AnArrivingIconRepaintsTheRowsOfThatProgramOnThatHostOnly) {
  TTreeNode* other = AddDevice(QStringLiteral("127.0.0.1:2"));
  // Processes 1 and 2 run the same program on this device; the other device runs it too.
  Merge({{.Row = 1, .Pid = 1, .Name = "/usr/bin/tool"}, {.Row = 1, .Pid = 2, .Name = "/usr/bin/tool"},
         {.Row = 2, .Pid = 3, .Name = "/usr/bin/other"}});
  Merge({{.Row = 1, .Pid = 1, .Name = "/usr/bin/tool"}}, other);
  for (TTreeNode* node : {Process(1), Process(2), Process(3), Process(1, other)})
    EXPECT_EQ(FPresentation.Image(*node, M::colName), Tree("console"));

  TChangeLog log(FModel);
  QSignalSpy loaded(&FIcons, &TProcessIcon::IconLoaded);
  Answer(FDevice, QStringLiteral("/usr/bin/tool"), PngIconFile(PngBytes(Qt::red, 16), 16));
  ASSERT_EQ(loaded.count(), 1);

  // The first icon loaded gets index 0 in the icon list.
  const TCellImage program{TCellImage::Program, {}, 0};
  EXPECT_EQ(FPresentation.Image(*Process(1), M::colName), program);
  EXPECT_EQ(FPresentation.Image(*Process(2), M::colName), program);
  EXPECT_EQ(FPresentation.Image(*Process(3), M::colName), Tree("console"));
  EXPECT_EQ(FPresentation.Image(*Process(1, other), M::colName), Tree("console")) << "another host's program";
  // Exactly the two rows of that program on that device are repainted, and only their name cells.
  ASSERT_EQ(log.Entries.size(), 2u);
  for (const auto& entry : log.Entries) {
    EXPECT_TRUE(entry.Node == Process(1) || entry.Node == Process(2));
    EXPECT_EQ(entry.First, M::colName);
    EXPECT_EQ(entry.Last, M::colName);
  }
  // The icon reaches the view through the model's DecorationRole, drawn from the red image.
  const QImage shown = FModel.IndexOf(Process(2)).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
  EXPECT_EQ(shown.pixelColor(8, 8), QColor(Qt::red));
}

TEST_F(ProcessIconTest, IconRepliesDecodeOrFailTheDevice) {
  // PNG images (as our services send them), bitmap images, other sizes (scaled).
  QByteArray bitmapIcon;
  {
    QBuffer buffer(&bitmapIcon);
    buffer.open(QIODevice::WriteOnly);
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    // Qt's ico writer gives a bitmap icon, unlike the PNG one built by PngIconFile.
    QImageWriter writer(&buffer, "ico");
    ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
  }
  // A 48-pixel PNG, to show that other sizes are scaled to 16.
  Answer(FDevice, QStringLiteral("/a"), PngIconFile(PngBytes(Qt::green, 48), 48));
  Answer(FDevice, QStringLiteral("/b"), bitmapIcon);
  ASSERT_EQ(FIcons.Count(), 2);
  // Icons are indexed in the order they arrived: /a first, then /b.
  for (int index = 0; index < 2; ++index) {
    const QImage image = FIcons.Icon(index).pixmap(16).toImage();
    EXPECT_EQ(image.size(), QSize(16, 16));
    EXPECT_EQ(image.pixelColor(8, 8), index == 0 ? QColor(Qt::green) : QColor(Qt::blue));
  }

  // No icon: the program keeps the generic picture and nothing is reported.
  QSignalSpy loaded(&FIcons, &TProcessIcon::IconLoaded);
  Answer(FDevice, QStringLiteral("/c"), {});
  EXPECT_EQ(loaded.count(), 0);
  EXPECT_EQ(FIcons.Count(), 2);

  // Bytes that are no icon: the handler fails, and so the device's request.
  const QByteArray garbage[] = {QByteArray("not an icon at all"), PngIconFile("\x89PNG\r\n\x1a\nbroken", 16),
                                PngIconFile(PngBytes(Qt::red, 16), 16).left(30)};
  for (const QByteArray& bytes : garbage) EXPECT_THROW(Answer(FDevice, QStringLiteral("/d"), bytes), Common::Exception);
  // A failed icon adds nothing to the list.
  EXPECT_EQ(FIcons.Count(), 2);
}

TEST_F(ProcessIconTest, ADeviceThatIsNotReadyIsAskedOnceItIs) {
  Merge({{.Pid = 1, .Name = "/usr/bin/tool"}});
  // -1: no icon known yet for the program.
  EXPECT_EQ(FIcons.GetImageIndex(*Process(1)->Process), -1);
  EXPECT_EQ(FIcons.RequestCount(), 0) << "a device that is not ready would drop the request";
}

// --- Flags -------------------------------------------------------------------------------

TEST(GeoFlagsTest, CodesFindThePackageFlagsOrOurOwnPicture) {
  GuiTest::App();
  // The folder of the flag package the console depends on.
  const QString dir = TGeoFlags::DefaultDirectory();
  ASSERT_TRUE(QFile::exists(dir + "/de.png")) << "famfamfam-flag-png is a dependency of the console";
  ASSERT_FALSE(QFile::exists(dir + "/ss.png")) << "a code the package lacks";
  TGeoFlags flags;
  const QString own = TGeoFlags::UnknownFlagPath();
  // Codes match in any case; "XX", codes the package lacks and texts that are not two ASCII
  // letters get our own picture; an empty code gets none.
  const std::pair<const char*, QString> cases[] = {
      {"de", dir + "/de.png"}, {"DE", dir + "/de.png"}, {"dE", dir + "/de.png"}, {"XX", own}, {"xx", own},
      {"ss", own},             {"SS", own},             {"", QString()},         {"deu", own}, {"..", own},
      {"d/", own},             {"é1", own},
  };
  for (const auto& [code, source] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(flags.Source(QString::fromUtf8(code)), source);
    // A flag is null exactly when no source is found.
    EXPECT_EQ(flags.Flag(QString::fromUtf8(code)).isNull(), source.isEmpty());
  }
  // One entry per code whatever its case; texts that are no codes are not kept.
  EXPECT_EQ(flags.CachedCount(), 3); // de, xx, ss
  // The package flag is drawn at 16 x 11.
  EXPECT_EQ(flags.Flag(QStringLiteral("de")).pixmap(QSize(16, 11)).size(), QSize(16, 11));
  EXPECT_FALSE(flags.Flag(QStringLiteral("xx")).pixmap(QSize(16, 11)).isNull());

  // A folder without flags: every code gets our picture.
  TGeoFlags none(QStringLiteral("/nonexistent"));
  EXPECT_EQ(none.Source(QStringLiteral("de")), own);
}

// --- Chart cells -------------------------------------------------------------------------

class ChartCellTest : public TreeFixture {
protected:
  void SetUp() override {
    TreeFixture::SetUp();
    // Pure red for download, so RecvPixels can count its pixels exactly.
    FSettings.RecvColor = QColor(255, 0, 0);
    FSettings.SendColor = QColor(0, 0, 255);
    FSettings.BackColor = QColor(10, 20, 30);
    // Each second takes 4 pixel columns, so x - 5 * 4 below lies five seconds back.
    FSettings.TickWidth = 4;
  }
  QImage Paint(const TTreeNode& Node, const TTreeDelegate& Delegate) {
    // An 80 x 20 cell on black, so anything left black was not painted.
    QImage image(80, 20, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    Delegate.PaintChart(painter, image.rect(), Node);
    return image;
  }
  // Download-coloured pixels in one pixel column.
  static int RecvPixels(const QImage& Image, int X) {
    int count = 0;
    // Counts pixels exactly equal to the download colour set in SetUp.
    for (int y = 0; y < Image.height(); ++y) count += Image.pixelColor(X, y) == QColor(255, 0, 0);
    return count;
  }
};

TEST_F(ChartCellTest, AllRowsOfADeviceShareItsPeakAsTheirScale) {
  // The device's peak is 102000, so process 1 is near full scale and process 2 at about 2 percent
  // of it.
  Merge({{.Pid = 1, .RecvRate = 100000}, {.Pid = 2, .RecvRate = 2000}});
  const TTreeDelegate delegate(FModel, FSettings);
  const QImage busy = Paint(*Process(1), delegate);
  const QImage quiet = Paint(*Process(2), delegate);
  const QImage device = Paint(*FDevice, delegate);
  // The newest second stands at the right, inside the frame and the cell's 1-pixel margin.
  const int x = 80 - 3;
  // 20 pixels minus the 2-pixel margin leave 18, minus the 2-pixel frame 16, and 16 / 3 = 5
  // levels; each full level counts two red pixels, so a full column has 10.
  const int levels = (18 - 2) / 3; // blocks that fit the graph's height
  EXPECT_EQ(RecvPixels(device, x), 2 * levels);
  // 100000 of 102000 may round down by one level.
  EXPECT_GE(RecvPixels(busy, x), 2 * (levels - 1));
  EXPECT_GT(RecvPixels(quiet, x), 0);
  EXPECT_LE(RecvPixels(quiet, x), 2) << "a quiet process next to a busy one has short bars";
  // The cell's 1-pixel margin is left to the row's background.
  EXPECT_EQ(busy.pixelColor(0, 0), QColor(Qt::black));
  EXPECT_EQ(busy.pixelColor(79, 19), QColor(Qt::black));
  // Seconds older than the five newest were 0: no bars there.
  EXPECT_EQ(RecvPixels(busy, x - 5 * 4), 0);

  // Alone on its device, the quiet process fills its cells.
  TTreeNode* other = AddDevice(QStringLiteral("127.0.0.1:2"));
  Merge({{.Pid = 2, .RecvRate = 2000}}, other);
  // Alone on its device, 2000 B/s is its own peak and fills all five levels.
  EXPECT_EQ(RecvPixels(Paint(*Process(2, other), delegate), x), 2 * levels);
}

TEST_F(ChartCellTest, DarkStyleFramesInGrayOnTheChartBackground) {
  Merge({{.Pid = 1}});
  TTreeDelegate delegate(FModel, FSettings);
  const QImage light = Paint(*Process(1), delegate);
  delegate.SetDarkStyle(true);
  const QImage dark = Paint(*Process(1), delegate);
  // In dark style the frame is gray and the inside takes the settings' background colour.
  EXPECT_EQ(dark.pixelColor(1, 1), QColor(128, 128, 128));   // frame
  EXPECT_EQ(dark.pixelColor(40, 10), QColor(10, 20, 30));    // inside: the settings' background
  // The light style does not paint the settings' background inside the frame.
  EXPECT_NE(light.pixelColor(40, 10), QColor(10, 20, 30));
}

TEST_F(ChartCellTest, TheViewPaintsChartCellsThroughItsProxyWithoutAFocusFrame) {
  Merge({{.Pid = 1, .RecvRate = 50000}});
  TDeviceTreeView view(FModel, FSettings);
  view.resize(600, 200);
  view.header()->resizeSection(M::colChart, 80);
  view.expandAll();
  // IndexOfNode gives the view's index, and NodeAt maps it back to the same node.
  const QModelIndex cell = view.IndexOfNode(Process(1), M::colChart);
  ASSERT_TRUE(cell.isValid());
  EXPECT_EQ(view.NodeAt(cell), Process(1));

  QStyleOptionViewItem option;
  option.initFrom(&view);
  option.rect = QRect(0, 0, 80, view.Delegate().RowHeight());
  // The focus state is set on purpose: a focused cell still gets its chart painted.
  option.state |= QStyle::State_HasFocus;
  option.widget = &view;
  QImage image(option.rect.size(), QImage::Format_RGB32);
  image.fill(Qt::black);
  {
    QPainter painter(&image);
    view.Delegate().paint(&painter, option, cell);
  }
  EXPECT_GT(RecvPixels(image, 80 - 3), 0);
}

// --- The tree view -----------------------------------------------------------------------

class TreeViewTest : public TreeFixture {
protected:
  void SetUp() override {
    TreeFixture::SetUp();
    // The device stays not connected, so merges are the only source of its processes.
    FDevice->Device->SetState(TDeviceState::dsNotConnected);
    // Rows keep merge order: beta, alpha, gamma; beta has two connections.
    Merge({{.Row = 1, .Pid = 1, .Name = "/bin/beta", .Connected = true, .RecvRate = 5000},
           {.Row = 2, .Pid = 2, .Name = "/bin/alpha", .RecvRate = 9000},
           {.Row = 3, .Pid = 3, .Name = "/bin/gamma", .RecvRate = 1000}});
    MergeConnections(Process(1), {{.Hash = 11, .Remote = "zulu.example: 80"}, {.Hash = 12, .Remote = "yankee: 22"}});
    FView.resize(700, 400);
    FView.expandAll();
  }
  // The names of the first device's children, in the order the view's model shows them.
  QStringList ProcessNames() const {
    QStringList names;
    const QModelIndex device = FView.model()->index(0, 0);
    for (int row = 0; row < FView.model()->rowCount(device); ++row)
      names << FView.model()->index(row, 0, device).data().toString();
    return names;
  }
  TDeviceTreeView FView{FModel, FSettings};
};

TEST_F(TreeViewTest, SetUpAsTheConsoleShowsIt) {
  const int icon = FView.style()->pixelMetric(QStyle::PM_SmallIconSize);
  // A 16-pixel small icon gives a row height of ceil(16 * 1.25) = 20.
  EXPECT_EQ(FView.Delegate().RowHeight(), static_cast<int>(std::ceil(icon * 1.25)));
  EXPECT_EQ(FView.sizeHintForRow(0), FView.Delegate().RowHeight());
  EXPECT_EQ(FView.iconSize(), QSize(icon, icon));
  EXPECT_GE(FView.header()->height(), 21);
  EXPECT_EQ(FView.header()->minimumSectionSize(), 8);
  EXPECT_EQ(FView.header()->maximumSectionSize(), 8000);
  EXPECT_TRUE(FView.header()->sectionsMovable());
  EXPECT_EQ(FView.selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(FView.selectionBehavior(), QAbstractItemView::SelectRows);
  for (int column = 0; column < M::ColumnCount; ++column)
    EXPECT_GE(FView.header()->sectionSize(column), TDeviceTreeView::DesignWidth(column));
  EXPECT_EQ(FView.model()->headerData(M::colSession, Qt::Horizontal).toString(), QStringLiteral("Session"));
}

TEST_F(TreeViewTest, HeaderClicksSortInTurnAndNoColumnIsSortedAtStart) {
  EXPECT_EQ(ProcessNames(), (QStringList{"beta", "alpha", "gamma"}));
  EXPECT_EQ(FView.header()->sortIndicatorSection(), -1);
  FView.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&FView));
  const auto clickHeader = [this](int column) {
    // Clicks 5 pixels into the section, inside its caption.
    const int x = FView.header()->sectionViewportPosition(column) + 5;
    QTest::mouseClick(FView.header()->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
    QTest::qWait(QApplication::doubleClickInterval() + 50); // two clicks, not a double click
  };
  clickHeader(M::colDownload);
  EXPECT_EQ(FView.header()->sortIndicatorSection(), M::colDownload);
  const QStringList first = ProcessNames();
  clickHeader(M::colDownload);
  const QStringList second = ProcessNames();
  // One click sorts one way, the next the other way.
  EXPECT_TRUE((first == QStringList{"gamma", "beta", "alpha"} && second == QStringList{"alpha", "beta", "gamma"}) ||
              (second == QStringList{"gamma", "beta", "alpha"} && first == QStringList{"alpha", "beta", "gamma"}))
      << first.join(',').toStdString() << " / " << second.join(',').toStdString();
  // New rates re-sort the rows.
  const bool descending = second.front() == QStringLiteral("alpha");
  Merge({{.Row = 1, .Pid = 1, .Name = "/bin/beta", .Connected = true, .RecvRate = 99000},
         {.Row = 2, .Pid = 2, .Name = "/bin/alpha", .RecvRate = 9000},
         {.Row = 3, .Pid = 3, .Name = "/bin/gamma", .RecvRate = 1000}});
  // Beta rises to 99000: descending puts it first, ascending leaves gamma at 1000 first.
  EXPECT_EQ(ProcessNames().front(), descending ? QStringLiteral("beta") : QStringLiteral("gamma"));
}

TEST_F(TreeViewTest, SelectionStaysOnTheLevelOfTheCurrentRow) {
  auto* selection = FView.selectionModel();
  const auto rows = QItemSelectionModel::Rows;
  // The current row is process 1, so only rows on the process level stay selected.
  FView.FocusNode(Process(1));
  selection->select(FView.IndexOfNode(Process(2)), QItemSelectionModel::Select | rows);
  selection->select(FView.IndexOfNode(Process(1)->Children[0].get()), QItemSelectionModel::Select | rows);
  selection->select(FView.IndexOfNode(FDevice), QItemSelectionModel::Select | rows);
  EXPECT_EQ(FView.SelectedNodes(), (std::vector<TTreeNode*>{Process(1), Process(2)}));

  // Moving to a connection and extending keeps connections only.
  TTreeNode* zulu = Process(1)->Children[0].get();
  TTreeNode* yankee = Process(1)->Children[1].get();
  // Moving the current row to a connection changes the level kept to connections.
  selection->setCurrentIndex(FView.IndexOfNode(zulu), QItemSelectionModel::Select | rows);
  selection->select(FView.IndexOfNode(yankee), QItemSelectionModel::Select | rows);
  EXPECT_EQ(FView.SelectedNodes(), (std::vector<TTreeNode*>{zulu, yankee}));
}

TEST_F(TreeViewTest, RightClickSelectsTheRowUnderTheMouse) {
  FView.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&FView));
  FView.FocusNode(Process(2));
  QSignalSpy focus(&FView, &TDeviceTreeView::FocusedNodeChanged);
  QSignalSpy menu(&FView, &QWidget::customContextMenuRequested);
  const QRect row = FView.visualRect(FView.IndexOfNode(Process(3)));
  // A right click selects only the row under the mouse and moves the focus there, both in the view
  // and in the model.
  QTest::mouseClick(FView.viewport(), Qt::RightButton, {}, row.center());
  EXPECT_EQ(FView.SelectedNodes(), std::vector<TTreeNode*>{Process(3)});
  EXPECT_EQ(FView.FocusedNode(), Process(3));
  EXPECT_EQ(FModel.FocusedNode(), Process(3));
  // One focus change, from process 2 to 3.
  ASSERT_EQ(focus.count(), 1);

  // On a row already selected among others, the selection stays.
  FView.selectionModel()->select(FView.IndexOfNode(Process(1)), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // A right click on a row already in the selection keeps the selection and only moves the focus.
  QTest::mouseClick(FView.viewport(), Qt::RightButton, {}, FView.visualRect(FView.IndexOfNode(Process(1))).center());
  EXPECT_EQ(FView.SelectedNodes().size(), 2u);
  EXPECT_EQ(FView.FocusedNode(), Process(1));
}

TEST_F(TreeViewTest, TypingSearchesEveryNodeFromTheStart) {
  FView.FocusNode(Process(3));
  // The search starts from the top, not from the focused process 3, and reaches connections too.
  FView.keyboardSearch(QStringLiteral("Y"));
  EXPECT_EQ(FView.FocusedNode(), Process(1)->Children[1].get()); // a connection: "yankee: 22"
  FView.keyboardSearch(QString()); // the typed text starts over
  // Because the typed text was reset, "b" is searched alone and finds beta.
  FView.keyboardSearch(QStringLiteral("b"));
  EXPECT_EQ(FView.FocusedNode(), Process(1));
}

TEST_F(TreeViewTest, ExpansionReachesTheModelAndTheModelsRequestsTheView) {
  FView.collapseAll();
  FView.expand(FView.IndexOfNode(FDevice));
  EXPECT_TRUE(FDevice->Expanded);
  FView.collapse(FView.IndexOfNode(FDevice));
  EXPECT_FALSE(FDevice->Expanded);
  // Collapsing by hand is remembered by the model.
  EXPECT_TRUE(FModel.UserCollapsed());
  FView.expand(FView.IndexOfNode(FDevice));
  // A connection list expands its process.
  EXPECT_FALSE(FView.isExpanded(FView.IndexOfNode(Process(1))));
  // Process 1 is not expanded before its connections arrive, so the expansion below comes from the
  // merge.
  Process(1)->Expanded = false;
  MergeConnections(Process(1), {{.Hash = 11}});
  EXPECT_TRUE(FView.isExpanded(FView.IndexOfNode(Process(1))));
}

// --- Bottom chart --------------------------------------------------------------------------

std::string LargeFlowReply(std::uint64_t Recv, std::uint64_t Send) {
  return GuiTest::ReplyText(
      [&](Common::TCommandWriter& w) {
        Common::TFlowInfo recv = Common::TFlowInfo::CreateLarge();
        Common::TFlowInfo send = Common::TFlowInfo::CreateLarge();
        // Every 100th sample is set, so items 100 and 7100 hold the given values.
        for (std::size_t i = 0; i < recv.Size(); i += 100) {
          recv.SetItem(i, Recv);
          send.SetItem(i, Send);
        }
        w.WriteString("recv-flow", recv.AsString());
        w.WriteString("send-flow", send.AsString());
      },
      Common::TXMLCommand::XmlGetLargeFlow);
}

class BottomChartTest : public TreeFixture {
protected:
  void Answer(const TTreeNode* Node, std::uint64_t Recv, std::uint64_t Send) {
    TReply reply(LargeFlowReply(Recv, Send));
    // The reply comes from FDevice's device with Node as context, as a flow history answer for
    // that node.
    FController.OnObjectLargeFlow(*FDevice->Device, reply.Reader(), TCommandContext::ForNode(Node->Id));
  }
  THistogram FChart;
  TBottomChart FController{FModel, FChart};
};

TEST_F(BottomChartTest, FocusClearsNamesAndLoadsOnlyTheFocusedNodesHistory) {
  Merge({{.Pid = 1, .Name = "/bin/alpha", .Connected = true}, {.Pid = 2, .Name = "/bin/beta"}});
  MergeConnections(Process(1), {{.Hash = 9, .Remote = "peer: 443"}});
  // Puts steps and samples into the chart, so the clearing on focus can be seen.
  FChart.Step(7, 7);

  FController.SetFocusedNode(Process(1));
  // Focusing a node sets its name as caption, clears the history and steps, and tells the model.
  EXPECT_EQ(FChart.Chart().Caption, QStringLiteral("alpha"));
  EXPECT_EQ(FChart.Chart().StepCounter(), 0u);
  EXPECT_EQ(FChart.Chart().RecvFlow().GetItem(0), 0u) << "cleared";
  EXPECT_EQ(FModel.FocusedNode(), Process(1));

  TTreeNode* connection = Process(1)->Children[0].get();
  FController.SetFocusedNode(connection);
  EXPECT_EQ(FChart.Chart().Caption, QStringLiteral("peer: 443"));
  // The answer is for the node focused before the connection, so it is not loaded.
  Answer(Process(1), 111, 222); // late: for the node focused before
  EXPECT_EQ(FController.LoadCount(), 0);
  Answer(connection, 333, 444);
  EXPECT_EQ(FController.LoadCount(), 1);
  EXPECT_EQ(FChart.Chart().RecvFlow().GetItem(100), 333u);
  EXPECT_EQ(FChart.Chart().SendFlow().GetItem(7100), 444u);

  // No focus: the caption empties and later answers are not loaded.
  FController.SetFocusedNode(nullptr);
  EXPECT_EQ(FChart.Chart().Caption, QString());
  Answer(connection, 1, 1);
  EXPECT_EQ(FController.LoadCount(), 1);
}

TEST_F(BottomChartTest, TheFocusedNodeStepsOncePerReplyThatBringsItsSamples) {
  Merge({{.Pid = 1, .Connected = true, .RecvRate = 3000, .SendRate = 40}, {.Pid = 2, .RecvRate = 5}});
  MergeConnections(Process(1), {{.Hash = 9, .RecvRate = 700}});

  FController.SetFocusedNode(Process(1));
  // One merge after focusing steps the chart once with process 1's rates: 3000 down, 40 up.
  Merge({{.Pid = 1, .Connected = true, .RecvRate = 3000, .SendRate = 40}, {.Pid = 2, .RecvRate = 5}});
  MergeConnections(Process(1), {{.Hash = 9, .RecvRate = 700}});
  EXPECT_EQ(FChart.Chart().StepCounter(), 1u);
  EXPECT_EQ(FChart.Chart().RecvFlow().GetItem(0), 3000u);
  EXPECT_EQ(FChart.Chart().SendFlow().GetItem(0), 40u);

  // A focus change restarts the step count, so the next merge again counts one step.
  FController.SetFocusedNode(FDevice);
  Merge({{.Pid = 1, .Connected = true, .RecvRate = 3000, .SendRate = 40}, {.Pid = 2, .RecvRate = 5}});
  MergeConnections(Process(1), {{.Hash = 9, .RecvRate = 700}});
  EXPECT_EQ(FChart.Chart().StepCounter(), 1u);
  // The device's sum: 3000 + 5 = 3005.
  EXPECT_EQ(FChart.Chart().RecvFlow().GetItem(0), 3005u) << "the device's sum";

  FController.SetFocusedNode(Process(1)->Children[0].get());
  Merge({{.Pid = 1, .Connected = true, .RecvRate = 3000, .SendRate = 40}, {.Pid = 2, .RecvRate = 5}});
  MergeConnections(Process(1), {{.Hash = 9, .RecvRate = 700}});
  EXPECT_EQ(FChart.Chart().StepCounter(), 1u);
  // The connection's own rate, not its process's.
  EXPECT_EQ(FChart.Chart().RecvFlow().GetItem(0), 700u);

  // A focused node that goes away steps nothing.
  MergeConnections(Process(1), {});
  Merge({});
  EXPECT_EQ(FChart.Chart().StepCounter(), 1u);
}

TEST_F(BottomChartTest, FollowsTheViewsCurrentRowAlsoByKeyboard) {
  Merge({{.Row = 1, .Pid = 1, .Name = "/bin/alpha"}, {.Row = 2, .Pid = 2, .Name = "/bin/beta"}});
  TDeviceTreeView view(FModel, FSettings);
  view.resize(500, 300);
  view.expandAll();
  view.FocusNode(Process(1));
  // The chart takes the view's current row, which is process 1.
  FController.Follow(view);
  EXPECT_EQ(FChart.Chart().Caption, QStringLiteral("alpha"));
  FChart.Step(5, 5);
  // Moving by keyboard also changes the focused node and so restarts the chart.
  QTest::keyClick(&view, Qt::Key_Down);
  EXPECT_EQ(view.FocusedNode(), Process(2));
  EXPECT_EQ(FChart.Chart().Caption, QStringLiteral("beta"));
  EXPECT_EQ(FChart.Chart().StepCounter(), 0u);
  // With no current row, the chart has no node and no caption.
  view.selectionModel()->clearCurrentIndex();
  EXPECT_EQ(FChart.Chart().Caption, QString());
}

// --- Application list ----------------------------------------------------------------------

class ProcessViewListTest : public TreeFixture {};

TEST_F(ProcessViewListTest, ReadyDevicesProcessesBusiestFirst) {
  FDevice->Device->SetState(TDeviceState::dsReady);
  TTreeNode* offline = AddDevice(QStringLiteral("127.0.0.1:2"));
  Merge({{.Row = 1, .Pid = 1, .Name = "/bin/a", .RecvRate = 100, .SendRate = 100},
         {.Row = 2, .Pid = 4, .Name = "/bin/sys", .RecvRate = 50, .SendRate = 300},
         {.Row = 3, .Pid = 3, .Name = "/bin/c", .RecvRate = 200},
         {.Row = 4, .Pid = 5, .Name = "/bin/d", .RecvRate = 0}});
  // The second device is never ready, so its process, though the busiest, is not listed.
  Merge({{.Pid = 9, .Name = "/bin/offline", .RecvRate = 99999}}, offline);

  TProcessViewModel list(FPresentation);
  list.Attach(FModel);
  QSignalSpy updated(&list, &TProcessViewModel::ProcessViewUpdated);
  Merge({{.Row = 1, .Pid = 1, .Name = "/bin/a", .RecvRate = 100, .SendRate = 100},
         {.Row = 2, .Pid = 4, .Name = "/bin/sys", .RecvRate = 50, .SendRate = 300},
         {.Row = 3, .Pid = 3, .Name = "/bin/c", .RecvRate = 200},
         {.Row = 4, .Pid = 5, .Name = "/bin/d", .RecvRate = 0}});
  // Until the list is active, merges do not update it.
  EXPECT_EQ(updated.count(), 0) << "no floating graph, no list";

  list.SetActive(true);
  ASSERT_EQ(list.rowCount(), 4);
  QStringList names;
  for (int row = 0; row < list.rowCount(); ++row) names << list.index(row).data().toString();
  // Sums of both directions: sys 50 + 300 = 350, a 100 + 100 = 200, c 200, d 0.
  EXPECT_EQ(names, (QStringList{"sys", "a", "c", "d"})); // equal sums keep tree order
  EXPECT_EQ(list.index(0).data(TProcessViewModel::SendRateRole).toULongLong(), 300u);
  EXPECT_EQ(list.index(0).data(TProcessViewModel::RecvRateRole).toULongLong(), 50u);
  // Pid 4 is the System process, so it takes the gear picture.
  EXPECT_EQ(list.Items()[0].Image, Tree("gear"));
  EXPECT_EQ(list.Items()[1].Image, Tree("console"));
  EXPECT_FALSE(list.index(0).data(Qt::DecorationRole).value<QIcon>().isNull());

  // A merge while open rebuilds it, reporting only the rows that changed.
  QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
  // Only d changes, from 0 to 7, and stays last behind c at 200.
  Merge({{.Row = 1, .Pid = 1, .Name = "/bin/a", .RecvRate = 100, .SendRate = 100},
         {.Row = 2, .Pid = 4, .Name = "/bin/sys", .RecvRate = 50, .SendRate = 300},
         {.Row = 3, .Pid = 3, .Name = "/bin/c", .RecvRate = 200},
         {.Row = 4, .Pid = 5, .Name = "/bin/d", .RecvRate = 7}});
  EXPECT_GE(updated.count(), 1);
  ASSERT_EQ(changed.count(), 1);
  // One dataChanged, for row 3 only: d's row.
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 3);
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 3);

  // A merge with only c leaves one row.
  Merge({{.Row = 3, .Pid = 3, .Name = "/bin/c", .RecvRate = 200}});
  EXPECT_EQ(list.rowCount(), 1);
  EXPECT_EQ(list.index(0).data().toString(), QStringLiteral("c"));
}

} // namespace
