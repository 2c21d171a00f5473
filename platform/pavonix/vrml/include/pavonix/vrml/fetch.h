// One fetch of a URL list through a resource loader: the candidates are tried in order,
// the bytes of the one that answers are collected, and `done` hears once how it ended,
// with the URL that answered. The world, the scripts and the renderer all fetch this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pavonix/vrml/com.h"
#include "pavonix/vrml/loader.h"

namespace pavonix {

class ResourceFetch final : public ComObject<IRequestSink> {
 public:
  // ok is false for a failed fetch and for one past the size limit; data may be moved
  // from.
  using Done = std::function<void(bool ok, const std::string& url, std::string& data)>;
  static constexpr std::size_t kDefaultMaxBytes = std::size_t(1) << 31;

  explicit ResourceFetch(Done done = nullptr, std::size_t maxBytes = kDefaultMaxBytes)
      : done_(std::move(done)), maxBytes_(maxBytes) {}
  void setDone(Done done) { done_ = std::move(done); }

  // Asks the loader for urls, relative to base (none when empty). False when there is
  // no loader or URL or the loader refuses the request; done has not run then.
  // flags go to the loader's CreateRequest.
  bool start(IResourceLoader* loader, const std::string& base, const std::vector<std::string>& urls,
             std::uint32_t flags = 0);

  // Done is not called any more; the request is cancelled through the loader that
  // made it, or aborted when none is given.
  void cancel(IResourceLoader* loader = nullptr);
  // Done has run, or the fetch was cancelled.
  bool finished() const { return finished_; }
  // The request while it runs.
  IResourceRequest* request() const { return request_.get(); }

  // IRequestSink
  HResult OnData(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t* consumed) override;
  HResult OnRetry() override;
  HResult OnCacheFile(const char*) override { return hr::S_OK; }
  HResult OnComplete(HResult result) override;

 private:
  ~ResourceFetch() override = default;

  Done done_;
  std::size_t maxBytes_;
  ComPtr<IResourceRequest> request_;
  std::string data_;
  bool tooLarge_ = false, finished_ = false;
};

}  // namespace pavonix
