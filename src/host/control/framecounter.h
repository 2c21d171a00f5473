// A frame-rendered sink that counts the frames the browser control draws (each one it
// tells its frame sinks about). Owned by its user: the reference count never deletes
// it, so it lives as a member or a local that outlives the control's hold on it.
#pragma once

#include "pavonix/browser/interfaces.h"

class FrameCounter final : public pavonix::ComObject<pavonix::IFrameSink> {
public:
  pavonix::HResult OnViewChange() override { return pavonix::hr::E_NOTIMPL; }
  pavonix::HResult OnClose() override { return pavonix::hr::E_NOTIMPL; }
  pavonix::HResult OnFrameRendered() override {
    ++frames;
    return pavonix::hr::S_OK;
  }
  long frames = 0;

private:
  void LastReleased() override {}
};
