// The ids of the program's commands, bands and status panes, each defined here once:
// the window's menus and toolbars carry them, the 3D view runs its own (viewcmd), and
// the document names the ones it checks, enables and fills.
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

// The 3D view's own commands: navigation, viewpoints, camera and console.
namespace viewcmd {
constexpr unsigned ShowHiddenViewpoints = 2999;
constexpr unsigned ViewpointBase = 3000;  // 3000 + i: viewpoint i (1-based); 3000 "(Empty)"
constexpr unsigned ViewpointLast = 4000;
constexpr unsigned Console = cmd_id::Console;
constexpr unsigned Walk = 32792;
constexpr unsigned Fly = 32793;
constexpr unsigned Examine = 32794;
constexpr unsigned None = 32795;
constexpr unsigned Plan = 32796;
constexpr unsigned Pan = 32797;
constexpr unsigned Turn = 32798;
constexpr unsigned Roll = 32799;
constexpr unsigned Align = 32800;
constexpr unsigned Restore = 32801;
constexpr unsigned Headlight = 32802;
constexpr unsigned Collider = 32803;
constexpr unsigned PreviousViewpoint = 32804;
constexpr unsigned NextViewpoint = 32805;
constexpr unsigned Avatar = 32806;
constexpr unsigned Viewpoints = 32807;
constexpr unsigned Fit = 32808;
constexpr unsigned Copy = cmd_id::Copy;
}  // namespace viewcmd
