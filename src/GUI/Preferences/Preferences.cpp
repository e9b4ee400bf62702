/*
 * Builds the preferences dialog: a colour group (scheme box and four colour boxes), a format group
 * (volume and speed boxes, "Bytes" and "Bits" radios), a sample chart and OK and Cancel. Every
 * user edit goes into FModel, and each handler then repaints the preview from FModel's values, so
 * the model holds the state and the widgets only mirror it. SetValues replaces the model and
 * pushes it into every control, with signals blocked where a control would write back. Execute
 * runs the dialog modally and copies Values() out only on OK. The speed captions depend on the
 * rate unit, so RebuildSpeedItems relabels that box in place.
 */
#include "GUI/Preferences/Preferences.h"

#include "GUI/Charts/Histogram.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Preferences/ColorBox.h"
#include "GUI/Preferences/ColorSchemes.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace GUI {

TfmPreferences::TfmPreferences(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("fmPreferences"));
  setWindowTitle(Translate(QStringLiteral("Preferences")));

  auto* Colours = new QGroupBox(Translate(QStringLiteral("Colours")), this);
  auto* ColourRows = new QFormLayout(Colours);
  FColorScheme = new QComboBox(Colours);
  FColorScheme->setObjectName(QStringLiteral("cmbColorScheme"));
  // Items are added in list order, so a row index equals its scheme index; SetValues and
  // OnSchemeChosen both rely on this.
  for (int I = 0; I < static_cast<int>(ColorSchemes().size()); ++I)
    FColorScheme->addItem(Translate(ColorSchemes()[static_cast<std::size_t>(I)].Name), I);
  ColourRows->addRow(Translate(QStringLiteral("Color scheme")), FColorScheme);
  const QString Captions[4] = {Translate(QStringLiteral("Download")), Translate(QStringLiteral("Upload")),
                               Translate(QStringLiteral("Background")), Translate(QStringLiteral("Text"))};
  const char* Names[4] = {"cbRecvColor", "cbSendColor", "cbBackColor", "cbTextColor"};
  // Role runs from crRecv to crText (0 to 3) and indexes Captions, Names and FColorBoxes, so those
  // arrays must keep the enum's order.
  for (int Role = crRecv; Role <= crText; ++Role) {
    auto* Box = new TColorBox(Colours);
    Box->setObjectName(QLatin1String(Names[Role]));
    ColourRows->addRow(Captions[Role], Box);
    connect(Box, &TColorBox::ColorChanged, this,
            [this, Role](const QColor& Color) { OnColorChanged(static_cast<TColorRole>(Role), Color); });
    FColorBoxes[Role] = Box;
  }

  auto* Format = new QGroupBox(Translate(QStringLiteral("Display format")), this);
  auto* FormatRows = new QFormLayout(Format);
  FSizeFormat = new QComboBox(Format);
  FSizeFormat->setObjectName(QStringLiteral("cmbSizeFormat"));
  FSizeFormat->addItems(TPreferencesModel::SizeItems());
  FormatRows->addRow(Translate(QStringLiteral("Volume")), FSizeFormat);
  FRateFormat = new QComboBox(Format);
  FRateFormat->setObjectName(QStringLiteral("cmbRateFormat"));
  // The captions start as the bytes set; SetValues and showEvent relabel them for the actual unit.
  FRateFormat->addItems(TPreferencesModel::SpeedItems(Common::rvBytes));
  FormatRows->addRow(Translate(QStringLiteral("Speed")), FRateFormat);
  auto* Units = new QHBoxLayout;
  FRateBytes = new QRadioButton(Translate(QStringLiteral("Bytes")), Format);
  FRateBytes->setObjectName(QStringLiteral("rbRateBytes"));
  FRateBits = new QRadioButton(Translate(QStringLiteral("Bits")), Format);
  FRateBits->setObjectName(QStringLiteral("rbRateBits"));
  // Both radios share the parent Format, so Qt keeps them mutually exclusive and one is always
  // checked.
  FRateBytes->setChecked(true);
  Units->addWidget(FRateBytes);
  Units->addWidget(FRateBits);
  Units->addStretch();
  FormatRows->addRow(QString(), Units);

  auto* Sample = new QFrame(this);
  Sample->setObjectName(QStringLiteral("pnSample"));
  Sample->setFrameShape(QFrame::StyledPanel);
  Sample->setMinimumSize(380, 150);
  auto* SampleLayout = new QVBoxLayout(Sample);
  SampleLayout->setContentsMargins(0, 0, 0, 0);
  FPreview = new THistogram(Sample);
  FPreview->setObjectName(QStringLiteral("Preview"));
  FPreview->SetShowOffsetLabel(false);
  FPreview->SetShowTimeAxis(true);
  FPreview->SetChartType(htLineGraph);
  FPreview->FillSample();
  SampleLayout->addWidget(FPreview);

  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Buttons->button(QDialogButtonBox::Ok)->setText(Translate(QStringLiteral("OK")));
  Buttons->button(QDialogButtonBox::Cancel)->setText(Translate(QStringLiteral("Cancel")));
  connect(Buttons, &QDialogButtonBox::accepted, this, &TfmPreferences::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &TfmPreferences::reject);

  auto* Settings = new QHBoxLayout;
  Settings->addWidget(Colours);
  Settings->addWidget(Format);
  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Settings);
  Layout->addWidget(Sample, 1);
  Layout->addWidget(Buttons);

  // activated fires only on a user choice, never on SetValues' setCurrentIndex, so loading values
  // cannot replace the stored colours with a scheme's.
  connect(FColorScheme, &QComboBox::activated, this, &TfmPreferences::OnSchemeChosen);
  // currentIndexChanged also fires for programmatic changes; an index of -1 (no item) is clamped
  // to 0, the "Auto" format.
  connect(FSizeFormat, &QComboBox::currentIndexChanged, this,
          [this](int Index) { FModel.SetSizeFormat(static_cast<TValueFormat>(std::max(Index, 0))); });
  connect(FRateFormat, &QComboBox::currentIndexChanged, this,
          [this](int Index) { FModel.SetRateFormat(static_cast<TValueFormat>(std::max(Index, 0))); });
  // clicked, unlike toggled, does not fire on setChecked, so only a user click reaches
  // OnRateValueClicked.
  connect(FRateBytes, &QRadioButton::clicked, this, &TfmPreferences::OnRateValueClicked);
  connect(FRateBits, &QRadioButton::clicked, this, &TfmPreferences::OnRateValueClicked);

  // The model starts at its defaults, so a dialog that is never given values still shows a
  // consistent state.
  SetValues(FModel.Values());
}

void TfmPreferences::SetValues(const TPreferences& Values) {
  // The model is replaced before any control is set, so any handler fired on the way already reads
  // the new values.
  FModel = TPreferencesModel(Values);
  // A stored scheme outside the list shows no selection rather than a wrong one; the model keeps
  // the stored index.
  FColorScheme->setCurrentIndex(Values.ColorScheme >= 0 && Values.ColorScheme < FColorScheme->count() ? Values.ColorScheme : -1);
  for (int Role = crRecv; Role <= crText; ++Role) FColorBoxes[Role]->SetColor(Values.Color(static_cast<TColorRole>(Role)));
  (Values.RateValue == Common::rvBits ? FRateBits : FRateBytes)->setChecked(true);
  // The captions must match the loaded unit before the format index is chosen.
  RebuildSpeedItems();
  {
    // The blockers stop the format lambdas from writing the index back into the model; for
    // example, an out-of-range stored format would otherwise reach the model as 0.
    const QSignalBlocker Blocker(FSizeFormat);
    FSizeFormat->setCurrentIndex(Values.SizeFormat);
  }
  {
    const QSignalBlocker Blocker(FRateFormat);
    FRateFormat->setCurrentIndex(Values.RateFormat);
  }
  UpdatePreview();
}

bool TfmPreferences::Execute(TPreferences& Values, QWidget* Parent) {
  TfmPreferences Dialog(Parent);
  Dialog.SetValues(Values);
  // Cancel returns before the assignment, so Values stays exactly as the caller passed it.
  if (Dialog.exec() != QDialog::Accepted) return false;
  Values = Dialog.Values();
  return true;
}

void TfmPreferences::showEvent(QShowEvent* Event) {
  // This brings the speed captions and the preview into line with the model before the first
  // paint, whether or not SetValues was called.
  RebuildSpeedItems();
  UpdatePreview();
  QDialog::showEvent(Event);
}

void TfmPreferences::OnSchemeChosen(int Index) {
  // An index outside the list leaves the model unchanged, and the boxes are still reloaded from
  // it, so they always agree with the model.
  FModel.SelectScheme(Index);
  for (int Role = crRecv; Role <= crText; ++Role)
    FColorBoxes[Role]->SetColor(FModel.Values().Color(static_cast<TColorRole>(Role)));
  UpdatePreview();
}

void TfmPreferences::OnColorChanged(TColorRole Role, const QColor& Color) {
  FModel.SetColor(Role, Color);
  UpdatePreview();
}

void TfmPreferences::OnRateValueClicked() {
  // This runs after the click, so the checked radio already shows the new unit.
  FModel.SetRateValue(FRateBits->isChecked() ? Common::rvBits : Common::rvBytes);
  RebuildSpeedItems();
  UpdatePreview();
}

// Items are relabelled, never cleared, so the chosen format survives a unit change; for example,
// index 2 "MB/s" becomes "Mb/s" and RateFormat stays 2. Both lists have five items, so addItem
// runs only while the box holds fewer.
void TfmPreferences::RebuildSpeedItems() {
  const QSignalBlocker Blocker(FRateFormat);
  const int Index = FRateFormat->currentIndex();
  const QStringList Items = TPreferencesModel::SpeedItems(FModel.Values().RateValue);
  for (int I = 0; I < Items.size(); ++I) {
    if (I < FRateFormat->count())
      FRateFormat->setItemText(I, Items[I]);
    else
      FRateFormat->addItem(Items[I]);
  }
  FRateFormat->setCurrentIndex(Index);
}

void TfmPreferences::UpdatePreview() {
  const TPreferences& Values = FModel.Values();
  FPreview->SetRecvColor(Values.RecvColor);
  FPreview->SetSendColor(Values.SendColor);
  FPreview->SetBackColor(Values.BackColor);
  FPreview->SetTextColor(Values.TextColor);
  // This is 1000 for bits and 1024 for bytes, so the preview scales its axis the way the main
  // charts will.
  FPreview->SetMultiplier(TPreferencesModel::Multiplier(Values.RateValue));
  FPreview->update();
}

}  // namespace GUI
