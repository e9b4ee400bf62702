// Chart widgets: dragging the history chart scrolls it within its limits; the state
// switch selects by click, follows its action, rejects invalid indexes and has its
// captions translated with its form.

#include "GUI/Charts/Histogram.h"
#include "GUI/Charts/StateSwitch.h"
#include "GUI/DataModule/DataModule.h"
#include "GUI/Lang/Language.h"
#include "GUITestApp.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QSignalSpy>

using namespace GUI;

namespace {

class ChartWidgetTest : public ::testing::Test {
protected:
  void SetUp() override {
    GUITest::App();
    Language().LoadFromText({});
  }

  // Sends a mouse event straight to the widget. A release reports no buttons held, while a move
  // keeps the given button in the held set but not as the changing button, which is how a drag
  // looks to the widget.
  static void Mouse(QWidget& W, QEvent::Type Type, QPoint At, Qt::MouseButton Button = Qt::LeftButton) {
    const Qt::MouseButtons Buttons = Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Button);
    QMouseEvent Event(Type, QPointF(At), W.mapToGlobal(QPointF(At)), Type == QEvent::MouseMove ? Qt::NoButton : Button,
                      Buttons, Qt::NoModifier);
    QApplication::sendEvent(&W, &Event);
  }
};

// Visible is the plot width left of the label column, and Oldest is the history length less that
// width rounded down to whole minutes; with a 70-pixel label column, 330 rounds to 300 and Oldest
// is 6900.
TEST_F(ChartWidgetTest, DraggingScrollsTheHistoryBetweenLiveAndTheOldestMinute) {
  THistogram Chart;
  Chart.resize(400, 150);
  Chart.SetShowOffsetLabel(false);
  const int Visible = 400 - Chart.Chart().LabelWidth();
  const int Oldest = 7200 - Visible / 60 * 60;

  // Without a press the move is ignored.
  Mouse(Chart, QEvent::MouseMove, {200, 50}); // no button held: nothing scrolls
  EXPECT_EQ(Chart.ViewOffset(), 0);
  Mouse(Chart, QEvent::MouseButtonPress, {100, 50});
  EXPECT_EQ(Chart.cursor().shape(), Qt::PointingHandCursor);
  // Moving 60 pixels right scrolls 60 samples, one per pixel.
  Mouse(Chart, QEvent::MouseMove, {160, 55});
  EXPECT_EQ(Chart.ViewOffset(), 60) << "dragging right shows older history";
  Mouse(Chart, QEvent::MouseMove, {140, 55});
  EXPECT_EQ(Chart.ViewOffset(), 40);
  // A jump far to the left clamps at the live end, 0.
  Mouse(Chart, QEvent::MouseMove, {-1000, 55});
  EXPECT_EQ(Chart.ViewOffset(), 0);
  // Moves well past the right end clamp at the oldest whole minute that still fills the plot.
  for (int X = 0; X <= 8000; X += 1000) Mouse(Chart, QEvent::MouseMove, {X, 55});
  EXPECT_EQ(Chart.ViewOffset(), Oldest);
  Mouse(Chart, QEvent::MouseButtonRelease, {8000, 55});
  EXPECT_EQ(Chart.cursor().shape(), Qt::ArrowCursor);
  // After release, moves no longer scroll.
  Mouse(Chart, QEvent::MouseMove, {0, 55});
  EXPECT_EQ(Chart.ViewOffset(), Oldest);
  // Widened by two minutes, the view can go back two minutes less.
  Chart.resize(400 + 120, 150);
  // Qt holds back the resize event of a widget that was never shown, so it is sent here to make
  // the widget clamp its offset again; 120 more visible pixels lower the limit by 120.
  QResizeEvent Resized(QSize(520, 150), QSize(400, 150));
  QApplication::sendEvent(&Chart, &Resized);
  EXPECT_EQ(Chart.ViewOffset(), Oldest - 120);

  // The widget paints what its painter paints.
  Chart.Step(0, 5000);
  // grab() renders through the widget's paint path, and its image is scaled by the device pixel
  // ratio.
  const QImage Shot = Chart.grab().toImage();
  EXPECT_EQ(Shot.size(), QSize(520, 150) * Shot.devicePixelRatio());
  EXPECT_EQ(Shot.pixelColor(Shot.width() / 2, 2), Chart.Chart().BackColor);
}

TEST_F(ChartWidgetTest, StateSwitchSelectsByClickAndFollowsItsAction) {
  TStateSwitch Switch;
  Switch.SetItems({QStringLiteral("Graph"), QStringLiteral("Applications")});
  Switch.resize(200, 24);
  Switch.show();
  ASSERT_EQ(Switch.ItemRects().size(), 2);

  // A checkable action whose checked state the switch mirrors as item 1.
  QAction Mode(QStringLiteral("Applications"));
  Mode.setCheckable(true);
  QSignalSpy Triggered(&Mode, &QAction::triggered);
  QSignalSpy Clicked(&Switch, &TStateSwitch::Clicked);
  Switch.SetAction(&Mode);
  EXPECT_EQ(Switch.ItemIndex(), 0);
  Mode.setChecked(true);
  EXPECT_EQ(Switch.ItemIndex(), 1);

  // Pressing the item already selected neither changes the index nor triggers the action.
  Mouse(Switch, QEvent::MouseButtonPress, Switch.ItemRects()[1].center()); // already selected
  EXPECT_EQ(Triggered.count(), 0);
  // Only the left button selects.
  Mouse(Switch, QEvent::MouseButtonPress, Switch.ItemRects()[0].center(), Qt::RightButton);
  EXPECT_EQ(Switch.ItemIndex(), 1);
  // Selecting item 0 unchecks the action, triggers it once and emits Clicked once.
  Mouse(Switch, QEvent::MouseButtonPress, Switch.ItemRects()[0].center());
  EXPECT_EQ(Switch.ItemIndex(), 0);
  EXPECT_FALSE(Mode.isChecked());
  EXPECT_EQ(Triggered.count(), 1);
  EXPECT_EQ(Clicked.count(), 1);
  Mouse(Switch, QEvent::MouseButtonPress, Switch.ItemRects()[1].center());
  EXPECT_EQ(Switch.ItemIndex(), 1);
  EXPECT_TRUE(Mode.isChecked());
}

TEST_F(ChartWidgetTest, StateSwitchRejectsAnInvalidIndex) {
  TStateSwitch Switch;
  QSignalSpy Changed(&Switch, &TStateSwitch::ItemIndexChanged);
  // Setting the current index emits nothing, so no items are needed yet.
  Switch.SetItemIndex(0); // the current value: nothing happens even without items
  EXPECT_EQ(Changed.count(), 0);
  Switch.SetItems({QStringLiteral("Graph"), QStringLiteral("Applications")});
  // With two items, -1 and 2 are both out of range and must raise ERangeError with this message,
  // leaving the index at 0.
  for (int Bad : {-1, 2}) {
    try {
      Switch.SetItemIndex(Bad);
      ADD_FAILURE() << Bad << " accepted";
    } catch (const ERangeError& E) {
      EXPECT_STREQ(E.what(), "Invalid item index");
    }
  }
  EXPECT_EQ(Switch.ItemIndex(), 0);
  Switch.SetItemIndex(1);
  EXPECT_EQ(Changed.count(), 1);
}

TEST_F(ChartWidgetTest, StateSwitchCaptionsAreTranslatedWithTheirForm) {
  // A German module translates the form's "items" and "hints" properties.
  TdmMain Module(QLocale(QLocale::German, QLocale::Germany));
  QWidget Form;
  auto* Switch = new TStateSwitch(&Form);
  Switch->setProperty("items", QStringList{QStringLiteral("Graph"), QStringLiteral("Applications")});
  Switch->setProperty("hints", QStringList{QStringLiteral("View")});
  Module.TranslateForm(&Form);
  const QStringList Items = Switch->property("items").toStringList();
  ASSERT_EQ(Items.size(), 2);
  EXPECT_EQ(Items[0], Language().Translate(QStringLiteral("Graph")));
  EXPECT_EQ(Items[1], Language().Translate(QStringLiteral("Applications")));
  // Guards against a lookup that returns its key unchanged.
  EXPECT_NE(Items[1], QStringLiteral("Applications"));
  EXPECT_EQ(Switch->Hints(), QStringList{Language().Translate(QStringLiteral("View"))});
  // The tooltip is taken from the first hint.
  EXPECT_EQ(Switch->toolTip(), Switch->Hints().front());
}

}  // namespace
