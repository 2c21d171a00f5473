#include "dialogs/controlhelp.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QObject>
#include <QWidget>

#include "dialogs/dialogutil.h"

namespace {

HelpTopicViewer& Viewer() {
  static HelpTopicViewer viewer;
  return viewer;
}

// The last visible direct-or-nested child of `dialog` (in child order) containing pos.
QWidget* ChildAt(QWidget* dialog, QPoint globalPos) {
  QWidget* found = nullptr;
  const auto children = dialog->findChildren<QWidget*>();
  for (QWidget* w : children) {
    if (!w->isVisible() || w->isWindow()) continue;
    QPoint local = w->mapFromGlobal(globalPos);
    if (w->rect().contains(local)) found = w;
  }
  return found;
}

// The control a help request is about: walks up from a sub-widget (the line edit of
// a combo box, the viewport of a list) to the widget that carries an id.
QWidget* WithId(QWidget* w, QWidget* dialog) {
  for (QWidget* p = w; p && p != dialog; p = p->parentWidget())
    if (ControlId(p) != 65535 || qobject_cast<QGroupBox*>(p)) return p;
  return w;
}

class HelpFilter final : public QObject {
public:
  explicit HelpFilter(QWidget* dialog) : QObject(dialog), dialog_(dialog) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
      QWidget* focus = QApplication::focusWidget();
      if (focus && dialog_->isAncestorOf(focus)) {
        QPoint pos = focus->mapToGlobal(focus->rect().center());
        if (ShowControlHelp(dialog_, WithId(focus, dialog_), HelpCommand::Popup, pos)) return true;
      }
    } else if (event->type() == QEvent::ContextMenu) {
      auto* w = qobject_cast<QWidget*>(watched);
      auto* menu = static_cast<QContextMenuEvent*>(event);
      if (w && (w == dialog_ || dialog_->isAncestorOf(w)) &&
          ShowControlHelp(dialog_, w == dialog_ ? w : WithId(w, dialog_), HelpCommand::WhatsThis,
                          menu->globalPos()))
        return true;
    }
    return false;
  }

private:
  QWidget* dialog_;
};

}  // namespace

unsigned ControlHelpTopic(QWidget* control) {
  if (!control) return 0;
  if (qobject_cast<QGroupBox*>(control)) return 0x5000;
  int id = ControlId(control);
  if (id >= 65535) {
    // A label names the control it belongs to; otherwise the next one in tab order.
    QWidget* next = nullptr;
    if (auto* label = qobject_cast<QLabel*>(control)) next = label->buddy();
    if (!next) {
      for (QWidget* w = control->nextInFocusChain(); w && w != control; w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus) {
          next = w;
          break;
        }
      }
    }
    id = next ? ControlId(next) : 65535;
  }
  if (id >= 1 && id <= 1999) return 0x50000u + static_cast<unsigned>(id);
  return 0;
}

void SetHelpTopicViewer(HelpTopicViewer viewer) { Viewer() = std::move(viewer); }

bool ShowControlHelp(QWidget* dialog, QWidget* control, HelpCommand command, QPoint globalPos) {
  if (control == dialog && dialog) {
    control = ChildAt(dialog, globalPos);
    if (control) control = WithId(control, dialog);
  }
  unsigned topic = ControlHelpTopic(control);
  if (topic == 0 || !Viewer()) return false;
  return Viewer()(topic, command, control, globalPos);
}

void InstallControlHelp(QWidget* dialog) {
  auto* filter = new HelpFilter(dialog);
  dialog->installEventFilter(filter);
  const auto children = dialog->findChildren<QWidget*>();
  for (QWidget* w : children) w->installEventFilter(filter);
}
