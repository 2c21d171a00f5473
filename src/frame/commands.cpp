/*
 * Describes the desktop's commands as data for the code that builds menus and toolbars.
 * CommandTexts joins the string-table entry stored under the command's own id with the menu text
 * and key from kMenuTexts, and the layout functions give the order of menus and buttons as lists
 * of ids. AllCommandIds gathers those lists into one without repeats, so a command added to a menu
 * or toolbar turns up there by itself. Its menu text, key and check mark still have to be entered
 * in kMenuTexts and IsCheckCommand.
 */
#include "frame/commands.h"

#include <algorithm>

#include "stringtable.h"

namespace {

// Menu text of a command: the string-table entry `textId`.
struct MenuText {
  unsigned command;
  unsigned textId;
  const char* keys;  // portable key text, "" for none
};

// Commands missing here, such as New and Viewpoints, get no key, and their tool tip serves as menu
// text.
constexpr MenuText kMenuTexts[] = {
    {cmd_id::Open, 23004, "Ctrl+O"},
    {cmd_id::OpenUrl, 23005, ""},
    {cmd_id::Import, 23000, ""},
    {cmd_id::EditWithTessellor, 23001, ""},
    {cmd_id::ExportImage, 23006, ""},
    {cmd_id::Exit, 23007, ""},
    {cmd_id::Copy, 23021, "Ctrl+C"},
    {cmd_id::Options, 23020, ""},
    {cmd_id::Play, 23041, ""},
    {cmd_id::PlayAll, 23042, ""},
    {cmd_id::Pause, 23043, ""},
    {cmd_id::Stop, 23044, ""},
    {cmd_id::Record, 23045, ""},
    {cmd_id::Reset, 23046, ""},
    {cmd_id::GoToTime, 23040, "Ctrl+G"},
    {viewcmd::Walk, 23060, ""},
    {viewcmd::Fly, 23061, ""},
    {viewcmd::Examine, 23062, ""},
    {viewcmd::Avatar, 23063, ""},
    {viewcmd::None, 23064, ""},
    {viewcmd::Plan, 23065, ""},
    {viewcmd::Pan, 23066, ""},
    {viewcmd::Turn, 23067, ""},
    {viewcmd::Roll, 23068, ""},
    {viewcmd::Headlight, 23069, ""},
    {viewcmd::Collider, 23070, ""},
    {viewcmd::Align, 23071, ""},
    {viewcmd::Fit, 23072, ""},
    {viewcmd::PreviousViewpoint, 23073, "PgUp"},
    {viewcmd::NextViewpoint, 23074, "PgDown"},
    {cmd_id::ToggleToolbar, 23081, ""},
    {cmd_id::ToggleNavigationBar, 23082, ""},
    {cmd_id::ToggleStatusBar, 23083, ""},
    {cmd_id::LockToolbars, 61464, ""},
    {cmd_id::Console, 23080, ""},
    {cmd_id::Watermark, 23084, ""},
    {cmd_id::Help, 23101, "F1"},
    {cmd_id::HelpIndex, 23102, ""},
    {cmd_id::HelpSearch, 23103, ""},
    {cmd_id::About, 23104, ""},
};

QString Text(unsigned id) { return QString::fromStdString(LoadResString(id)); }

}  // namespace

// Splits the command's string at its first line break: "Opens a scene\nOpen" yields the prompt
// "Opens a scene" and the tool tip "Open". Without a break the whole string is the prompt and the
// tool tip stays empty.
CommandText CommandTexts(unsigned id) {
  CommandText out;
  const QString command = QString::fromStdString(LoadResString(id));
  const int lineBreak = static_cast<int>(command.indexOf('\n'));
  out.prompt = lineBreak < 0 ? command : command.left(lineBreak);
  out.toolTip = lineBreak < 0 ? QString() : command.mid(lineBreak + 1);
  for (const MenuText& m : kMenuTexts) {
    if (m.command != id) continue;
    QString menu = Text(m.textId);
    // The key name after the tab is the key's own text in Qt's menus.
    const int tab = static_cast<int>(menu.indexOf('\t'));
    // "&Open\tCtrl+O" becomes "&Open". Left in, the key name would stand beside the one Qt adds
    // from the key sequence.
    if (tab >= 0) menu = menu.left(tab);
    out.menu = menu;
    // Portable text is read the same way in every interface language; an empty string makes an
    // empty sequence, meaning no key.
    out.keys = QKeySequence(QString::fromLatin1(m.keys), QKeySequence::PortableText);
    break;
  }
  // Covers commands without a row in the table as well as rows whose text turns out empty.
  if (out.menu.isEmpty()) out.menu = out.toolTip;
  return out;
}

bool IsCheckCommand(unsigned id) {
  // Decides by a fixed list, so a new command that shows a state must be added here; anything
  // unlisted, such as Stop or Reset, counts as a plain command.
  switch (id) {
    case cmd_id::Record:
    case cmd_id::Play:
    case cmd_id::PlayAll:
    case cmd_id::Pause:
    case cmd_id::Watermark:
    case cmd_id::Console:
    case cmd_id::ToggleToolbar:
    case cmd_id::ToggleNavigationBar:
    case cmd_id::ToggleStatusBar:
    case cmd_id::LockToolbars:
    case viewcmd::Walk:
    case viewcmd::Fly:
    case viewcmd::Examine:
    case viewcmd::None:
    case viewcmd::Avatar:
    case viewcmd::Plan:
    case viewcmd::Pan:
    case viewcmd::Turn:
    case viewcmd::Roll:
    case viewcmd::Headlight:
    case viewcmd::Collider:
      return true;
    default:
      return false;
  }
}

const std::vector<MenuLayout>& MainMenuLayout() {
  using namespace cmd_id;
  // Filled on the first call and kept for the rest of the run. The titles are read from the string
  // table at that moment, and later calls return the same object, so references to it stay valid.
  static const std::vector<MenuLayout> layout = {
      {Text(23008),
       {Open, OpenUrl, Import, Separator, EditWithTessellor, Separator, ExportImage, Separator, RecentFiles,
        Separator, Exit}},
      {Text(23022), {Copy, Separator, Options}},
      {Text(23085),
       {ToggleToolbar, ToggleNavigationBar, LockToolbars, ToggleStatusBar, Separator, Watermark, Console}},
      {Text(23047), {Play, PlayAll, Pause, Stop, Separator, Record, Separator, Reset, GoToTime}},
      {Text(23076),
       {viewcmd::Walk, viewcmd::Fly, viewcmd::Examine, viewcmd::Avatar, viewcmd::None, Separator,
        viewcmd::Plan, viewcmd::Pan, viewcmd::Turn, viewcmd::Roll, Separator,
        viewcmd::Headlight, viewcmd::Collider, Separator,
        viewcmd::Align, viewcmd::Fit, Separator,
        viewcmd::PreviousViewpoint, viewcmd::NextViewpoint, ViewpointsSubmenu}},
      {Text(23100), {Help, HelpIndex, HelpSearch, Separator, About}},
  };
  return layout;
}

QString ViewpointsMenuTitle() { return Text(23075); }

const std::vector<unsigned>& StandardButtons() {
  using namespace cmd_id;
  // Bare names come from cmd_id here. The zeros only group the buttons, and AllCommandIds drops
  // them again.
  static const std::vector<unsigned> buttons = {
      New, Open, OpenUrl, 0, Copy, ExportImage, 0, Watermark, 0,
      Reset, Stop, Pause, 0, Play, PlayAll, Record, 0, Help};
  return buttons;
}

const std::vector<unsigned>& NavigationButtons() {
  using namespace viewcmd;
  static const std::vector<unsigned> buttons = {
      Walk, Fly, Examine, None, 0, Plan, Pan, Turn, Roll, 0,
      Align, Fit, Viewpoints, PreviousViewpoint, NextViewpoint, 0, Headlight, Collider};
  return buttons;
}

// Collects ids in order of first appearance: menus, then the standard and navigation buttons. Open
// is in both a menu and a toolbar but is listed once, while New and Viewpoints come in only
// through the buttons.
std::vector<unsigned> AllCommandIds() {
  std::vector<unsigned> ids;
  auto add = [&ids](unsigned id) {
    // Relies on the numbering of the ids: whatever is not above RecentFiles is left out, which
    // removes the zeros of the button lists and RecentFiles itself. A real command therefore needs
    // an id above it. The linear search for repeats is cheap for a list this short.
    if (id > cmd_id::RecentFiles && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  for (const MenuLayout& menu : MainMenuLayout())
    for (unsigned id : menu.items) add(id);
  for (unsigned id : StandardButtons()) add(id);
  for (unsigned id : NavigationButtons()) add(id);
  add(viewcmd::Restore);  // a key-less command without a menu item or button
  return ids;
}
