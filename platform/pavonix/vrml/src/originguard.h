// The loader a world hands out: every request of the world (inlines, prototypes,
// textures, sounds, scripts, createVrmlFromURL) passes the origin rule here before it
// reaches the host's loader. Candidates the rule refuses are dropped with a console
// error naming them; a request left with none fails with E_ACCESSDENIED.
#pragma once

#include <string>
#include <vector>

#include "pavonix/vrml/com.h"
#include "pavonix/vrml/console.h"
#include "pavonix/vrml/loader.h"

namespace pavonix::internal {

inline constexpr HResult kAccessDenied = static_cast<HResult>(0x80070005u);

// What the guard asks of its world; the world clears it before it goes.
struct OriginContext {
  Console* console = nullptr;
  const std::string* mainUrl = nullptr;
  const std::vector<std::string>* trustedSites = nullptr;
};

class OriginGuard final : public ComObject<IResourceLoader> {
 public:
  OriginGuard(IResourceLoader* inner, OriginContext context) : inner_(inner), context_(context) {}
  void detach() { context_ = {}; }
  IResourceLoader* inner() const { return inner_.get(); }

  HResult IsBusy(int* count) override { return inner_->IsBusy(count); }
  HResult CreateRequest(const char* baseUrl, const char* const* urls, int count, IRequestSink* sink,
                        std::uint32_t value, std::uint32_t flags, void* reserved, IResourceRequest** out) override;
  HResult CancelRequest(IUnknown* request) override { return inner_->CancelRequest(request); }
  HResult CreateGroup(void* ignored, IGroupSink* sink, std::uint32_t cookie, int mode,
                      IDownloadGroup** out) override {
    return inner_->CreateGroup(ignored, sink, cookie, mode, out);
  }
  HResult GetTopGroup(IDownloadGroup** out) override { return inner_->GetTopGroup(out); }
  HResult PushGroup(IDownloadGroup* group) override { return inner_->PushGroup(group); }
  HResult PopGroup() override { return inner_->PopGroup(); }
  HResult RemoveGroup(IDownloadGroup* group) override { return inner_->RemoveGroup(group); }
  HResult SetBindHost(IBindHost* host) override { return inner_->SetBindHost(host); }
  HResult GetBindHost(IBindHost** out) override { return inner_->GetBindHost(out); }
  HResult DeliverOne() override { return inner_->DeliverOne(); }

 private:
  ComPtr<IResourceLoader> inner_;
  OriginContext context_;
};

// Checks one absolute address against the origin; false (with a console error naming
// it) when the rule refuses it.
bool CheckOrigin(const OriginContext& context, const std::string& origin, const std::string& url);

}  // namespace pavonix::internal
