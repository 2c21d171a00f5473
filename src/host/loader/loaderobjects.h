// The loader's inner objects: the binding service shared by a loader and its
// requests, the requests themselves and the download groups.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/transfer.h"
#include "pavonix/vrml/com.h"
#include "pavonix/vrml/loader.h"

namespace loaderdetail {
void ObjectCreated();
void ObjectDestroyed();
}  // namespace loaderdetail

// What a request needs to download: the transfer engine and its settings. Shared by
// the loader and every request it made, so a request may outlive its loader. The
// engine is never destroyed from inside one of its own callbacks: then it goes on
// the event loop's next turn.
// What the downloads of one world have taken so far.
struct WorldBudget {
  std::int64_t bytes = 0;
};

struct BindService {
  BindService() = default;
  ~BindService();
  BindService(const BindService&) = delete;
  BindService& operator=(const BindService&) = delete;

  std::unique_ptr<net::TransferEngine> engine;
  net::TransferOptions transfer;
  std::function<void(const std::string& url, const std::string& message)> report;
  std::int64_t worldMaxBytes = 0;
  // The world now loading or shown; requests made for it share it.
  std::shared_ptr<WorldBudget> world = std::make_shared<WorldBudget>();
};

class ResourceRequest final : public pavonix::ComObject<pavonix::IResourceRequest> {
 public:
  explicit ResourceRequest(std::shared_ptr<BindService> service);
  ResourceRequest(const ResourceRequest&) = delete;
  ResourceRequest& operator=(const ResourceRequest&) = delete;

  // Resolves the candidates against the base, joins the group and queues the request
  // at the port.
  pavonix::HResult Init(const char* baseUrl, const char* const* urls, int count, pavonix::IRequestSink* sink,
                        std::uint32_t value, std::uint32_t flags, pavonix::IDownloadGroup* group,
                        pavonix::IRequestPort* port);

  // IUnknown

  // IResourceRequest
  pavonix::HResult GetState(int* state) override;
  pavonix::HResult Abort() override;
  pavonix::HResult GetUrl(char* buffer, std::size_t size) override;
  pavonix::HResult GetCacheFileName(char* buffer, std::size_t size) override;
  pavonix::HResult GetValue(std::uint32_t* value) override;
  pavonix::HResult Start(pavonix::IBindHost* bindHost, pavonix::IRequestPort* port) override;
  pavonix::HResult OnSizeKnown(std::uint32_t bytes) override;
  pavonix::HResult OnMimeType(const char* mimeType, int* accept) override;
  pavonix::HResult OnCacheFile(const char* name) override;
  pavonix::HResult OnBytes(std::uint32_t count, const std::uint8_t* bytes) override;
  pavonix::HResult OnStop(pavonix::HResult result) override;
  pavonix::HResult NotifyComplete() override;

 private:
  ~ResourceRequest() override;

  // Serves a "data:" candidate from memory; false when it cannot be decoded.
  bool ServeDataUrl(const std::string& url);
  // Starts downloading the current candidate; false when it cannot be fetched.
  bool Bind(const std::string& url);
  void Finish(pavonix::HResult result);
  bool HasNextCandidate() const { return index_ + 1 < static_cast<int>(urls_.size()); }

  std::uint32_t value_ = 0;
  std::uint32_t flags_ = 0;
  int state_ = pavonix::kRequestCreated;
  pavonix::HResult result_ = pavonix::hr::E_UNEXPECTED;
  std::string cacheFileName_;
  bool hasCacheFile_ = false;
  pavonix::ComPtr<pavonix::IRequestSink> sink_;
  std::vector<std::string> urls_;
  int index_ = -1;
  pavonix::ComPtr<pavonix::IDownloadGroup> group_;
  pavonix::ComPtr<pavonix::IRequestPort> port_;  // while working
  std::shared_ptr<BindService> service_;
  std::unique_ptr<net::Transfer> transfer_;
  bool sizeReported_ = false;
  std::shared_ptr<WorldBudget> world_;  // the world this request was made for
  // The current download would take the world past its budget: it is failing.
  bool overBudget_ = false;
};

class DownloadGroup final : public pavonix::ComObject<pavonix::IDownloadGroup> {
 public:
  DownloadGroup();
  DownloadGroup(const DownloadGroup&) = delete;
  DownloadGroup& operator=(const DownloadGroup&) = delete;

  // IUnknown

  // IDownloadGroup
  pavonix::HResult Init(pavonix::IGroupSink* sink, std::uint32_t cookie, int mode) override;
  pavonix::HResult AddRequest(pavonix::IResourceRequest* request) override;
  pavonix::HResult AddExpected(std::uint32_t bytes) override;
  pavonix::HResult AddReceived(std::uint32_t bytes) override;
  pavonix::HResult RequestDone(pavonix::IResourceRequest* request) override;
  pavonix::HResult Close() override;

 private:
  ~DownloadGroup() override;
  void Report();
  void CheckEnd();

  pavonix::ComPtr<pavonix::IGroupSink> sink_;
  int mode_ = 0;
  std::uint32_t cookie_ = 0;
  bool active_ = false;
  std::uint32_t bytesExpected_ = 0;
  std::uint32_t bytesReceived_ = 0;
  std::uint32_t pending_ = 0;
  std::uint32_t completed_ = 0;
};
