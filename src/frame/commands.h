// The desktop's commands: their ids, menu texts, prompts and tool tips (from the
// string table), the menu bar's layout and the two toolbars' buttons.
#pragma once

#include <QKeySequence>
#include <QString>
#include <vector>

#include "app/base/commandids.h"

// One command as the menus and toolbars show it.
struct CommandText {
  QString menu;      // menu text without the key name after a tab ("&Walk")
  QString prompt;    // status-bar prompt (before the line break of the command string)
  QString toolTip;   // tool tip and button label (after the line break)
  QKeySequence keys; // the command's key
};

CommandText CommandTexts(unsigned id);
// Commands with a check mark.
bool IsCheckCommand(unsigned id);

// The menu bar: top-level menus in order, each with its items (ids, separators and the
// markers above).
struct MenuLayout {
  QString title;
  std::vector<unsigned> items;
};
const std::vector<MenuLayout>& MainMenuLayout();
// The Camera menu's "&Viewpoints" submenu title.
QString ViewpointsMenuTitle();

// Toolbar buttons in order; 0 is a separator.
const std::vector<unsigned>& StandardButtons();
const std::vector<unsigned>& NavigationButtons();
// Every command id the menus and toolbars carry (no markers, no separators).
std::vector<unsigned> AllCommandIds();
