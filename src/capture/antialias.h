// Antialiased recording: the control renders a recorded frame several more times in
// its accumulate mode (the passes average into one frame) while the scene time stands
// still, and only then is the frame captured. While such a capture waits, the
// program's own render hook can take the place of the control's in the world, so that
// frames the control renders meanwhile are drawn but reported to nobody.
#pragma once

#include <cstdint>
#include <functional>

#include "pavonix/browser/interfaces.h"

class AntialiasPasses {
public:
  AntialiasPasses();
  ~AntialiasPasses();
  AntialiasPasses(const AntialiasPasses&) = delete;
  AntialiasPasses& operator=(const AntialiasPasses&) = delete;

  // The control's renderer, view, scene service and own render hook (each may be null).
  void Attach(pavonix::IWorld* world, pavonix::IRenderView* view, pavonix::ISceneService* scene,
              pavonix::IRenderHook* controlHook);
  // Puts the control's hook back, lets go of every interface and of the program's own
  // Background and DirectionalLight nodes, and forgets the colour the Background was
  // made for.
  void Detach();

  // Whether the program's hook passes calls on to the control's (the document answers:
  // a capture waits and recording is on).
  void SetForwardCondition(std::function<bool()> condition) { forward_ = std::move(condition); }

  // Entering the pending state with swapHooks swaps the program's hook in for the
  // control's; leaving it swaps them back. Without swapHooks only the state changes.
  void SetPending(bool pending, bool swapHooks);
  bool IsPending() const { return pending_; }
  bool HooksSwapped() const { return swapped_; }

  // Renders `passes` extra passes into the view at the current scene time: with the
  // scene's bound Background, or else with the program's own one coloured after
  // backColor (0x00BBGGRR), and with a headlight when headlight is on. The view's
  // accumulate flag is set for the passes (and cleared again when it was clear);
  // freeze(true) before the first pass and freeze(false) after the last.
  // At most kMaxPasses are drawn: the count is a hand-set registry value, and far
  // more passes add nothing to the picture but minutes per frame during which an
  // interrupt waits.
  static constexpr unsigned kMaxPasses = 256;
  void Run(unsigned passes, std::int32_t backColor, bool headlight,
           const std::function<void(bool)>& freeze);

  // The program's render hook (for tests and for callers that install it themselves).
  pavonix::IRenderHook* Hook() const;
  // The program's own Background node (null until a run needed it).
  pavonix::INode* OwnBackground() const { return ownBackground_.get(); }

private:
  class HookObject;
  void Swap(bool in);

  pavonix::ComPtr<pavonix::IWorld> world_;
  pavonix::ComPtr<pavonix::IRenderView> view_;
  pavonix::ComPtr<pavonix::ISceneService> scene_;
  pavonix::ComPtr<pavonix::IRenderHook> controlHook_;
  pavonix::ComPtr<pavonix::INode> ownBackground_;
  pavonix::ComPtr<pavonix::INode> ownLight_;
  bool haveColour_ = false;
  std::int32_t colour_ = 0;
  HookObject* hook_ = nullptr;
  std::function<bool()> forward_;
  bool pending_ = false;
  bool swapped_ = false;
};
