// "RealMedia Options": the settings of one RealVideo options entry. The
// audience list offers fifteen presets of encoding type, quality and bit
// rates; the three radio groups and four fields stay consistent with it while
// the user edits, and values that match no preset show as "Custom".
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>

#include "output/realmedia/realmediaformat.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// One preset audience (or the values being edited).
struct RealAudience {
  unsigned labelId;
  std::uint8_t type;  // 0 constant, 1 variable by average and maximum, 2 variable by quality
  std::uint8_t quality;
  std::uint32_t average;
  std::uint32_t maximum;  // 0: twice the average
  std::uint32_t EffectiveMaximum() const { return maximum ? maximum : 2 * average; }
  // The label does not take part.
  bool operator==(const RealAudience& o) const {
    return type == o.type && quality == o.quality && average == o.average && EffectiveMaximum() == o.EffectiveMaximum();
  }
};

extern const std::array<RealAudience, 15> kRealAudiences;

// Makes RealMediaOptions::Configure show the dialog (desktop start-up).
void InstallRealMediaDialogs();

class RealMediaOptionsDialog final : public QDialog {
public:
  enum : int {
    kVideoMode = 1099, kAudience = 1072, kConstant = 1101, kConstantEdit = 1110, kVariable = 1102,
    kMaximumLabel = 1106, kMaximumEdit = 1105, kAverage = 1103, kAverageEdit = 1108, kQuality = 1104,
    kQualityEdit = 1109, kLatencyEdit = 1100, kLossProtection = 1098,
  };

  RealMediaOptionsDialog(RealMediaSettings& settings, QWidget* parent);
  void accept() override;

  QComboBox* VideoModeList() const { return videoMode_; }
  QComboBox* AudienceList() const { return audience_; }
  QRadioButton* ConstantButton() const { return constant_; }
  QRadioButton* VariableButton() const { return variable_; }
  QRadioButton* AverageButton() const { return average_; }
  QRadioButton* QualityButton() const { return quality_; }
  QLineEdit* ConstantEdit() const { return constantEdit_; }
  QLineEdit* MaximumEdit() const { return maximumEdit_; }
  QLineEdit* AverageEdit() const { return averageEdit_; }
  QLineEdit* QualityEdit() const { return qualityEdit_; }
  QLabel* MaximumLabel() const { return maximumLabel_; }
  QLineEdit* LatencyEdit() const { return latency_; }
  QCheckBox* LossProtectionBox() const { return loss_; }
  // The values being edited.
  const RealAudience& Current() const { return current_; }

  // "12 %" -> 12, clamped to 1..100; false for text that is no such number.
  static bool ParseQuality(const QString& text, std::uint8_t& quality);

private:
  enum class Field { Constant, Average, Maximum, Quality };

  // The row the audience selection carries, or -1 (custom).
  int SelectedRow() const;
  void SelectCustom();
  void RefreshFields();
  void ShowType(std::uint8_t type);
  void ChooseType(QRadioButton* button);
  bool RaiseMaximum();
  void Typed();
  void Left(Field field);
  // Reads a bit-rate field into `value` (unchanged when the text is no bit rate).
  static void ReadBitRate(const QLineEdit* edit, std::uint32_t& value);
  void ShowBitRate(QLineEdit* edit, std::uint32_t value);

  RealMediaSettings& settings_;
  QComboBox* videoMode_;
  QComboBox* audience_;
  QRadioButton* constant_;
  QRadioButton* variable_;
  QRadioButton* average_;
  QRadioButton* quality_;
  QLineEdit* constantEdit_;
  QLineEdit* maximumEdit_;
  QLineEdit* averageEdit_;
  QLineEdit* qualityEdit_;
  QLabel* maximumLabel_;
  QLineEdit* latency_;
  QCheckBox* loss_;
  std::uint8_t lastVariable_ = 1;
  int customItem_ = -1;
  int updating_ = 0;
  RealAudience current_;
};
