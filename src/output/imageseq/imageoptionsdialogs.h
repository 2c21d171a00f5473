// The options dialogs of the three image file types, and their installation
// as the encoders' dialogs.
#pragma once

#include <QDialog>

#include "output/imageseq/imageencoder.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QSlider;

// Makes the encoders' Configure show the dialogs below (desktop start-up).
void InstallImageEncoderDialogs();

// "JPEG Options": quality (only with `withQuality` 1) and the format option.
class JpegOptionsDialog final : public QDialog {
  Q_OBJECT
public:
  JpegOptionsDialog(JpegEncoder& encoder, std::uint32_t withQuality, QWidget* parent);
  void accept() override;

  QSlider* QualitySlider() const { return slider_; }
  QLabel* PercentLabel() const { return percent_; }
  QGroupBox* QualityGroup() const { return qualityGroup_; }
  QButtonGroup* FormatButtons() const { return formats_; }

private:
  void ShowPercent(int quality);

  JpegEncoder& encoder_;
  bool withQuality_;
  QGroupBox* qualityGroup_;
  QSlider* slider_;
  QLabel* percent_;
  QGroupBox* formatGroup_;
  QButtonGroup* formats_;
};

// "PNG Options": interlace and row filter.
class PngOptionsDialog final : public QDialog {
  Q_OBJECT
public:
  PngOptionsDialog(PngEncoder& encoder, QWidget* parent);
  void accept() override;

  QComboBox* InterlaceList() const { return interlace_; }
  QComboBox* FilterList() const { return filter_; }

private:
  PngEncoder& encoder_;
  QComboBox* interlace_;
  QComboBox* filter_;
};

// "BMP Options": high colour (16 bit) or true colour (24 bit).
class BmpOptionsDialog final : public QDialog {
  Q_OBJECT
public:
  BmpOptionsDialog(BmpEncoder& encoder, QWidget* parent);
  void accept() override;

  QButtonGroup* DepthButtons() const { return depths_; }

private:
  BmpEncoder& encoder_;
  QButtonGroup* depths_;
};
