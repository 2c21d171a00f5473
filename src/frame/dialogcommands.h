// The main window's commands whose dialogs live in the dialogs library: Options,
// Go to Time, About and the watermark placement window. RunDesktop installs them
// on the window once it is created; tests install them on their own window.
#pragma once

class CMainFrame;

void InstallDialogCommands(CMainFrame& frame);
