/*
 * Runs a tool window that shows either a traffic histogram or a process list, above a bar with a
 * transparency slider, a view switch, the current rates and a settings button. The view,
 * transparency, options, hotkey and geometry are loaded from TGraphSettings once in the
 * constructor. They are saved on every action, on the slider's Changed signal, on hide, and 300 ms
 * after the last move or resize. Rates arrive through Load and Step for the histogram and through
 * the model's ProcessViewUpdated signal for the list; each refreshes the rate view from whichever
 * is shown. A global hotkey toggles the window.
 */
#include "GUI/FloatingGraph/FloatingGraph.h"

#include "GUI/Charts/Histogram.h"
#include "GUI/Charts/StateSwitch.h"
#include "GUI/FloatingGraph/HotkeyDialog.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Tree/ProcessViewList.h"
#include "GUI/Types/DialogMessage.h"

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace GUI {

// A null hotkey falls back to CreateGlobalHotkey, and an empty error callback falls back to a
// message box.
TfmFloatingGraph::TfmFloatingGraph(std::unique_ptr<TGlobalHotkey> Hotkey, TErrorReport ReportError, QWidget* Parent)
    : QWidget(Parent, Qt::Tool), FHotkey(Hotkey ? std::move(Hotkey) : CreateGlobalHotkey()),
      FReportError(ReportError ? std::move(ReportError) : [](const QString& Text) { TDialogMessage::Error(Text); }) {
  setWindowTitle(QStringLiteral("Quillon"));
  setContextMenuPolicy(Qt::CustomContextMenu);

  acProcessMode = new QAction(EnglishText("Applications"), this);
  acProcessMode->setCheckable(true);
  acProcessMode->setShortcut(QKeySequence(Qt::Key_Tab));
  acProcessMode->setShortcutContext(Qt::WindowShortcut);
  acAutoOpen = new QAction(Translate("Open at Startup"), this);
  acAutoOpen->setCheckable(true);
  acStayOnTop = new QAction(Translate("Always on Top"), this);
  acStayOnTop->setCheckable(true);
  acGlobalHotkey = new QAction(Translate("Global Hotkey"), this);
  addAction(acProcessMode);
  pmSettings = new QMenu(this);
  pmSettings->addAction(acAutoOpen);
  pmSettings->addAction(acStayOnTop);
  pmSettings->addAction(acGlobalHotkey);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& Pos) { pmSettings->popup(mapToGlobal(Pos)); });

  // Every action saves first (after a check action toggled), then runs its own handler.
  for (QAction* A : {acProcessMode, acAutoOpen, acStayOnTop, acGlobalHotkey})
    connect(A, &QAction::triggered, this, &TfmFloatingGraph::SaveSettings);
  connect(acProcessMode, &QAction::triggered, this, [this] {
    ApplyView();
    UpdateRateView();
  });
  connect(acStayOnTop, &QAction::triggered, this, &TfmFloatingGraph::ApplyView);
  connect(acGlobalHotkey, &QAction::triggered, this, &TfmFloatingGraph::ChooseHotkey);

  FHistogram = new THistogram(this);
  FHistogram->SetShowOffsetLabel(false);
  FHistogram->SetShowTimeAxis(true);
  FProcessView = new TProcessView(this);
  FProcessView->hide();

  auto* Bottom = new QWidget(this);
  Bottom->setFixedHeight(30);
  FTransparency = new TSimpleSlider(Bottom);
  // The slider runs from 50 to 255 and opacity is Pos/255, so the window never goes below about
  // 0.196 opacity (50/255).
  FTransparency->SetRange(50, 255);
  FTransparency->setFixedWidth(50);
  FTransparency->setToolTip(Translate("Window transparency"));
  FStateSwitch = new TStateSwitch(Bottom);
  FStateSwitch->SetItems({Translate("Graph"), Translate("Applications")});
  FStateSwitch->SetHints({Translate("View")});
  FStateSwitch->SetAction(acProcessMode);
  FStateSwitch->setFixedWidth(200);
  FRateView = new TCurRateView(Bottom);
  FSettingsButton = new QToolButton(Bottom);
  FSettingsButton->setAutoRaise(true);
  FSettingsButton->setText(Translate("Settings"));
  FSettingsButton->setToolTip(Translate("Settings"));
  FSettingsButton->setFocusPolicy(Qt::NoFocus);
  connect(FSettingsButton, &QToolButton::clicked, this,
          [this] { pmSettings->popup(FSettingsButton->mapToGlobal(QPoint(0, FSettingsButton->height()))); });
  auto* Row = new QHBoxLayout(Bottom);
  Row->setContentsMargins(0, 0, 0, 0);
  Row->setSpacing(2);
  Row->addWidget(FTransparency);
  Row->addWidget(FStateSwitch);
  Row->addWidget(FRateView, 1);
  Row->addWidget(FSettingsButton);

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  Layout->addWidget(FHistogram, 1);
  Layout->addWidget(FProcessView, 1);
  Layout->addWidget(Bottom);

  // Changing sets the opacity as the slider moves; Changed saves the settings.
  connect(FTransparency, &TSimpleSlider::Changing, this, [this](int Value) { setWindowOpacity(Value / 255.0); });
  connect(FTransparency, &TSimpleSlider::Changed, this, &TfmFloatingGraph::SaveSettings);
  connect(FHotkey.get(), &TGlobalHotkey::Activated, this, &TfmFloatingGraph::ToggleVisible);

  // Each move or resize restarts this single-shot timer, so a drag is saved once, 300 ms after it
  // stops.
  FSaveTimer.setSingleShot(true);
  FSaveTimer.setInterval(300);
  connect(&FSaveTimer, &QTimer::timeout, this, &TfmFloatingGraph::SaveSettings);

  LoadSettings();
  RegisterHotkey();
  // The view is applied even when the hotkey failed: the rest of the window must not
  // stay half set up because another program holds a key.
  ApplyView();
  // From here on, SaveSettings writes, and moves and resizes start the save timer.
  FLoading = false;
}

TfmFloatingGraph::~TfmFloatingGraph() {
  // The pending save is dropped, not flushed; only hideEvent flushes it.
  FSaveTimer.stop();
  FHotkey->Unregister();
}

void TfmFloatingGraph::LoadSettings() {
  TGraphSettings S;
  S.Load();
  acAutoOpen->setChecked(S.AutoOpen);
  acStayOnTop->setChecked(S.StayOnTop);
  acProcessMode->setChecked(S.ProcessMode);
  FTransparency->SetPos(S.Transparency);
  FHotkeyValue = S.Hotkey;
  const QScreen* Primary = QGuiApplication::primaryScreen();
  // Without a primary screen the placement works against an 800 by 600 area. The geometry of each
  // screen goes to FloatingGraphRect along with the saved settings.
  const QRect WorkArea = Primary ? Primary->availableGeometry() : QRect(0, 0, 800, 600);
  std::vector<QRect> Screens;
  for (const QScreen* Screen : QGuiApplication::screens()) Screens.push_back(Screen->geometry());
  setGeometry(FloatingGraphRect(S, WorkArea, Screens));
}

TGraphSettings TfmFloatingGraph::CurrentSettings() const {
  TGraphSettings S;
  S.AutoOpen = acAutoOpen->isChecked();
  S.StayOnTop = acStayOnTop->isChecked();
  S.ProcessMode = acProcessMode->isChecked();
  S.Transparency = FTransparency->Pos();
  S.Hotkey = FHotkeyValue;
  S.Position = geometry().topLeft();
  S.Size = geometry().size();
  return S;
}

void TfmFloatingGraph::SaveSettings() {
  if (FLoading) return;
  CurrentSettings().Save();
}

bool TfmFloatingGraph::RegisterHotkey() {
  // Hotkey 0 means none: nothing is registered, and that counts as success. A failure to register
  // is reported through FReportError and returns false, and the window keeps working without the
  // key.
  if (FHotkeyValue == 0) return true;
  try {
    FHotkey->Register(FHotkeyValue);
    return true;
  } catch (const EHotkeyError& E) {
    // FHotkeyValue holds a Qt key combined with its modifiers, shown in the platform's own
    // notation for the message.
    const QString Key = QKeySequence(QKeyCombination::fromCombined(FHotkeyValue)).toString(QKeySequence::NativeText);
    FReportError(FormatText(Translate("Cannot register the global hotkey %s: %s"),
                            {Key, QString::fromStdString(E.Message())}));
    return false;
  }
}

void TfmFloatingGraph::ChangeHotkey(int Key) {
  // The old key is released before the new one is registered, so the window never holds two keys.
  FHotkey->Unregister();
  FHotkeyValue = Key;
  RegisterHotkey(); // a failure keeps the new key in memory; the next save stores it
  SaveSettings();
}

void TfmFloatingGraph::ChooseHotkey() {
  TfmGlobalHotkey Dialog(this);
  Dialog.SetHotkey(FHotkeyValue);
  if (Dialog.exec() == QDialog::Accepted) ChangeHotkey(Dialog.Hotkey());
}

void TfmFloatingGraph::ApplyView() {
  const bool OnTop = acStayOnTop->isChecked();
  // Only a real change touches the flag, so re-applying the view does not hide and re-show the
  // window.
  if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) != OnTop) {
    const bool Visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, OnTop); // hides a shown window
    if (Visible) show();
  }
  const bool Applications = acProcessMode->isChecked();
  // Only one of the chart and the list is visible at a time; both have the same stretch in the
  // layout.
  FHistogram->setVisible(!Applications);
  FProcessView->setVisible(Applications);
  setWindowOpacity(FTransparency->Pos() / 255.0);
}

void TfmFloatingGraph::UpdateRateView() {
  // In Applications mode the rates come from the process list; otherwise they come from the
  // current rate of the histogram's receive and send flows.
  if (acProcessMode->isChecked())
    FRateView->SetRates(FProcessView->RecvRate(), FProcessView->SendRate());
  else
    FRateView->SetRates(FHistogram->Chart().RecvFlow().GetRate(), FHistogram->Chart().SendFlow().GetRate());
}

void TfmFloatingGraph::GetGraphSettings() {
  // Without a callback, or when it returns null, the floating chart keeps its own look.
  const THistogram* Source = FGetBottomChart ? FGetBottomChart() : nullptr;
  if (!Source) return;
  const THistogramPainter& C = Source->Chart();
  FHistogram->SetChartType(C.ChartType);
  FHistogram->SetRecvColor(C.RecvColor);
  FHistogram->SetSendColor(C.SendColor);
  FHistogram->SetBackColor(C.BackColor);
  FHistogram->SetTextColor(C.TextColor);
  FHistogram->SetMultiplier(C.Multiplier);
  FHistogram->SetLogarithmic(C.Logarithmic);
  FRateView->update();
}

void TfmFloatingGraph::Load(const Common::TFlowInfo& RecvFlow, const Common::TFlowInfo& SendFlow) {
  FHistogram->Load(RecvFlow, SendFlow);
  UpdateRateView();
}

void TfmFloatingGraph::Step(std::uint64_t SendRate, std::uint64_t RecvRate) {
  // The arguments are in send-then-receive order and are passed to the histogram in that same
  // order.
  FHistogram->Step(SendRate, RecvRate);
  UpdateRateView();
}

void TfmFloatingGraph::SetProcessViewModel(TProcessViewModel* Model) {
  // The connection to a previous model is dropped first so that model stops driving this window; a
  // null model leaves no connection.
  disconnect(FModelUpdated);
  FProcessView->SetModel(Model);
  if (Model) FModelUpdated = connect(Model, &TProcessViewModel::ProcessViewUpdated, this, &TfmFloatingGraph::UpdateProcessView);
  UpdateProcessView();
}

void TfmFloatingGraph::UpdateProcessView() {
  UpdateRateView();
  // The list is repainted only while shown, but the rates are refreshed either way.
  if (FProcessView->isVisible()) FProcessView->update();
}

bool TfmFloatingGraph::GetAutoOpen() const { return acAutoOpen->isChecked(); }

// The look is copied on each show, so changes to the main chart appear the next time the window
// opens.
void TfmFloatingGraph::ShowGraph() {
  GetGraphSettings();
  show();
  raise();
  activateWindow();
}

void TfmFloatingGraph::ToggleVisible() {
  if (isVisible())
    hide();
  else
    ShowGraph();
}

bool TfmFloatingGraph::event(QEvent* Event) {
  // Tab toggles the view even where no shortcut reaches the window (children take no focus).
  if (Event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Tab &&
      static_cast<QKeyEvent*>(Event)->modifiers() == Qt::NoModifier) {
    // trigger toggles the checked state and emits triggered, which runs the same save, view change
    // and rate update as the menu item.
    acProcessMode->trigger();
    return true;
  }
  return QWidget::event(Event);
}

void TfmFloatingGraph::moveEvent(QMoveEvent* Event) {
  QWidget::moveEvent(Event);
  if (!FLoading) FSaveTimer.start();
}

void TfmFloatingGraph::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  if (!FLoading) FSaveTimer.start();
}

void TfmFloatingGraph::hideEvent(QHideEvent* Event) {
  QWidget::hideEvent(Event);
  // A save still pending when the window hides is written at once rather than waiting for the
  // timer.
  if (FSaveTimer.isActive()) {
    FSaveTimer.stop();
    SaveSettings();
  }
}

}  // namespace GUI
