/*
 * Draws extra accumulating passes of the current scene and, while a capture is pending, can put a
 * hook of its own in the world in place of the control's. Attach supplies the interfaces,
 * SetPending moves the hooks through Swap, Run draws, and Detach undoes a swap before letting go.
 * The hook reads the owner's state at each call, so a changed condition applies without installing
 * it again.
 */
#include "capture/antialias.h"

#include <algorithm>

using namespace pavonix;

// Holds a plain pointer back to its owner. The hook is reference counted and can outlive the
// owner, so the destructor clears the pointer and Render then returns 0.
class AntialiasPasses::HookObject final : public ComObject<IRenderHook> {
public:
  explicit HookObject(AntialiasPasses* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }
  // Forwards to the control's hook with the frame-pass bit cleared, so the pass is
  // drawn but no frame sink hears of it.
  HResult Render(std::uint32_t flags) override {
    if (!owner_ || !owner_->pending_ || !owner_->controlHook_) return 0;
    if (owner_->forward_ && !owner_->forward_()) return 0;
    // 0xFB drops bit 2 of the second byte, which is 0x0400 in the whole word: 0x0501 goes on as
    // 0x0101.
    const std::uint32_t high = ((flags >> 8) & 0xFB) << 8;
    return owner_->controlHook_->Render((flags & ~0xFF00u) | high);
  }

private:
  AntialiasPasses* owner_;
};

AntialiasPasses::AntialiasPasses() : hook_(new HookObject(this)) {}

AntialiasPasses::~AntialiasPasses() {
  Detach();
  hook_->Detach();
  hook_->Release();
}

IRenderHook* AntialiasPasses::Hook() const { return hook_; }

void AntialiasPasses::Attach(IWorld* world, IRenderView* view, ISceneService* scene,
                             IRenderHook* controlHook) {
  Detach();
  world_ = ComPtr<IWorld>(world);
  view_ = ComPtr<IRenderView>(view);
  scene_ = ComPtr<ISceneService>(scene);
  controlHook_ = ComPtr<IRenderHook>(controlHook);
}

void AntialiasPasses::Detach() {
  // Swap needs both world_ and controlHook_, so this comes before they are reset.
  if (swapped_) Swap(false);
  pending_ = false;
  world_.reset();
  view_.reset();
  scene_.reset();
  controlHook_.reset();
  ownBackground_.reset();
  ownLight_.reset();
  haveColour_ = false;
  colour_ = 0;
}

void AntialiasPasses::Swap(bool in) {
  if (!world_ || !controlHook_) return;
  if (in) {
    world_->RemoveRenderHook(controlHook_.get());
    world_->AddRenderHook(hook_);
    swapped_ = true;
  } else {
    world_->RemoveRenderHook(hook_);
    world_->AddRenderHook(controlHook_.get());
    swapped_ = false;
  }
}

void AntialiasPasses::SetPending(bool pending, bool swapHooks) {
  // Repeating the current state does nothing, so swapHooks counts only on the change to pending.
  if (pending == pending_) return;
  pending_ = pending;
  if (pending && swapHooks && controlHook_) Swap(true);
  else if (!pending && swapped_) Swap(false);
}

void AntialiasPasses::Run(unsigned passes, std::int32_t backColor, bool headlight,
                          const std::function<void(bool)>& freeze) {
  if (!world_ || !view_) return;
  passes = std::min(passes, kMaxPasses);
  ComPtr<INode> background;
  if (hr::Failed(world_->GetBoundBackground(background.put())) || !background) {
    background.reset();
    if (!ownBackground_ && scene_) scene_->CreateNode("Background", 1, ownBackground_.put());
    if (ownBackground_) {
      // The node is coloured again only when backColor changes. Red is the lowest byte: 0x00FF8000
      // gives red 0, green 128/255 and blue 1.
      if (!haveColour_ || colour_ != backColor) {
        ComPtr<IField> sky;
        if (hr::Succeeded(ownBackground_->GetField("skyColor", sky.put())) && sky)
          sky->SetColor(0, static_cast<float>(backColor & 0xFF) / 255.0f,
                        static_cast<float>((backColor >> 8) & 0xFF) / 255.0f,
                        static_cast<float>((backColor >> 16) & 0xFF) / 255.0f);
        ComPtr<IField> bind;
        bool bound = false;
        if (hr::Succeeded(ownBackground_->GetField("set_bind", bind.put())) && bind &&
            hr::Succeeded(bind->GetBool(&bound)) && !bound)
          bind->SetBool(true);
        ownBackground_->Commit();
        colour_ = backColor;
        haveColour_ = true;
      }
      background = ownBackground_;
    }
  }
  ComPtr<INode> light;
  if (headlight) {
    if (!ownLight_ && scene_) scene_->CreateNode("DirectionalLight", 1, ownLight_.put());
    light = ownLight_;
  }

  // Starting from 0 makes the accumulate bit count as clear if GetFlags writes nothing.
  std::uint32_t flags = 0;
  view_->GetFlags(&flags);
  const bool wasSet = (flags & kViewAccumulate) != 0;
  if (!wasSet) view_->SetFlags(kViewAccumulate, kViewAccumulate);
  if (freeze) freeze(true);
  for (unsigned i = 0; i < passes; ++i) {
    // The renderer can draw only the bound Background; when the program's own could
    // not be bound, the pass draws with whatever is bound.
    if (hr::Failed(world_->RenderPass(view_.get(), background.get(), light.get())))
      world_->RenderPass(view_.get(), nullptr, light.get());
  }
  if (freeze) freeze(false);
  if (!wasSet) view_->SetFlags(kViewAccumulate, 0);
}
