#include "input.h"

#include <Qt>

#include <cstdlib>
#include <optional>

#include "control.h"
#include "pavonix/navigate/navigator.h"

namespace pavonix::browser {

namespace {
// The navigator's button for the window's button bit, none for another.
std::optional<Navigator::Button> NavButton(int button) {
  if (button == 1) return Navigator::Button::Left;
  if (button == 2) return Navigator::Button::Right;
  if (button == 4) return Navigator::Button::Middle;
  return std::nullopt;
}
// The window's integer positions are the pixels' top-left corners.
constexpr double kPixelCentre = 0.5;
}  // namespace

void InputRouter::pointerPressed(int x, int y, int button, unsigned modifiers) {
  pressX_ = x;
  pressY_ = y;
  pressButton_ = button;
  // With the control's own menu a right click is the menu's, not the scene's.
  if (button == 2 && control_.contextMenu()) return;
  if (auto b = NavButton(button)) {
    ComPtr<IControl> keep(&control_);
    control_.navigator().pointerPress(*b, x + kPixelCentre, y + kPixelCentre, modifiers);
    // A left press over a sensor or Anchor activates it.
    if (button == 1) {
      NodePtr n = control_.navigator().currentObject();
      pressedObject_ = n ? n->weak_from_this() : std::weak_ptr<Node>();
    }
    control_.requestFrame();
  }
}

void InputRouter::pointerReleased(int x, int y, int button) {
  bool click = button == 1 && pressButton_ == 1 && std::abs(x - pressX_) <= 3 && std::abs(y - pressY_) <= 3;
  pressButton_ = 0;
  ComPtr<IControl> keep(&control_);
  if (!(button == 2 && control_.contextMenu())) {
    if (auto b = NavButton(button)) {
      control_.navigator().pointerRelease(*b, x + kPixelCentre, y + kPixelCentre);
      control_.requestFrame();
    }
  }
  if (click) {
    NodePtr pressed = pressedObject_.lock();
    clickActivated_ = pressed.get();
    control_.fireClick();
    clickActivated_ = nullptr;
  }
  pressedObject_.reset();
}

void InputRouter::pointerMoved(int x, int y, int buttons) {
  bool wasOver = control_.navigator().overSensor();
  ComPtr<IControl> keep(&control_);
  control_.navigator().pointerMove(x + kPixelCentre, y + kPixelCentre);
  // A drag moves the camera or a sensor; over a sensor the scene may answer the move.
  if (buttons != 0 || wasOver || control_.navigator().overSensor()) control_.requestFrame();
}

void InputRouter::pointerLeft() {
  ComPtr<IControl> keep(&control_);
  control_.navigator().pointerLeave();
  control_.requestFrame();
}

void InputRouter::wheelTurned(double notches) {
  if (notches == 0) return;
  control_.navigator().wheel(notches);
  control_.requestFrame();
}

void InputRouter::keyChanged(int key, bool down) {
  std::optional<Navigator::Key> k;
  switch (key) {
    case Qt::Key_Up: k = Navigator::Key::Up; break;
    case Qt::Key_Down: k = Navigator::Key::Down; break;
    case Qt::Key_Left: k = Navigator::Key::Left; break;
    case Qt::Key_Right: k = Navigator::Key::Right; break;
    default: return;
  }
  if (down) control_.navigator().keyPress(*k);
  else control_.navigator().keyRelease(*k);
  control_.requestFrame();
}

HResult InputRouter::activate(INode* node) {
  auto* obj = dynamic_cast<NodeObject*>(node);
  Node* n = obj ? obj->live() : nullptr;
  if (!n) return hr::E_UNEXPECTED;  // its world is gone
  // The host answers a click by activating what is under the pointer; the click
  // itself already did (a second touch would undo a toggle).
  if (n == clickActivated_) return hr::S_FALSE;
  ComPtr<IControl> keep(&control_);
  if (!control_.navigator().activate(n)) return hr::E_FAIL;
  control_.requestFrame();
  return hr::S_OK;
}

bool InputRouter::overSensor() const { return control_.navigator().overSensor(); }

}  // namespace pavonix::browser
