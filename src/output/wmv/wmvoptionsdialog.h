// "Windows Media Options": a codec entry's media bit rate, chosen from the
// audiences or typed (as the media rate or as the effective rate with the
// stream's overhead), and the buffer window, the runtime's default or a number
// of seconds.
#pragma once

#include <QDialog>
#include <cstdint>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QRadioButton;

// The media rate plus the overhead shown as the effective rate, and back.
std::uint32_t EffectiveBitRate(std::uint32_t media);
std::uint32_t MediaBitRate(std::uint32_t effective);

struct Audience {
  unsigned textId;
  std::uint32_t bitRate;
};
// The fifteen audiences, slowest first.
const Audience* Audiences(std::size_t* count);

class WindowsMediaOptionsDialog : public QDialog {
  Q_OBJECT
public:
  static constexpr std::uint32_t kDefaultWindow = 0xFFFFFFFF;

  // `bufferWindow` in milliseconds, kDefaultWindow for the runtime's default.
  WindowsMediaOptionsDialog(std::uint32_t bitRate, std::uint32_t bufferWindow, QWidget* parent = nullptr);

  std::uint32_t BitRate() const { return bitRate_; }
  // In milliseconds (whole seconds), kDefaultWindow for "Default".
  std::uint32_t BufferWindow() const;

  void accept() override;

  QComboBox* AudienceList() const { return audience_; }
  QLineEdit* MediaEdit() const { return media_; }
  QLineEdit* EffectiveEdit() const { return effective_; }
  QRadioButton* DefaultButton() const { return defaultBuffer_; }
  QRadioButton* CustomButton() const { return customBuffer_; }
  QLineEdit* SecondsEdit() const { return seconds_; }
  // True while "Custom" is the chosen audience.
  bool CustomAudience() const;

  static constexpr int kAudience = 1072, kMediaRate = 1075, kEffectiveRate = 1076, kDefault = 1077,
                       kCustom = 1078, kSeconds = 1079;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void ShowRates();
  void SelectAudience();
  void SelectCustom();
  void AudienceChosen(int index);
  void MediaLeft();
  void EffectiveLeft();
  void BufferChoiceChanged();

  std::uint32_t bitRate_;
  std::uint32_t seconds_value_;
  QComboBox* audience_;
  QLineEdit* media_;
  QLineEdit* effective_;
  QRadioButton* defaultBuffer_;
  QRadioButton* customBuffer_;
  QLineEdit* seconds_;
};
