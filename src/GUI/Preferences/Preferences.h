#pragma once

// Unit GUI.Preferences: the preferences dialog. Colour scheme and the four chart colours,
// the volume and speed formats and bytes or bits, with a live preview chart. The rules
// between the controls live in TPreferencesModel; the dialog only shows them.
//
// Use:
//     TPreferences Values = TPreferences::FromSettings(Settings);
//     if (TfmPreferences::Execute(Values, this)) Values.ApplyTo(Settings);
//     // then save and apply the settings whatever the answer
//
// UI thread only.

#include "GUI/Preferences/PreferencesModel.h"

#include <QDialog>

class QComboBox;
class QRadioButton;

namespace GUI {

class TColorBox;
class THistogram;

class TfmPreferences : public QDialog {
  Q_OBJECT
public:
  explicit TfmPreferences(QWidget* Parent = nullptr);

  // Sets every control: the scheme box to ColorScheme, the colour boxes, "Bytes" or
  // "Bits", the format boxes (item index = value).
  void SetValues(const TPreferences& Values);
  // The values as the controls show them.
  const TPreferences& Values() const { return FModel.Values(); }

  // Shows the dialog modally, filled from Values; on OK writes the choice back to Values
  // and returns true. Cancel leaves Values as they were.
  static bool Execute(TPreferences& Values, QWidget* Parent = nullptr);

  // The controls, by their names (cmbColorScheme, cbRecvColor, ...), for tests.
  QComboBox* ColorSchemeBox() const { return FColorScheme; }
  TColorBox* ColorBox(TColorRole Role) const { return FColorBoxes[Role]; }
  QComboBox* SizeFormatBox() const { return FSizeFormat; }
  QComboBox* RateFormatBox() const { return FRateFormat; }
  QRadioButton* RateBytesButton() const { return FRateBytes; }
  QRadioButton* RateBitsButton() const { return FRateBits; }
  THistogram* Preview() const { return FPreview; }

protected:
  void showEvent(QShowEvent* Event) override;

private:
  void OnSchemeChosen(int Index);
  void OnColorChanged(TColorRole Role, const QColor& Color);
  void OnRateValueClicked();
  void RebuildSpeedItems();
  void UpdatePreview();

  TPreferencesModel FModel;
  QComboBox* FColorScheme;
  TColorBox* FColorBoxes[4];
  QComboBox* FSizeFormat;
  QComboBox* FRateFormat;
  QRadioButton* FRateBytes;
  QRadioButton* FRateBits;
  THistogram* FPreview;
};

}  // namespace GUI
