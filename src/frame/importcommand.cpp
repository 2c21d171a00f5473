/*
 * Connects the playlist import dialog to the frame and carries out the start-up steps that come
 * before the window: the registry entry and the control check.
 */
#include "frame/importcommand.h"

#include <QCoreApplication>

#include "app/base/commandids.h"
#include "app/base/regkey.h"
#include "dialogs/install/installcontroldialog.h"
#include "frame/mainframe.h"
#include "host/control/controlregistration.h"
#include "stringids.h"
#include "view/shell/importscenedialog.h"

void InstallImportCommand(CMainFrame& frame, const saver::PlaylistReader* reader) {
  if (!reader) return;
  frame.SetCommandHandler(cmd_id::Import, [&frame, reader] {
    ImportSceneDialog dialog(*reader, &frame);
    if (dialog.exec() == QDialog::Accepted && !dialog.SelectedScene().empty())
      frame.OpenScene(dialog.SelectedScene());
  });
}

bool RunStartupChecks(const std::function<bool()>& installDialog) {
  {
    // The block ends the key object's life before the check, which may run a dialog. A null key
    // skips the write but not the check.
    RegKey key(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, true);
    if (!key.IsNull()) key.SetString("Path", QCoreApplication::applicationFilePath().toStdString());
  }
  return EnsureControlPresent(installDialog ? installDialog : [] { return RunInstallControlDialog(); });
}
