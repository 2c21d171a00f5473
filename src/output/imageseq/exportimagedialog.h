// The Export Image save dialog: the export format's file types, a Settings
// button for the chosen type's options, and the chosen type becoming the
// format's current entry; and the chooser that makes Export Image use it.
#pragma once

#include <string>
#include <vector>

#include "dialogs/filedialog/resizablefiledialog.h"
#include "output/imageseq/exportimagechooser.h"

class FormatOptions;
class MovieFormat;
class QLabel;
class QPushButton;

class ExportImageDialog : public CResizableFileDialog {
public:
  static constexpr int kSettingsButton = 1046, kSettingsText = 1047;

  ExportImageDialog(const std::string& proposedPath, MovieFormat& exportFormat, QWidget* parent);

  QPushButton* SettingsButton() const { return settings_; }
  QLabel* SettingsText() const { return text_; }
  // The entry of the file type chosen now (null when the format offers none).
  FormatOptions* ChosenEntry() const;

protected:
  void LayOutExtraArea() override;
  void OnTypeChange() override;
  bool OnFileNameOK() override;

private:
  // The filter text of the format's entries and, per filter, its entry.
  struct Types {
    QString filter;
    std::vector<FormatOptions*> entries;
    int current = 1;
  };
  static Types CollectTypes(MovieFormat& format);
  ExportImageDialog(const std::string& proposedPath, MovieFormat& exportFormat, Types types, QWidget* parent);

  MovieFormat& format_;
  std::vector<FormatOptions*> entries_;
  QLabel* text_;
  QPushButton* settings_;
};

// Install with SetExportImageChooser so Export Image asks through the dialog.
class DesktopExportImageChooser : public ExportImageChooser {
public:
  explicit DesktopExportImageChooser(QWidget* parent = nullptr) : parent_(parent) {}
  bool ChooseExportFile(std::string& path, MovieFormat& exportFormat) override;

private:
  QWidget* parent_;
};
