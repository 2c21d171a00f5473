// A frame-rendered sink that counts the frames the browser control draws (each
// one it tells its sinks about). Owned by its user: the reference count never
// deletes it.
#pragma once

#include <cstdint>

#include "pavonix/browser/interfaces.h"

namespace testsupport {

class FrameCounter final : public pavonix::IFrameSink {
public:
  pavonix::HResult QueryInterface(pavonix::InterfaceId id, void** out) override {
    if (!out) return pavonix::hr::E_POINTER;
    *out = nullptr;
    if (id != pavonix::iid::FrameSink && id != pavonix::InterfaceId::Unknown) return pavonix::hr::E_NOINTERFACE;
    *out = static_cast<pavonix::IFrameSink*>(this);
    AddRef();
    return pavonix::hr::S_OK;
  }
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override { return --refs_; }
  pavonix::HResult OnViewChange() override { return pavonix::hr::E_NOTIMPL; }
  pavonix::HResult OnClose() override { return pavonix::hr::E_NOTIMPL; }
  pavonix::HResult OnFrameRendered() override {
    ++frames;
    return pavonix::hr::S_OK;
  }
  long frames = 0;

private:
  std::uint32_t refs_ = 1;
};

}  // namespace testsupport
