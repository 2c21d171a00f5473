// ImportSceneDialog: picks a scene of one of the screen saver's playlists. The
// playlists come from the playlist reader; built-in scenes are looked up in the scene
// module beside the program. The window is resizable and reopens at its last size
// ("SSaverImportDlg" in the application key), never below its first size.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "saver/module.h"
#include "saver/playlists.h"

class QComboBox;
class QPushButton;
class QSizeGrip;
class QTreeWidget;

class ImportSceneDialog : public QDialog {
  Q_OBJECT
 public:
  // The icons of the scene list.
  enum SceneIcon { kIconScene = 1, kIconBuiltIn = 2, kIconMissing = 3 };
  // The list items' role holding their SceneIcon.
  static constexpr int kIconRole = Qt::UserRole + 1;

  ImportSceneDialog(const saver::PlaylistReader& reader, QWidget* parent = nullptr);
  ~ImportSceneDialog() override;

  // The name to open, after the dialog was closed with OK.
  const std::string& SelectedScene() const { return selectedScene_; }
  // Rebuilds the scene list for the selected playlist.
  void FillSceneList();
  // The name the selected item opens; empty when none is selected or it can't open.
  std::string GetSelectedSceneName() const;

  QComboBox* PlaylistBox() const { return playlistBox_; }
  QTreeWidget* SceneList() const { return sceneList_; }
  bool SingleClick() const { return singleClick_; }

  void accept() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void done(int result) override;

 private:
  void ApplyClickStyle();
  void UpdateOk();
  void OpenDropDown();
  void SaveSize();

  const saver::PlaylistReader& reader_;
  QTreeWidget* sceneList_ = nullptr;
  QComboBox* playlistBox_ = nullptr;
  QPushButton* ok_ = nullptr;
  QSizeGrip* sizeGrip_ = nullptr;
  std::string selectedScene_;
  std::vector<std::string> sceneNames_;
  saver::SceneModule module_;
  bool haveModule_ = false;
  bool singleClick_ = false;
  bool sizeSaved_ = false;
};

// The playlist component of the screen saver, as start-up creates it: null when the
// screen saver is not installed (Import is then disabled).
std::unique_ptr<saver::PlaylistReader> CreatePlaylistReader();

// The icons of the scene list (ImportSceneDialog::SceneIcon), drawn here so they
// look the same everywhere.
QIcon SceneListIcon(int icon);
