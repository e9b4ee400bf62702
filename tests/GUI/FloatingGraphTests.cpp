// The floating graph: rate texts blank at 1 KB/s, the rate view and application list
// painted on a QImage, the slider's arithmetic, where the window opens, and the window
// itself with a fake system-wide hotkey: Tab, the views' rates, opacity, stored settings,
// the hotkey's toggle and its error path.

#include "GUI/Charts/Histogram.h"
#include "GUI/FloatingGraph/FloatingGraph.h"
#include "GUI/FloatingGraph/FloatingGraphPainters.h"
#include "GUI/FloatingGraph/HotkeyDialog.h"
#include "GUI/Lang/Language.h"
#include "GUI/Types/UITypes.h"
#include "GUITestApp.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace GUI;
using Common::TFlowInfo;

namespace {

// Each test paints with pure red for download, pure blue for upload and green for the background,
// so that exact-colour pixel counts can tell the two rates and the background apart from each
// other and from the white fill.
class FloatingPaintTest : public ::testing::Test {
protected:
  void SetUp() override {
    GUITest::App();
    Language().LoadFromText({});
    FSettings.RecvColor = QColor(255, 0, 0);
    FSettings.SendColor = QColor(0, 0, 255);
    FSettings.BackColor = QColor(0, 128, 0);
  }
  // Counts pixels exactly equal to Color inside Area. QRect::bottom() and right() are the last row
  // and column, so the inclusive loops visit exactly width × height pixels.
  static int Count(const QImage& Image, const QRect& Area, const QColor& Color) {
    int N = 0;
    for (int Y = Area.top(); Y <= Area.bottom(); ++Y)
      for (int X = Area.left(); X <= Area.right(); ++X) N += Image.pixelColor(X, Y) == Color;
    return N;
  }
  // Paints the rate view on a 300×30 image filled white. The 14-pixel font has antialiasing off,
  // so text pixels keep the exact setting colour instead of blended shades, and Count can match
  // them exactly.
  QImage RateView(std::uint64_t Recv, std::uint64_t Send) {
    QImage Image(QSize(300, 30), QImage::Format_RGB32);
    Image.fill(Qt::white);
    QPainter Canvas(&Image);
    QFont F;
    F.setPixelSize(14);
    F.setStyleStrategy(QFont::NoAntialias);
    Canvas.setFont(F);
    TCurRateViewPainter::Paint(Canvas, Image.size(), Recv, Send, FSettings, QPalette());
    return Image;
  }
  TSettings FSettings;
};

TEST_F(FloatingPaintTest, RatesOfOneKilobyteOrLessAreBlank) {
  // 1024 is the limit itself and still gives an empty text. 1025 is shown with the up arrow for
  // download or the down arrow for upload in front of the formatted rate.
  EXPECT_TRUE(FloatingRateText(true, 1024, FSettings).isEmpty());
  EXPECT_TRUE(FloatingRateText(false, 0, FSettings).isEmpty());
  EXPECT_EQ(FloatingRateText(true, 1025, FSettings), QStringLiteral("\u25B2") + FSettings.FormatRate(1025, -1));
  EXPECT_EQ(FloatingRateText(false, 1025, FSettings), QStringLiteral("\u25BC") + FSettings.FormatRate(1025, -1));

  const QSize Size(300, 30);
  const QImage Blank = RateView(1024, 1024);
  // With both rates at 1024, the insides of the halves, 3 pixels in from every edge, hold no text
  // colour, and the middle pixel stays the background colour.
  EXPECT_EQ(Count(Blank, TCurRateViewPainter::DownloadRect(Size).adjusted(3, 3, -3, -3), FSettings.RecvColor), 0);
  EXPECT_EQ(Count(Blank, TCurRateViewPainter::UploadRect(Size).adjusted(3, 3, -3, -3), FSettings.SendColor), 0);
  EXPECT_EQ(Blank.pixelColor(150, 15), FSettings.BackColor);

  // Download in the left half in its colour, upload in the right half in its own.
  const QImage Shown = RateView(1025, 5000);
  // More than 10 pixels means text was drawn in that half. A count of zero for the other colour
  // means each rate stays in its own half.
  EXPECT_GT(Count(Shown, TCurRateViewPainter::DownloadRect(Size), FSettings.RecvColor), 10);
  EXPECT_EQ(Count(Shown, TCurRateViewPainter::DownloadRect(Size), FSettings.SendColor), 0);
  EXPECT_GT(Count(Shown, TCurRateViewPainter::UploadRect(Size), FSettings.SendColor), 10);
  EXPECT_EQ(Count(Shown, TCurRateViewPainter::UploadRect(Size), FSettings.RecvColor), 0);
}

TEST_F(FloatingPaintTest, ApplicationListShowsOnlyTheRowsThatFit) {
  const QSize Icon(16, 16);
  // m = Round(0.35 × 16) = 6, rows every Round(1.35 × 16) = 22 pixels.
  const auto Rows = TProcessViewPainter::Rows(QSize(400, 100), Icon, 10);
  // With 10 items the 100-pixel height limits the rows. The tops are 6 + 22·k, and a fifth row at
  // 94 would end at 94 + 16 = 110, past 100.
  ASSERT_EQ(Rows.size(), 4u); // tops 6, 28, 50, 72; the next (94) would end at 110
  EXPECT_EQ(Rows[0].Icon, QRect(6, 6, 16, 16));
  EXPECT_EQ(Rows[1].Icon.top(), 28);
  EXPECT_EQ(Rows[0].Name, QRect(28, 6, 200, 16));
  EXPECT_EQ(Rows[0].Download.left(), 238);
  EXPECT_EQ(Rows[0].Upload.right(), 389);
  // Two items give at most two rows. A height of 21 gives none, because the first row already ends
  // at 6 + 16 = 22.
  EXPECT_EQ(TProcessViewPainter::Rows(QSize(400, 100), Icon, 2).size(), 2u);
  EXPECT_EQ(TProcessViewPainter::Rows(QSize(400, 21), Icon, 2).size(), 0u);

  QImage Image(QSize(400, 100), QImage::Format_RGB32);
  QPalette Palette;
  Palette.setColor(QPalette::Button, QColor(10, 20, 30));
  Palette.setColor(QPalette::WindowText, QColor(250, 250, 0));
  {
    QPainter Canvas(&Image);
    // An empty list fills the Button colour and writes the no-connections text in the WindowText
    // colour. Pixel (5,5) lies just above and left of the first icon at (6,6), so it shows the
    // background.
    TProcessViewPainter::Paint(Canvas, Image.size(), {}, Icon, FSettings, Palette);
  }
  EXPECT_GT(Count(Image, QRect(100, 30, 200, 40), QColor(250, 250, 0)), 0); // "No active connections"
  EXPECT_EQ(Image.pixelColor(5, 5), QColor(10, 20, 30));

  // Six items but only four rows fit. The receive rate of 1024 is blanked, so the Download rect
  // gets no text pixels while the 4096 upload does. The strip from y 94 down holds nothing.
  std::vector<TProcessViewRow> Items(6);
  for (std::size_t I = 0; I < Items.size(); ++I) {
    Items[I].Name = QStringLiteral("program%1").arg(I);
    Items[I].RecvRate = 1024; // blank
    Items[I].SendRate = 4096;
  }
  {
    QPainter Canvas(&Image);
    TProcessViewPainter::Paint(Canvas, Image.size(), Items, Icon, FSettings, Palette);
  }
  EXPECT_EQ(Count(Image, Rows[0].Download, QColor(250, 250, 0)), 0);
  EXPECT_GT(Count(Image, Rows[0].Upload, QColor(250, 250, 0)), 0);
  EXPECT_GT(Count(Image, Rows[3].Name, QColor(250, 250, 0)), 0);
  EXPECT_EQ(Count(Image, QRect(0, 94, 400, 6), QColor(250, 250, 0)), 0); // no fifth row
}

TEST(FloatingMathTest, SliderValueAndFill) {
  const TSliderMath M; // 50 .. 255
  const QSize Client(50, 30);
  const QRect Bar = TSliderMath::Bar(Client); // 1 + 5 in from the left and top
  EXPECT_EQ(Bar, QRect(6, 6, 39, 19));
  // 39 × 50 / 255 = 7.65, rounded to 8. The full 255 fills the whole 39-pixel bar.
  EXPECT_EQ(M.FilledWidth(Client, 50), 8);   // Round(39 × 50 / 255)
  EXPECT_EQ(M.FilledWidth(Client, 255), 39);
  // Positions left of the bar give the minimum, 50, and positions right of it give 255. Bar.left()
  // + 20 maps to 50 + round(205 / 39 × 20) = 50 + 105 = 155, where 205 is the range 255 − 50.
  EXPECT_EQ(M.PosAt(Client, 0), 50);
  EXPECT_EQ(M.PosAt(Client, 49), 255);
  EXPECT_EQ(M.PosAt(Client, Bar.left()), 50);
  EXPECT_EQ(M.PosAt(Client, Bar.left() + 20), 50 + static_cast<int>(std::lround(205.0 / 39 * 20)));
}

TEST(FloatingMathTest, OpensCentredUnlessStoredOnAScreen) {
  const QRect WorkArea(0, 0, 1920, 1040);
  const std::vector<QRect> Screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  TGraphSettings S;
  // With no stored position, the 500×200 window is centred in the work area: (1920 − 500) / 2 =
  // 710 and (1040 − 200) / 2 = 420.
  EXPECT_EQ(FloatingGraphRect(S, WorkArea, Screens), QRect(710, 420, 500, 200));
  S.Position = QPoint(2000, 100); // on the second screen
  // A stored position is kept when the window's centre falls on a screen. Here the centre is
  // (2250, 200), which lies on the second screen, spanning x 1920 to 3200.
  EXPECT_EQ(FloatingGraphRect(S, WorkArea, Screens), QRect(2000, 100, 500, 200));
  S.Position = QPoint(3000, 100); // centre at 3250: that monitor was removed
  EXPECT_EQ(FloatingGraphRect(S, WorkArea, Screens), QRect(710, 420, 500, 200));
  S.Position = QPoint(-200, 500); // partly off, centre still on the first screen
  EXPECT_EQ(FloatingGraphRect(S, WorkArea, Screens), QRect(-200, 500, 500, 200));
}

// A system-wide key that fails like the desktop would when told to.
class FakeHotkey : public TGlobalHotkey {
public:
  // Register unregisters first, so a failed registration leaves Key at 0. A key of 0 only clears,
  // without an error even when Failure is set.
  std::string Failure; // not empty: registering fails with this reason
  int Key = 0;
  void Register(int K) override {
    Unregister();
    if (K == 0) return;
    if (!Failure.empty()) throw EHotkeyError(Failure);
    Key = K;
  }
  void Unregister() override { Key = 0; }
  int Registered() const override { return Key; }
  // Emits Activated as the desktop would when the registered key is pressed.
  void Press() { emit Activated(); }
};

class FloatingGraphTest : public ::testing::Test {
protected:
  void SetUp() override {
    GUITest::App();
    QCoreApplication::setOrganizationName(QStringLiteral("Marovane"));
    ASSERT_TRUE(FDir.isValid());
    // Settings are redirected into the temporary directory and cleared, so every test starts from
    // defaults and can read back what the window saved through a plain QSettings().
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FDir.path());
    QSettings().clear();
    Language().LoadFromText({});
  }
  // The window takes ownership of the hotkey. FHotkey is a raw pointer to it and stays valid only
  // while that window lives. Errors the window reports are collected in FErrors.
  std::unique_ptr<TfmFloatingGraph> Make(std::string Failure = {}) {
    auto Hotkey = std::make_unique<FakeHotkey>();
    Hotkey->Failure = std::move(Failure);
    FHotkey = Hotkey.get();
    return std::make_unique<TfmFloatingGraph>(std::move(Hotkey), [this](const QString& T) { FErrors << T; });
  }
  QTemporaryDir FDir;
  FakeHotkey* FHotkey = nullptr;
  QStringList FErrors;
};

TEST_F(FloatingGraphTest, FirstOpenCentredAndTabTogglesViewsAndRates) {
  auto W = Make();
  const QRect Work = QGuiApplication::primaryScreen()->availableGeometry();
  // On first open the 500×200 window is centred in the primary screen's available area, by the
  // same arithmetic as OpensCentredUnlessStoredOnAScreen.
  EXPECT_EQ(W->geometry(), QRect(Work.left() + Work.width() / 2 - 250, Work.top() + Work.height() / 2 - 100, 500, 200));
  EXPECT_TRUE(W->windowFlags().testFlag(Qt::Tool));
  W->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
  EXPECT_TRUE(W->Histogram()->isVisible());
  EXPECT_FALSE(W->ProcessView()->isVisible());

  TFlowInfo R = TFlowInfo::CreateLarge(), S = TFlowInfo::CreateLarge();
  for (std::size_t I = 0; I < 5; ++I) {
    R.SetItem(I, 8000);
    S.SetItem(I, 3000);
  }
  // Five samples of 8000 received and 3000 sent give rates of 8000 and 3000.
  W->Load(R, S);
  EXPECT_EQ(W->RateView()->RecvRate(), 8000u);
  EXPECT_EQ(W->RateView()->SendRate(), 3000u);
  W->Step(5 * 3000, 5 * 8000 + 5);
  // One new received sample of 40005 replaces the oldest of the five: (40005 + 4 × 8000) / 5 =
  // 14401. This shows the second argument of Step is the received amount.
  EXPECT_EQ(W->RateView()->RecvRate(), (5 * 8000 + 5 + 4 * 8000) / 5u);

  // No list attached: the application view sums nothing.
  QTest::keyClick(W.get(), Qt::Key_Tab);
  // Tab switches to the application view, and the mode is written to the settings at once, not
  // only on close.
  EXPECT_TRUE(W->acProcessMode->isChecked());
  EXPECT_FALSE(W->Histogram()->isVisible());
  EXPECT_TRUE(W->ProcessView()->isVisible());
  EXPECT_EQ(W->RateView()->RecvRate(), 0u);
  EXPECT_EQ(QSettings().value(QStringLiteral("Graph/ProcessMode")).toBool(), true);

  QTest::keyClick(W.get(), Qt::Key_Tab);
  EXPECT_FALSE(W->acProcessMode->isChecked());
  EXPECT_TRUE(W->Histogram()->isVisible());
  // Back on the graph, the rate comes from the histogram's samples again and is no longer zero.
  EXPECT_GT(W->RateView()->RecvRate(), 0u);
}

TEST_F(FloatingGraphTest, SliderSetsOpacityAndSavesOnRelease) {
  auto W = Make();
  W->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
  TSimpleSlider* Slider = W->Transparency();
  EXPECT_EQ(Slider->Pos(), 255);
  EXPECT_DOUBLE_EQ(W->windowOpacity(), 1.0);
  // Dragged out to the left: the minimum, almost transparent.
  QTest::mousePress(Slider, Qt::LeftButton, {}, QPoint(20, 10));
  QTest::mouseMove(Slider, QPoint(0, 10));
  EXPECT_EQ(Slider->Pos(), 50);
  EXPECT_NEAR(W->windowOpacity(), 50 / 255.0, 0.01);
  EXPECT_FALSE(QSettings().contains(QStringLiteral("Graph/Transparency")));
  QTest::mouseRelease(Slider, Qt::LeftButton, {}, QPoint(0, 10));
  EXPECT_EQ(QSettings().value(QStringLiteral("Graph/Transparency")).toInt(), 50);

  // The next window starts where this one was left.
  W->acStayOnTop->trigger();
  EXPECT_TRUE(W->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(W->isVisible());
  // Destroying the window and making a new one shows that transparency, stay-on-top and auto-open
  // all come back from the stored settings.
  W->acAutoOpen->trigger();
  W.reset();
  auto Again = Make();
  EXPECT_EQ(Again->Transparency()->Pos(), 50);
  EXPECT_NEAR(Again->windowOpacity(), 50 / 255.0, 0.01);
  EXPECT_TRUE(Again->acStayOnTop->isChecked());
  EXPECT_TRUE(Again->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(Again->GetAutoOpen());
}

TEST_F(FloatingGraphTest, HotkeyTogglesTheWindow) {
  auto W = Make();
  // ChangeHotkey registers the key with the fake and stores it. Each Press then flips the window
  // between shown and hidden.
  W->ChangeHotkey(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_G).toCombined());
  EXPECT_EQ(FHotkey->Registered(), W->Hotkey());
  EXPECT_EQ(QSettings().value(QStringLiteral("Graph/Hotkey")).toInt(), W->Hotkey());
  EXPECT_FALSE(W->isVisible());
  FHotkey->Press();
  EXPECT_TRUE(W->isVisible());
  FHotkey->Press();
  EXPECT_FALSE(W->isVisible());
  // No key: nothing registered, 0 stored.
  W->ChangeHotkey(0);
  EXPECT_EQ(FHotkey->Registered(), 0);
  EXPECT_EQ(QSettings().value(QStringLiteral("Graph/Hotkey")).toInt(), 0);
  EXPECT_TRUE(FErrors.isEmpty());
}

TEST_F(FloatingGraphTest, HotkeyHeldElsewhereReportsTheSystemsReason) {
  const int Key = QKeyCombination(Qt::ControlModifier, Qt::Key_F9).toCombined();
  {
    TGraphSettings S;
    S.Hotkey = Key;
    S.Transparency = 120;
    // The settings are saved before the window exists, so its constructor tries to register
    // Ctrl+F9 with a fake that fails.
    ASSERT_TRUE(S.Save());
  }
  auto W = Make("the key is already grabbed by another program (BadAccess)");
  // A single error is reported during construction, carrying the system's reason and the key's
  // text.
  ASSERT_EQ(FErrors.size(), 1);
  EXPECT_TRUE(FErrors[0].contains(QStringLiteral("BadAccess"))) << FErrors[0].toStdString();
  EXPECT_TRUE(FErrors[0].contains(QStringLiteral("F9"))) << FErrors[0].toStdString();
  // The rest of the window is set up all the same.
  EXPECT_NEAR(W->windowOpacity(), 120 / 255.0, 0.01);
  // A new key that fails stays in memory and is written with the next save.
  const int Other = QKeyCombination(Qt::AltModifier, Qt::Key_K).toCombined();
  // A second failure adds a second error. The new key is still kept in memory and written to the
  // settings, although the fake holds no registration.
  W->ChangeHotkey(Other);
  EXPECT_EQ(FErrors.size(), 2);
  EXPECT_EQ(W->Hotkey(), Other);
  EXPECT_EQ(FHotkey->Registered(), 0);
  EXPECT_EQ(QSettings().value(QStringLiteral("Graph/Hotkey")).toInt(), Other);
}

TEST(HotkeyDialogTest, KeyInAndOut) {
  GUITest::App();
  TfmGlobalHotkey Dialog;
  // The dialog starts with no key, and a key set in it, including 0, reads back unchanged.
  EXPECT_EQ(Dialog.Hotkey(), 0);
  const int Key = QKeyCombination(Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_H).toCombined();
  Dialog.SetHotkey(Key);
  EXPECT_EQ(Dialog.Hotkey(), Key);
  Dialog.SetHotkey(0);
  EXPECT_EQ(Dialog.Hotkey(), 0);
}

}  // namespace
