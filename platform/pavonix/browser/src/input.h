// The user's input to the control: pointer, wheel and arrow keys from its window go
// to the navigator (camera and pointing-device sensors); a left press and release
// within 3 pixels is a click (the Click event); activating the current object clicks
// it as the user would.
#pragma once

#include <memory>

#include "pavonix/browser/interfaces.h"
#include "pavonix/vrml/node.h"

namespace pavonix::browser {

class Control;

class InputRouter {
 public:
  explicit InputRouter(Control& control) : control_(control) {}

  // Render-target pixels from the top-left. Buttons: 1 left, 2 right, 4 middle;
  // modifiers: Navigator::Modifier bits.
  void pointerPressed(int x, int y, int button, unsigned modifiers = 0);
  void pointerReleased(int x, int y, int button);
  void pointerMoved(int x, int y, int buttons);
  void pointerLeft();
  void wheelTurned(double notches);
  // Qt key codes; the arrows navigate.
  void keyChanged(int key, bool down);
  // Clicks a node of the world as the user would (ICurrentObject::Activate). S_FALSE
  // when the click whose event is being told already acted on it.
  HResult activate(INode* node);
  // Whether the pointer is over something the user can click in the scene.
  bool overSensor() const;
  // The world's content changed: a press on the old content clicks nothing.
  void forgetPress() { pressedObject_.reset(); }

 private:
  Control& control_;
  int pressX_ = 0, pressY_ = 0, pressButton_ = 0;
  // What the left press went down on, and, while the Click event is told, what that
  // click already activated.
  std::weak_ptr<Node> pressedObject_;
  Node* clickActivated_ = nullptr;
};

}  // namespace pavonix::browser
