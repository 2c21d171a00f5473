/*
 * Gives the frame the commands that need a dialog or a second window, and installs the help
 * callbacks of the file dialogs and dialog controls. Frame commands live in the frame's own table,
 * so their lambdas hold it by reference; the callbacks installed outside the frame hold a QPointer
 * or a shared_ptr instead. Both kinds of help read a HelpBook: the pages through CHelpWindow, the
 * pop-up topics through the viewer.
 */
#include "frame/desktopcommands.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QWhatsThis>

#include <memory>

#include "app/base/userinterface.h"
#include "dialogs/controlhelp.h"
#include "dialogs/filedialog/filedialogex.h"
#include "frame/commands.h"
#include "frame/helpwindow.h"
#include "frame/mainframe.h"
#include "stringids.h"
#include "stringtable.h"
#include "view/shell/openurldialog.h"
#include "view/shell/singleinstance.h"

namespace {

// Must match the object name that CHelpWindow's constructor sets: the window is found by it, and
// with another name each help command would make a new window.
constexpr char kHelpWindowName[] = "HelpWindow";

void ShowHelp(CMainFrame& frame, HelpView view) {
  CHelpWindow* window = FrameHelpWindow(frame);
  // The frame becomes the parent, which owns the window and lets FrameHelpWindow find it again.
  // The window stays even when Show fails.
  if (!window) window = new CHelpWindow(CHelpWindow::DefaultFolder(), &frame);
  if (!window->Show(view))
    AppUI().MessageBox(LoadResString(IDS_MSG_HELP_FAILED), UserInterface::Icon::Exclamation,
                       UserInterface::Buttons::Ok);
}

}  // namespace

CHelpWindow* FrameHelpWindow(CMainFrame& frame) {
  return frame.findChild<CHelpWindow*>(kHelpWindowName, Qt::FindDirectChildrenOnly);
}

void InstallDesktopCommands(CMainFrame& frame) {
  frame.SetCommandHandler(cmd_id::OpenUrl, [&frame] {
    if (const auto address = RunOpenUrlDialog(&frame, &CMainFrame::PromptSceneFileName)) frame.OpenScene(*address);
  });
  frame.SetCommandHandler(cmd_id::Help, [&frame] { ShowHelp(frame, HelpView::Contents); });
  frame.SetCommandHandler(cmd_id::HelpIndex, [&frame] { ShowHelp(frame, HelpView::Index); });
  frame.SetCommandHandler(cmd_id::HelpSearch, [&frame] { ShowHelp(frame, HelpView::Search); });
  // The file dialogs' Help button opens the contents.
  CFileDialogEx::SetHelpHandler([window = QPointer<CMainFrame>(&frame)](unsigned) {
    if (window) ShowHelp(*window, HelpView::Contents);
  });
}

void InstallHelpTopicViewer(std::shared_ptr<const HelpBook> book) {
  if (!book) {
    SetHelpTopicViewer({});
    return;
  }
  SetHelpTopicViewer([book](unsigned topic, HelpCommand command, QWidget* control, QPoint globalPos) {
    const QString text = book->Topic(topic);
    if (text.isEmpty()) return false;
    if (command == HelpCommand::Popup) {
      QWhatsThis::showText(globalPos, text, control);
      return true;
    }
    // A right click offers the topic; on a text field after its own edit commands
    // (Undo, Cut, Copy, Paste ...), which keep working as they always do.
    QLineEdit* edit = qobject_cast<QLineEdit*>(control);
    // A spin box or an editable combo box holds an inner line edit; without one `edit` stays null
    // and a plain menu is used.
    if (!edit && (qobject_cast<QAbstractSpinBox*>(control) || qobject_cast<QComboBox*>(control)))
      edit = control->findChild<QLineEdit*>();
    std::unique_ptr<QMenu> menu(edit ? edit->createStandardContextMenu() : new QMenu(control));
    menu->setObjectName("ControlContextMenu");
    if (edit) menu->addSeparator();
    // The item's text is Qt's own "What's This?" (the action it comes with would
    // enter the what's-this mode instead of showing the topic).
    QAction* probe = QWhatsThis::createAction(menu.get());
    QAction* whatsThis = menu->addAction(probe->text());
    delete probe;
    // exec gives null when the menu is dismissed, so no topic is shown; the click still counts as
    // handled.
    if (menu->exec(globalPos) == whatsThis) QWhatsThis::showText(globalPos, text, control);
    return true;
  });
}

void AcceptHandOvers(SingleInstance& instance, CMainFrame& frame) {
  QObject::connect(&instance, &SingleInstance::sceneNameReceived, &frame, [&frame](const QString& name) {
    // raise and activateWindow don't bring back a minimized window, so it is restored first.
    if (frame.isMinimized()) frame.showNormal();
    frame.raise();
    frame.activateWindow();
    frame.OpenScene(name.toStdString());
  });
}
