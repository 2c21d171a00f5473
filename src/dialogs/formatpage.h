// CPictureFormatPage: the "Format" page of the Options sheet: output format (an
// owner-drawn list that marks formats whose platform is missing), the compressor or
// encoder entry of that format with its Configure dialog, quality and key frames.
#pragma once

#include <QImage>

#include <array>
#include <cstdint>

#include "dialogs/optionspage.h"
#include "output/movieformat.h"

class NumberEdit;
class OptionsDocument;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

class CPictureFormatPage : public OptionsPage {
  Q_OBJECT
public:
  static constexpr int kFormatList = 1017, kCompressorList = 1026, kConfigure = 1025,
                       kSlider = 1021, kLowLabel = 1083, kHighLabel = 1084, kPercent = 1028,
                       kDefault = 1027, kKeyframeCheck = 1032, kInterval = 1031, kUnit = 1064;

  explicit CPictureFormatPage(OptionsDocument* document, QWidget* parent = nullptr);

  // Fields (filled from the movie settings before the sheet opens, read after OK).
  int formatIndex = 0;
  std::uint32_t keyframesEnabled = 0;
  std::uint32_t keyframeRate = 15;
  std::uint32_t quality = 10000;

  void Init();
  bool SaveData() override;
  bool OnApply() override;

  // The entry chosen on this page for a format (null until that format is shown).
  FormatOptions* Chosen(FormatIndex index) const { return index < FORMAT_COUNT ? chosen_[index] : nullptr; }
  // Whether the shown entry lets key frames be switched off.
  bool KeyframesFree() const { return keyframesFree_; }
  // The text an item of the format list shows: the name, and "  (Not available)"
  // when its format can't be used.
  QString FormatItemText(int index) const;
  bool FormatItemAvailable(int index) const;

  QComboBox* FormatList() const { return formats_; }
  QComboBox* CompressorList() const { return compressors_; }
  QPushButton* ConfigureButton() const { return configure_; }
  QSlider* QualitySlider() const { return slider_; }
  QLabel* PercentLabel() const { return percent_; }
  QLabel* LowLabel() const { return low_; }
  QLabel* HighLabel() const { return high_; }
  QPushButton* DefaultButton() const { return default_; }
  QCheckBox* KeyframeCheck() const { return keyCheck_; }
  NumberEdit* IntervalEdit() const { return interval_; }
  QLabel* UnitLabel() const { return unit_; }

  // The two 16 x 9 markers side by side: a cross (not available), then a check mark.
  static QImage MarkerGlyphs();

private:
  void OnFormatChosen();
  void OnEntryChosen();
  void OnKeyframeClicked();
  void ShowPercent(int value);
  FormatOptions* SelectedEntry() const;

  OptionsDocument* document_;
  std::array<FormatOptions*, FORMAT_COUNT> chosen_{};
  bool keyframesFree_ = true;

  QComboBox* formats_;
  QComboBox* compressors_;
  QPushButton* configure_;
  QSlider* slider_;
  QLabel* low_;
  QLabel* high_;
  QLabel* percent_;
  QPushButton* default_;
  QCheckBox* keyCheck_;
  NumberEdit* interval_;
  QLabel* unit_;
};
