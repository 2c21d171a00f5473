#include "dialogcommands.h"

#include "aboutbox.h"
#include "commands.h"
#include "mainframe.h"

void InstallDialogCommands(CMainFrame& frame) {
  frame.SetCommandHandler(cmd_id::About, [&frame] {
    CAboutBox box(&frame);
    box.exec();
  });
}
