// The ids of the program's commands, bands and status panes: the window's menus and
// toolbars carry them, and the document names the ones it checks, enables and fills.
#pragma once

namespace cmd_id {
// File
constexpr unsigned New = 57600;
constexpr unsigned Open = 57601;
constexpr unsigned OpenUrl = 32776;
constexpr unsigned Import = 32777;
constexpr unsigned ExportImage = 32778;
constexpr unsigned EditWithTessellor = 32779;
constexpr unsigned Exit = 57665;
constexpr unsigned RecentFirst = 57616;
constexpr unsigned RecentLast = 57631;
// Edit
constexpr unsigned Copy = 57634;
constexpr unsigned Options = 32785;
// View
constexpr unsigned ToggleToolbar = 59409;
constexpr unsigned ToggleNavigationBar = 59410;
constexpr unsigned ToggleStatusBar = 59393;
constexpr unsigned LockToolbars = 32822;
constexpr unsigned Console = 32780;
constexpr unsigned Watermark = 32781;
// Control
constexpr unsigned Record = 32782;
constexpr unsigned Stop = 32784;
constexpr unsigned Reset = 32786;
constexpr unsigned Play = 32787;
constexpr unsigned PlayAll = 32788;
constexpr unsigned Pause = 32789;
constexpr unsigned GoToTime = 32790;
// Help
constexpr unsigned Help = 32809;
constexpr unsigned HelpSearch = 32810;
constexpr unsigned HelpIndex = 57666;
constexpr unsigned About = 57664;
// The document's watermark switch (double-click on the watermark pane).
constexpr unsigned ToggleWatermark = 1114;
// Bands and panes
constexpr unsigned MenuBar = 59408;
constexpr unsigned ReBar = 59411;
constexpr unsigned StatusBar = 59393;
constexpr unsigned PaneProgress = 59142;
constexpr unsigned PanePosition = 59143;
constexpr unsigned PaneDuration = 59144;
constexpr unsigned PaneLoad = 59145;
constexpr unsigned PaneWatermark = 59146;
// Markers in the menu layout (not commands).
constexpr unsigned Separator = 0;
constexpr unsigned ViewpointsSubmenu = 1;
constexpr unsigned RecentFiles = 2;
}  // namespace cmd_id
