// File > Import Screen Saver Scene: the playlist import dialog and the start-up
// steps around the browser control (the program's path in the settings, the
// presence check with the installation dialog).
#pragma once

#include <functional>

class CMainFrame;
class QWidget;
namespace saver {
class PlaylistReader;
}

// Gives `frame` the Import command when there is a playlist reader (without one the
// command stays disabled): the dialog's chosen scene opens like any scene. The
// reader must outlive the frame.
void InstallImportCommand(CMainFrame& frame, const saver::PlaylistReader* reader);

// Start-up, in order: writes the program file's path to the value "Path" of the
// application key, then makes sure the control is present, running
// `installDialog` (the installation dialog by default) when it is missing or older
// than version 4. False when the program must end.
bool RunStartupChecks(const std::function<bool()>& installDialog = {});
