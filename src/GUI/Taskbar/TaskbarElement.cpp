/*
 * Keeps the taskbar speed display window in step with the host panel and the saved deskband
 * settings. The constructor loads the settings, connects the host's Changed signal to Rebuild and
 * builds at once. Rebuild re-creates the window only when there is none or the panel's orientation
 * flipped, and it always ends in Place, which reserves room on the panel and sets the window's
 * geometry. The element keeps its own copies of both flow histories so that a re-created window
 * can be loaded with them. It forwards data, font, transparency and menu to the current window
 * whenever one exists.
 */
#include "GUI/Taskbar/TaskbarElement.h"

#include <QFontMetrics>
#include <QMenu>

namespace GUI {

// Settings are loaded before the first Rebuild because CreateForm and Place read the font,
// transparency and size from them.
TTaskbarElement::TTaskbarElement(TTaskbarHost& Host, QObject* Parent) : QObject(Parent), FHost(Host) {
  FSettings.Load();
  connect(&FHost, &TTaskbarHost::Changed, this, &TTaskbarElement::Rebuild);
  Rebuild();
}

TTaskbarElement::~TTaskbarElement() { RemoveForm(); }

// Starts from a 15-pixel Sans Serif font, the same default the window uses. A stored family
// replaces only the family, and a stored size switches the font to points.
QFont TTaskbarElement::FormFont() const {
  QFont F(QStringLiteral("Sans Serif"));
  F.setPixelSize(15);
  if (!FSettings.FontName.isEmpty()) F.setFamily(FSettings.FontName);
  if (FSettings.FontSize) F.setPointSize(*FSettings.FontSize);
  F.setBold((FSettings.FontStyle & 1) != 0);
  F.setItalic((FSettings.FontStyle & 2) != 0);
  F.setUnderline((FSettings.FontStyle & 4) != 0);
  F.setStrikeOut((FSettings.FontStyle & 8) != 0);
  return F;
}

TTaskbarFont TTaskbarElement::GetFont() const { return TTaskbarFont::FromFont(FormFont()); }

QSize TTaskbarElement::UserSize() const {
  // On a panel, the stored width and height are used as they stand.
  if (FHost.Panel()) return QSize(FSettings.Width, FSettings.Height);
  // In the corner the display is as wide as the user made it and two lines high.
  const int Lines = QFontMetrics(FormFont()).height() * 2 + 8;
  // For example, a line height of 17 gives 17*2+8 = 42 pixels, and the height never drops below
  // 20, the window's minimum.
  return QSize(FSettings.Width, std::max(Lines, 20));
}

// The window gets the element's own flow copies, so a re-created window shows the history gathered
// so far. ResizeEnd feeds the user's new size back into the settings.
void TTaskbarElement::CreateForm() {
  FForm = new TfmTaskbar(FVertical);
  FForm->SetTransparent(FSettings.Transparent);
  FForm->SetChartFont(FormFont());
  FForm->SetContextMenu(FMenu);
  FForm->Load(FRecvFlow, FSendFlow);
  connect(FForm, &TfmTaskbar::ResizeEnd, this, &TTaskbarElement::ResizeEnded);
  FForm->show();
}

void TTaskbarElement::RemoveForm() {
  // FForm is a QPointer, so deleting the window clears it, and later calls see no window until
  // CreateForm runs again.
  if (!FForm) return;
  FHost.SetTaskAreaSize(QSize(0, 0)); // the task area gets its full size back
  delete FForm.data();
}

void TTaskbarElement::Rebuild() {
  const auto Panel = FHost.Panel();
  // Without a panel the display is laid out horizontally.
  const bool Vertical = Panel && Panel->Vertical();
  if (!FForm || Vertical != FVertical) {
    RemoveForm();
    FVertical = Vertical;
    CreateForm();
  }
  Place();
}

void TTaskbarElement::Place() {
  if (!FForm) return;
  QRect Target;
  if (const auto Panel = FHost.Panel()) {
    // The room reserved is the stored height on a vertical panel and the stored width on a
    // horizontal one.
    FHost.SetTaskAreaSize(TTaskbarPlacement::MakeRoom(*Panel, FVertical ? FSettings.Height : FSettings.Width).TaskArea);
    Target = TTaskbarPlacement::PlaceOnScreen(*Panel, UserSize());
  } else {
    Target = TTaskbarPlacement::CornerPlace(FHost.FallbackArea(), UserSize());
  }
  FForm->setGeometry(Target);
  FForm->update();
}

// Only the dimension along the panel is taken from the window: its height when vertical, its width
// when horizontal. Place then re-positions the window from that size before the settings are
// saved.
void TTaskbarElement::ResizeEnded() {
  if (!FForm) return;
  if (FVertical)
    FSettings.Height = FForm->height();
  else
    FSettings.Width = FForm->width();
  Place();
  FSettings.Save(!FVertical);
}

// The histories are kept here as well as in the window so that a window created later by Rebuild
// starts with them.
void TTaskbarElement::Load(const Common::TFlowInfo& Recv, const Common::TFlowInfo& Send) {
  FRecvFlow.SetData(Recv.Data());
  FSendFlow.SetData(Send.Data());
  if (FForm) FForm->Load(Recv, Send);
}

void TTaskbarElement::Step(std::uint64_t SendValue, std::uint64_t RecvValue) {
  FSendFlow.MoveThenSet(SendValue);
  FRecvFlow.MoveThenSet(RecvValue);
  if (FForm) FForm->Step(SendValue, RecvValue);
}

void TTaskbarElement::Update() {
  if (FForm) FForm->update();
}

void TTaskbarElement::SetTransparent(bool Transparent) {
  FSettings.Transparent = Transparent;
  FSettings.Save(!FVertical);
  if (FForm) FForm->SetTransparent(Transparent);
}

void TTaskbarElement::SetFont(const TTaskbarFont& Font) {
  FSettings.FontName = Font.Name;
  // A size of 0 or less clears the stored size, so FormFont keeps its 15-pixel default. The style
  // is masked to its four known bits.
  FSettings.FontSize = Font.Size > 0 ? std::optional<int>(Font.Size) : std::nullopt;
  FSettings.FontStyle = Font.Style & 15;
  if (FForm) FForm->SetChartFont(FormFont());
  FSettings.Save(!FVertical);
}

void TTaskbarElement::SetContextMenu(QMenu* Menu) {
  FMenu = Menu;
  if (FForm) FForm->SetContextMenu(Menu);
}

}  // namespace GUI
