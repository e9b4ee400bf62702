// The taskbar speed display: its painting on a QImage (texts, frame, block columns scaled
// against the largest sample or 1 KB/s), its placement at panels on each screen edge
// against a fake panel, the panel found from a screen's geometry, and its stored settings.

#include "GUI/Lang/Language.h"
#include "GUI/Taskbar/TaskbarElement.h"
#include "GUI/Taskbar/TaskbarPainter.h"
#include "GUI/Taskbar/TaskbarPlacement.h"
#include "GUI/Types/UITypes.h"
#include "GUITestApp.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>

using namespace GUI;
using Common::TFlowInfo;

namespace {

const QColor RECV(255, 0, 0), SEND(0, 0, 255), BACK(0, 128, 0);
const QColor SILVER(192, 192, 192);

class TaskbarPainterTest : public ::testing::Test {
protected:
  void SetUp() override {
    GUITest::App();
    Language().LoadFromText({});
  }

  // A painter of distinct colours, one-pixel columns (so block columns are easy to find)
  // and a font drawn without antialiasing, so text pixels carry the exact colour.
  TTaskbarPainter MakePainter(bool Vertical, bool Transparent) {
    TTaskbarPainter P(Vertical, &FSettings);
    P.RecvColor = RECV;
    P.SendColor = SEND;
    P.BackColor = BACK;
    P.Transparent = Transparent;
    P.TickWidth = 3;
    QFont F;
    F.setPixelSize(14);
    F.setStyleStrategy(QFont::NoAntialias);
    P.Font = F;
    return P;
  }

  static QImage Render(const TTaskbarPainter& P, const QSize& Size) {
    QImage Image(Size, QImage::Format_ARGB32);
    Image.fill(Qt::transparent);
    P.Paint(Image);
    return Image;
  }

  static int CountColor(const QImage& Image, const QRect& Area, const QColor& Color) {
    int N = 0;
    for (int Y = Area.top(); Y <= Area.bottom(); ++Y)
      for (int X = Area.left(); X <= Area.right(); ++X)
        if (Image.pixelColor(X, Y) == Color) ++N;
    return N;
  }

  TSettings FSettings;
};

TEST_F(TaskbarPainterTest, TextsAlwaysShownEvenForZeroRates) {
  TTaskbarPainter P = MakePainter(false, true);
  EXPECT_EQ(P.UploadText(), QStringLiteral("\u25B2") + FSettings.FormatRate(0, -1));
  EXPECT_EQ(P.DownloadText(), QStringLiteral("\u25BC") + FSettings.FormatRate(0, -1));
  EXPECT_FALSE(FSettings.FormatRate(0, -1).isEmpty());

  // Five-second means of the newest samples.
  for (int I = 0; I < 5; ++I) P.Step(2048, 5 * 1048576ULL);
  EXPECT_EQ(P.UploadText(), QStringLiteral("\u25B2") + FSettings.FormatRate(2048, -1));
  EXPECT_EQ(P.DownloadText(), QStringLiteral("\u25BC") + FSettings.FormatRate(5 * 1048576ULL, -1));

  // On the picture: upload text in the upload colour in the upper half of the text column,
  // download text in the download colour in the lower half.
  const QSize Size(200, 40);
  const QImage Image = Render(P, Size);
  const TTaskbarLayout L = P.Layout(Size);
  EXPECT_GT(CountColor(Image, L.UploadText, SEND), 10);
  EXPECT_EQ(CountColor(Image, L.UploadText, RECV), 0);
  EXPECT_GT(CountColor(Image, L.DownloadText, RECV), 10);
  EXPECT_EQ(CountColor(Image, L.DownloadText, SEND), 0);
  EXPECT_EQ(L.UploadText.width() % 20, 0);
}

TEST_F(TaskbarPainterTest, FramedOrTransparentBackground) {
  const QSize Size(200, 40);
  const QImage Framed = Render(MakePainter(false, false), Size);
  EXPECT_EQ(Framed.pixelColor(0, 0), SILVER);
  EXPECT_EQ(Framed.pixelColor(199, 39), SILVER);
  EXPECT_EQ(Framed.pixelColor(1, 1), BACK);
  EXPECT_EQ(Framed.pixelColor(198, 20), BACK);

  const QImage Clear = Render(MakePainter(false, true), Size);
  EXPECT_EQ(qAlpha(Clear.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(Clear.pixel(198, 20)), 0);
  EXPECT_EQ(CountColor(Clear, Clear.rect(), BACK), 0);
}

// Colour of block K of the column whose right edge (exclusive) is Right.
QColor BlockColor(const QImage& Image, const QRect& Graph, int Right, int K) {
  const QRect B = TTaskbarPainter::BlockRect(Right - 3, Right, Graph, K);
  return Image.pixelColor(B.center().x(), B.bottom());
}

TEST_F(TaskbarPainterTest, ColumnHeightsFollowKnownRates) {
  TTaskbarPainter P = MakePainter(false, false);
  // Newest second: 4096 down, 1024 up; the second before: 2048 down, nothing up.
  P.Step(0, 2048);
  P.Step(1024, 4096);
  const QSize Size(200, 40);
  const QImage Image = Render(P, Size);
  const QRect G = P.Layout(Size).Graph;
  ASSERT_TRUE(G.isValid());
  ASSERT_EQ(G.height(), 36);                      // 40 less 2 pixels on each side
  const int Levels = G.height() / 4;              // 9
  EXPECT_EQ(P.ScaleTop(), 4096u);
  EXPECT_EQ(P.Blocks(4096, G), Levels);
  EXPECT_EQ(P.Blocks(1024, G), 3);                // Ceil(9 × 1024 / 4096)
  EXPECT_EQ(P.Blocks(2048, G), 5);                // Ceil(4.5)

  const int Newest = G.right() + 1;
  for (int K = 0; K < 3; ++K) EXPECT_EQ(BlockColor(Image, G, Newest, K), SEND) << K;
  for (int K = 3; K < Levels; ++K) EXPECT_EQ(BlockColor(Image, G, Newest, K), RECV) << K;
  // The gap row between two blocks stays background.
  const QRect B0 = TTaskbarPainter::BlockRect(Newest - 3, Newest, G, 0);
  EXPECT_EQ(B0.height(), 2);
  EXPECT_EQ(Image.pixelColor(B0.center().x(), B0.top() - 1), BACK);

  const int Second = Newest - 3;
  for (int K = 0; K < 5; ++K) EXPECT_EQ(BlockColor(Image, G, Second, K), RECV) << K;
  EXPECT_EQ(BlockColor(Image, G, Second, 5), BACK);
  // Older seconds are empty.
  EXPECT_EQ(BlockColor(Image, G, Second - 3, 0), BACK);
}

TEST_F(TaskbarPainterTest, SmallRatesScaledAgainstOneKilobyte) {
  TTaskbarPainter P = MakePainter(false, false);
  P.Step(100, 512);
  const QSize Size(200, 40);
  const QImage Image = Render(P, Size);
  const QRect G = P.Layout(Size).Graph;
  EXPECT_EQ(P.ScaleTop(), 1024u);
  EXPECT_EQ(P.Blocks(512, G), 5);
  EXPECT_EQ(P.Blocks(100, G), 1);
  EXPECT_EQ(BlockColor(Image, G, G.right() + 1, 4), RECV);
  EXPECT_EQ(BlockColor(Image, G, G.right() + 1, 5), BACK);
}

TEST_F(TaskbarPainterTest, GraphOnlyWhereThereIsRoom) {
  TTaskbarPainter P = MakePainter(false, false);
  TFlowInfo Busy = TFlowInfo::CreateSmall();
  for (std::size_t I = 0; I < Busy.Size(); ++I) Busy.SetItem(I, 1 << 20);
  P.Load(Busy, Busy);
  const int TextColumn = P.Layout(QSize(400, 40)).UploadText.width();
  // A graph of 40 pixels or less is left out; 41 pixels get one.
  EXPECT_FALSE(P.Layout(QSize(TextColumn + 4 + 40, 40)).Graph.isValid());
  EXPECT_TRUE(P.Layout(QSize(TextColumn + 4 + 41, 40)).Graph.isValid());

  // Vertical: text column at the top, the graph below it when higher than 20 pixels.
  TTaskbarPainter V = MakePainter(true, false);
  const TTaskbarLayout L = V.Layout(QSize(50, 120));
  EXPECT_EQ(L.UploadText.top(), 2);
  EXPECT_EQ(L.DownloadText.top(), L.UploadText.bottom() + 1);
  EXPECT_EQ((L.UploadText.height() + L.DownloadText.height()) % 20, 0);
  ASSERT_TRUE(L.Graph.isValid());
  EXPECT_EQ(L.Graph.top(), L.DownloadText.bottom() + 1);
  EXPECT_EQ(L.Graph.bottom(), 117);
  EXPECT_FALSE(V.Layout(QSize(50, L.Graph.top() + 20 + 2)).Graph.isValid());

  // Columns stop at the graph's left edge: the oldest drawn column is clipped there.
  const QSize Size(TextColumn + 4 + 50, 40);
  const QImage Image = Render(P, Size);
  const QRect G = P.Layout(Size).Graph;
  EXPECT_EQ(Image.pixelColor(G.left(), G.bottom() - 1), SEND);
  EXPECT_NE(Image.pixelColor(G.left() - 1, G.bottom() - 1), SEND);
}

TEST(TaskbarFontTest, RoundTripOfStyleBits) {
  GUITest::App();
  for (int Style = 0; Style < 16; ++Style) {
    const TTaskbarFont F{QStringLiteral("DejaVu Sans"), 11, Style};
    const TTaskbarFont Back = TTaskbarFont::FromFont(F.ToFont());
    EXPECT_EQ(Back.Style, Style);
    EXPECT_EQ(Back.Size, 11);
  }
}

// --- Placement ------------------------------------------------------------------------

// A 1920 × 1080 screen with a 40-pixel panel at one edge: a 60-pixel task area start, the
// notification area 240 pixels from the far end, 2 pixels in from the panel's outer edge.
enum TEdge { edBottom, edTop, edLeft, edRight };

TPanelGeometry PanelAt(TEdge Edge) {
  TPanelGeometry G;
  switch (Edge) {
  case edBottom:
  case edTop: {
    const int Y = Edge == edBottom ? 1040 : 0;
    G.Panel = QRect(0, Y, 1920, 40);
    G.Tasks = QRect(60, Y, 1600, 40);
    G.Tray = QRect(1700, Y + 2, 220, 36);
    break;
  }
  case edLeft:
  case edRight: {
    const int X = Edge == edLeft ? 0 : 1860;
    G.Panel = QRect(X, 0, 60, 1080);
    G.Tasks = QRect(X, 40, 60, 900);
    G.Tray = QRect(X + 2, 950, 56, 130);
    break;
  }
  }
  return G;
}

class FakeHost : public TTaskbarHost {
public:
  std::optional<TPanelGeometry> Geometry;
  QRect Fallback = QRect(0, 0, 1920, 1040);
  std::vector<QSize> TaskAreaSizes;

  std::optional<TPanelGeometry> Panel() const override { return Geometry; }
  QRect FallbackArea() const override { return Fallback; }
  void SetTaskAreaSize(const QSize& Size) override { TaskAreaSizes.push_back(Size); }
};

TEST(TaskbarPlacementTest, MakingRoomAndPlacingAtEachEdge) {
  struct TCase {
    TEdge Edge;
    QRect Window;   // screen coordinates
    QRect Room;     // the panel's coordinates
    QSize TaskArea;
  };
  const TCase Cases[] = {
      // Horizontal: 120 pixels left of the notification area, 2 pixels off the panel's
      // edges beyond the notification area's own offset (d = 2).
      {edBottom, QRect(1580, 1044, 120, 30), QRect(1580, 2, 120, 36), QSize(1520, 40)},
      {edTop, QRect(1580, 4, 120, 30), QRect(1580, 2, 120, 36), QSize(1520, 40)},
      // Vertical: 60 pixels above the notification area.
      {edLeft, QRect(4, 890, 50, 60), QRect(2, 890, 56, 60), QSize(60, 850)},
      {edRight, QRect(1864, 890, 50, 60), QRect(2, 890, 56, 60), QSize(60, 850)},
  };
  for (const TCase& C : Cases) {
    const TPanelGeometry G = PanelAt(C.Edge);
    const int S = G.Vertical() ? 60 : 120;
    const TTaskbarRoom R = TTaskbarPlacement::MakeRoom(G, S);
    EXPECT_EQ(R.Room, C.Room) << C.Edge;
    EXPECT_EQ(R.TaskArea, C.TaskArea) << C.Edge;
    EXPECT_EQ(TTaskbarPlacement::PlaceOnScreen(G, QSize(120, 60)), C.Window) << C.Edge;
    // Removing the window: no room, the task area reaches the notification area again.
    const TTaskbarRoom Full = TTaskbarPlacement::MakeRoom(G, 0);
    EXPECT_EQ(G.Vertical() ? Full.TaskArea.height() : Full.TaskArea.width(),
              G.Vertical() ? 950 - 40 : 1700 - 60) << C.Edge;
  }
}

TEST(TaskbarPlacementTest, PanelFoundFromScreenLessAvailableArea) {
  const QRect Screen(0, 0, 1920, 1080);
  struct TCase {
    QRect Available;
    std::optional<QRect> Panel;
  };
  const TCase Cases[] = {
      {QRect(0, 0, 1920, 1040), QRect(0, 1040, 1920, 40)}, // bottom
      {QRect(0, 32, 1920, 1048), QRect(0, 0, 1920, 32)},   // top
      {QRect(48, 0, 1872, 1080), QRect(0, 0, 48, 1080)},   // left
      {QRect(0, 0, 1880, 1080), QRect(1880, 0, 40, 1080)}, // right
      // Two panels: the larger strip wins.
      {QRect(0, 24, 1920, 1016), QRect(0, 1040, 1920, 40)},
      {Screen, std::nullopt},
      {QRect(), std::nullopt},
      {QRect(100, 100, 3000, 200), std::nullopt}, // not inside the screen
  };
  for (const TCase& C : Cases) EXPECT_EQ(TTaskbarPlacement::FindPanel(Screen, C.Available), C.Panel) << C.Available.y();

  // A panel of unknown parts: the display goes at its far end.
  const TPanelGeometry Bottom = TTaskbarPlacement::WholePanel(QRect(0, 1040, 1920, 40));
  EXPECT_EQ(TTaskbarPlacement::PlaceOnScreen(Bottom, QSize(120, 60)), QRect(1800, 1042, 120, 36));
  const TPanelGeometry Right = TTaskbarPlacement::WholePanel(QRect(1880, 0, 40, 1080));
  EXPECT_EQ(TTaskbarPlacement::PlaceOnScreen(Right, QSize(120, 60)), QRect(1882, 1020, 36, 60));
  EXPECT_EQ(TTaskbarPlacement::CornerPlace(QRect(0, 0, 1920, 1040), QSize(120, 40)), QRect(1800, 1000, 120, 40));
}

class TaskbarElementTest : public ::testing::Test {
protected:
  void SetUp() override {
    GUITest::App();
    QCoreApplication::setOrganizationName(QStringLiteral("Marovane"));
    ASSERT_TRUE(FDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FDir.path());
    QSettings().clear();
    Language().LoadFromText({});
  }
  QTemporaryDir FDir;
  FakeHost FHost;
};

TEST_F(TaskbarElementTest, WindowFollowsThePanelAroundTheScreen) {
  FHost.Geometry = PanelAt(edBottom);
  TTaskbarElement Element(FHost);
  ASSERT_NE(Element.Form(), nullptr);
  EXPECT_FALSE(Element.Vertical());
  EXPECT_EQ(Element.Form()->geometry(), QRect(1580, 1044, 120, 30));
  ASSERT_FALSE(FHost.TaskAreaSizes.empty());
  EXPECT_EQ(FHost.TaskAreaSizes.back(), QSize(1520, 40));
  EXPECT_TRUE(Element.Form()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(Element.Form()->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(Element.Form()->windowFlags() & Qt::WindowType_Mask, Qt::Tool); // out of the task list

  // Same orientation: the same window, placed again.
  TfmTaskbar* First = Element.Form();
  FHost.Geometry = PanelAt(edTop);
  emit FHost.Changed();
  EXPECT_EQ(Element.Form(), First);
  EXPECT_EQ(Element.Form()->geometry(), QRect(1580, 4, 120, 30));

  // To the side: a new, vertical window; the old task area got its full size back first.
  FHost.TaskAreaSizes.clear();
  FHost.Geometry = PanelAt(edRight);
  emit FHost.Changed();
  ASSERT_NE(Element.Form(), nullptr);
  EXPECT_TRUE(Element.Vertical());
  EXPECT_TRUE(Element.Form()->Vertical());
  EXPECT_EQ(Element.Form()->geometry(), QRect(1864, 890, 50, 60));
  ASSERT_EQ(FHost.TaskAreaSizes.size(), 2u);
  EXPECT_EQ(FHost.TaskAreaSizes[0], QSize(0, 0));
  EXPECT_EQ(FHost.TaskAreaSizes[1], QSize(60, 850));

  FHost.Geometry = PanelAt(edLeft);
  emit FHost.Changed();
  EXPECT_EQ(Element.Form()->geometry(), QRect(4, 890, 50, 60));

  // The panel went away: bottom-right corner of the screen, horizontal again.
  FHost.Geometry.reset();
  emit FHost.Changed();
  EXPECT_FALSE(Element.Vertical());
  const QRect G = Element.Form()->geometry();
  EXPECT_EQ(G.right(), 1919);
  EXPECT_EQ(G.bottom(), 1039);
  EXPECT_EQ(G.width(), 120);
}

TEST_F(TaskbarElementTest, RatesReachTheWindowAndSettingsAreStored) {
  FHost.Geometry = PanelAt(edBottom);
  {
    TTaskbarElement Element(FHost);
    TFlowInfo R = TFlowInfo::CreateLarge(), S = TFlowInfo::CreateLarge();
    for (std::size_t I = 0; I < 5; ++I) {
      R.SetItem(I, 3000);
      S.SetItem(I, 1500);
    }
    Element.Load(R, S);
    EXPECT_EQ(Element.Form()->Chart().RecvFlow().GetRate(), 3000u);
    Element.Step(5 * 1500, 5 * 3000);
    EXPECT_EQ(Element.Form()->Chart().SendFlow().Item(0), 7500u);

    EXPECT_TRUE(Element.GetTransparent());
    Element.SetTransparent(false);
    EXPECT_FALSE(Element.Form()->Chart().Transparent);
    Element.SetFont(TTaskbarFont{QStringLiteral("DejaVu Serif"), 13, 1 | 2});
    EXPECT_EQ(Element.Form()->Chart().Font.pointSize(), 13);
    EXPECT_TRUE(Element.Form()->Chart().Font.bold());

    // The window as shown: no pixel fully clear, so the mouse reaches all of it.
    Element.SetTransparent(true);
    const QImage Shown = Element.Form()->Render();
    int Clear = 0;
    for (int Y = 0; Y < Shown.height(); ++Y)
      for (int X = 0; X < Shown.width(); ++X) Clear += qAlpha(Shown.pixel(X, Y)) == 0;
    EXPECT_EQ(Clear, 0);
    Element.SetTransparent(false);
  }
  // Removing the window gave the task area back.
  EXPECT_EQ(FHost.TaskAreaSizes.back(), QSize(0, 0));

  QSettings Store;
  EXPECT_FALSE(Store.value(QStringLiteral("Deskband/Transparent")).toBool());
  EXPECT_EQ(Store.value(QStringLiteral("Deskband/FontSize")).toInt(), 13);
  EXPECT_EQ(Store.value(QStringLiteral("Deskband/FontStyle")).toInt(), 3);

  TTaskbarElement Again(FHost);
  EXPECT_FALSE(Again.GetTransparent());
  EXPECT_EQ(Again.GetFont().Size, 13);
  EXPECT_EQ(Again.GetFont().Style, 3);
}

TEST_F(TaskbarElementTest, UserWidthIsKeptAfterResizing) {
  FHost.Geometry = PanelAt(edBottom);
  TTaskbarElement Element(FHost);
  // The user dragged the left edge 80 pixels further left.
  Element.Form()->setGeometry(QRect(1500, 1044, 200, 30));
  emit Element.Form()->ResizeEnd();
  EXPECT_EQ(Element.Form()->geometry(), QRect(1500, 1044, 200, 30));
  EXPECT_EQ(QSettings().value(QStringLiteral("Deskband/Width")).toInt(), 200);
  EXPECT_EQ(FHost.TaskAreaSizes.back(), QSize(1440, 40));
}

}  // namespace
