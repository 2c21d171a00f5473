// The desktop's commands whose work lies outside the window: Open URL with its
// history, the help pages and the context help of dialog controls.
#pragma once

#include <memory>

class CMainFrame;
class SingleInstance;
class CHelpWindow;
class HelpBook;

// Installs Open URL and the help commands (Help for the contents, HelpIndex,
// HelpSearch) on `frame`. The help window is made on first use as a window of the
// frame; without help pages each help command says "Failed to launch help.". The
// file dialogs' Help button shows the contents. Open URL's Browse is the program's
// open-file dialog.
void InstallDesktopCommands(CMainFrame& frame);

// The help window of `frame` (made by the first help command); null before.
CHelpWindow* FrameHelpWindow(CMainFrame& frame);

// Makes F1 and right clicks on dialog controls show their topic from `book`.
// Null removes the viewer.
void InstallHelpTopicViewer(std::shared_ptr<const HelpBook> book);

// Scene names handed over by later starts open in `frame`, which comes forward.
void AcceptHandOvers(SingleInstance& instance, CMainFrame& frame);
