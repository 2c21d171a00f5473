// The desktop's movie save dialog and Movie Information dialog, and the
// chooser that makes the writers use them.
#pragma once

#include <QDialog>
#include <string>

#include "dialogs/filedialog/resizablefiledialog.h"
#include "output/moviesavechooser.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
struct MovieInfo;

// Edits the four texts of a MovieInfo; OK stores them, Cancel keeps the old
// ones. Its size is remembered in "MoviesPropsDlg" of the application key.
class MovieInfoDialog : public QDialog {
public:
  MovieInfoDialog(MovieInfo& info, QWidget* parent);
  void done(int result) override;

  QLineEdit* TitleEdit() const { return title_; }
  QLineEdit* AuthorEdit() const { return author_; }
  QLineEdit* CopyrightEdit() const { return copyright_; }
  QPlainTextEdit* DescriptionEdit() const { return description_; }

private:
  MovieInfo& info_;
  QLineEdit* title_;
  QLineEdit* author_;
  QLineEdit* copyright_;
  QPlainTextEdit* description_;
};

// The movie save dialog: a save-file dialog whose extra area holds "Open movie
// when finished" and, for formats that store movie information,
// "Properties...".
class MovieSaveDialog : public CResizableFileDialog {
public:
  static constexpr int kPropertiesButton = 1090, kOpenCheck = 1091;

  MovieSaveDialog(const std::string& proposedPath, unsigned filterId, MovieInfo* info,
                  bool openWhenFinished, QWidget* parent);

  // The chosen file (the proposed one until OK).
  std::string ChosenPath() const;
  // The check box's state when the name was accepted.
  bool OpenWhenFinished() const { return openWhenFinished_; }
  QCheckBox* OpenCheck() const { return open_; }
  QPushButton* PropertiesButton() const { return properties_; }

  // "AVI File (*.avi)|*.avi|" as the dialog's name filters.
  static QStringList NameFilters(const std::string& filter);

protected:
  void LayOutExtraArea() override;
  bool OnFileNameOK() override;

private:
  MovieInfo* info_;
  bool openWhenFinished_;
  QCheckBox* open_;
  QPushButton* properties_;
};

// The movie save dialog of RealMedia files: a confirmed name must end in
// ".rm" (constant bit rate) or ".rmvb" (variable bit rate), in any case.
// Another extension is replaced in the name field, which gets the focus with
// its text selected, and the dialog stays open for a second confirmation.
class RealMediaSaveDialog : public MovieSaveDialog {
public:
  RealMediaSaveDialog(const std::string& proposedPath, bool variableBitRate, MovieInfo* info, bool openWhenFinished,
                      QWidget* parent);
  const QString& RequiredExtension() const { return required_; }

protected:
  bool OnFileNameOK() override;

private:
  QString required_;  // without the dot
};

// Install with SetMovieSaveChooser so the writers ask through the dialog.
class DesktopMovieSaveChooser : public MovieSaveChooser {
public:
  explicit DesktopMovieSaveChooser(QWidget* parent = nullptr) : parent_(parent) {}
  bool ChooseMovieFile(std::string& path, unsigned filterId, MovieInfo* info,
                       bool& openWhenFinished) override;

private:
  QWidget* parent_;
};
