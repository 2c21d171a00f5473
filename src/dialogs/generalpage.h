// CGeneralPage: the first page of the Options sheet: series length and its unit, frame
// rate, background colour, frame size with aspect coupling, output folder.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "dialogs/optionspage.h"

class ColorComboBox;
class NumberEdit;
class QComboBox;
class QLineEdit;
class QPushButton;

class CGeneralPage : public OptionsPage {
  Q_OBJECT
public:
  // Control ids.
  static constexpr int kColorList = 1066, kAspectList = 1067, kUnitList = 1005,
                       kLength = 1002, kRate = 1004, kHeight = 1008, kWidth = 1003,
                       kFolder = 1006, kBrowse = 1007;

  explicit CGeneralPage(QWidget* parent = nullptr);

  // Fields, filled before the page opens (Init) and read after OK.
  int seriesLength = 1;
  unsigned frameRate = 20;
  int seriesUnit = 0;
  unsigned height = 400;
  unsigned width = 600;
  std::string outputFolder;
  int aspect = 0;
  std::uint32_t backColor = 0;
  bool readOnly = false;

  // Opening the page: lists, ranges, the colour, the fields into the controls; all
  // controls disabled when read-only, else path completion on the folder edit.
  void Init();
  bool SaveData() override;
  bool OnApply() override;

  ColorComboBox* ColorList() const { return colors_; }
  QComboBox* AspectList() const { return aspectList_; }
  QComboBox* UnitList() const { return unitList_; }
  NumberEdit* LengthEdit() const { return length_; }
  NumberEdit* RateEdit() const { return rate_; }
  NumberEdit* WidthEdit() const { return width_; }
  NumberEdit* HeightEdit() const { return height_; }
  QLineEdit* FolderEdit() const { return folder_; }

  // Derives the other side of the frame from the given one by the aspect shown:
  // widthFromHeight true sets the width from the height.
  void Derive(bool widthFromHeight);

private:
  void OnUnitChanged(int unit);
  void OnAspectChosen(int aspect);
  void OnBrowse();

  ColorComboBox* colors_;
  QComboBox* aspectList_;
  QComboBox* unitList_;
  NumberEdit* length_;
  NumberEdit* rate_;
  NumberEdit* height_;
  NumberEdit* width_;
  QLineEdit* folder_;
  QPushButton* browse_;
  int previousUnit_ = 0;
};
