// The program's resource loader: every URL the browser control needs (scenes,
// inlines, prototypes, textures, sounds, scripts) is fetched through it.
//
// The control asks for a resource with a list of candidate URLs; the loader resolves
// them against the base, queues the request and starts one queued request per idle
// turn of the application (DeliverOne). A request tries its candidates in order:
// "data:" URLs are decoded from memory at once, anything else is downloaded over
// platform/net (http, https, ftp, file) with its size, MIME type (offered to the
// control's IMimeFilter), cache file and bytes passed on to the control's sink. A
// candidate that fails makes the request retry with the next one on a later turn.
// Completions are handed out only once no request is working, last finished first,
// so IsBusy stays true from the first request of a batch until its last completion
// has been delivered.
//
// Download groups collect progress for the control: requests join the group on top
// of the group stack when they are created.
//
// Everything runs on the thread that owns the Qt event loop (the UI thread).
//
// Use: the application creates one loader at start-up (ResourceLoader::Create, with
// a wake callback that starts its idle pump), hands it to the control, calls
// DeliverOne once per idle pass while IsBusy reports work, and at exit calls
// Shutdown before its last Release. The document asks IsBusy before each recorded
// frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/transfer.h"
#include "pavonix/vrml/com.h"
#include "pavonix/vrml/loader.h"

class ResourceRequest;
struct BindService;

// Result codes a failed download completes with (the control receives them through
// IRequestSink::OnComplete).
namespace loaderhr {
inline constexpr pavonix::HResult E_ABORT = static_cast<pavonix::HResult>(0x80004004u);
inline constexpr pavonix::HResult E_ACCESSDENIED = static_cast<pavonix::HResult>(0x80070005u);
inline constexpr pavonix::HResult INET_E_CANNOT_CONNECT = static_cast<pavonix::HResult>(0x800C0004u);
inline constexpr pavonix::HResult INET_E_RESOURCE_NOT_FOUND = static_cast<pavonix::HResult>(0x800C0005u);
inline constexpr pavonix::HResult INET_E_OBJECT_NOT_FOUND = static_cast<pavonix::HResult>(0x800C0006u);
inline constexpr pavonix::HResult INET_E_DOWNLOAD_FAILURE = static_cast<pavonix::HResult>(0x800C0008u);
inline constexpr pavonix::HResult INET_E_CONNECTION_TIMEOUT = static_cast<pavonix::HResult>(0x800C000Bu);
inline constexpr pavonix::HResult INET_E_UNKNOWN_PROTOCOL = static_cast<pavonix::HResult>(0x800C000Du);
inline constexpr pavonix::HResult INET_E_REDIRECT_FAILED = static_cast<pavonix::HResult>(0x800C0014u);
}  // namespace loaderhr

// The result code for a finished download.
pavonix::HResult HResultFromTransfer(net::Result result);

// Decodes a base64 payload and hands the bytes to the sink's OnData in blocks of at
// most 57 bytes. False for an empty payload, a single value before "=", or a partial
// group left at the end; bytes decoded before such a fault have been passed on.
bool DecodeDataUrl(std::string_view payload, pavonix::IRequestSink* sink);

struct ResourceLoaderOptions {
  // Cache folder, timeouts and size limits of the downloads.
  net::TransferOptions transfer;
  // 0: none; otherwise the bytes all the downloads of one world may take together,
  // counted from the request for its main file (kRequestWorld) until the next world's.
  // A download that would go past it fails, and is reported.
  std::int64_t worldMaxBytes = 0;
  // Cache files older than this are removed when the loader is created (0: none).
  std::int64_t pruneAgeSeconds = 24 * 3600;
  // Called whenever a request is queued, so that the application's idle pump runs
  // and gives the loader its turns.
  std::function<void()> wake;
  // Called for each download that fails, with its URL (any password removed) and
  // the reason in words.
  std::function<void(const std::string& url, const std::string& message)> report;
};

// Objects of the loader (loaders, requests, groups) alive in this process.
int LoaderObjectCount();

class ResourceLoader final : public pavonix::ComObject<pavonix::IResourceLoader, pavonix::IRequestPort> {
 public:
  // A new loader with a reference count of 1.
  static ResourceLoader* Create(const ResourceLoaderOptions& options = {});

  // Stops everything: aborts the requests that are queued or working (completions
  // already due are still delivered), drops the group stack and the bind host. The
  // application calls it at exit before its last Release.
  void Shutdown();

  // IUnknown

  // IDownloadStatus
  pavonix::HResult IsBusy(int* count) override;

  // IResourceLoader
  pavonix::HResult CreateRequest(const char* baseUrl, const char* const* urls, int count,
                                 pavonix::IRequestSink* sink, std::uint32_t value, std::uint32_t flags,
                                 void* reserved, pavonix::IResourceRequest** out) override;
  pavonix::HResult CancelRequest(pavonix::IUnknown* request) override;
  pavonix::HResult CreateGroup(void* ignored, pavonix::IGroupSink* sink, std::uint32_t cookie, int mode,
                               pavonix::IDownloadGroup** out) override;
  pavonix::HResult GetTopGroup(pavonix::IDownloadGroup** out) override;
  pavonix::HResult PushGroup(pavonix::IDownloadGroup* group) override;
  pavonix::HResult PopGroup() override;
  pavonix::HResult RemoveGroup(pavonix::IDownloadGroup* group) override;
  pavonix::HResult SetBindHost(pavonix::IBindHost* host) override;
  pavonix::HResult GetBindHost(pavonix::IBindHost** out) override;
  pavonix::HResult DeliverOne() override;

  // IRequestPort
  pavonix::HResult Queue(pavonix::IResourceRequest* request) override;
  pavonix::HResult BeginWork(pavonix::IResourceRequest* request) override;
  pavonix::HResult EndWork(pavonix::IResourceRequest* request, bool aborted) override;

 private:
  explicit ResourceLoader(const ResourceLoaderOptions& options);
  ~ResourceLoader() override;
  ResourceLoader(const ResourceLoader&) = delete;
  ResourceLoader& operator=(const ResourceLoader&) = delete;

  std::shared_ptr<BindService> service_;
  std::function<void()> wake_;
  pavonix::ComPtr<pavonix::IBindHost> bindHost_;
  std::vector<pavonix::ComPtr<pavonix::IDownloadGroup>> groups_;      // top = back
  std::vector<pavonix::ComPtr<pavonix::IResourceRequest>> queue_;     // oldest first
  std::vector<pavonix::ComPtr<pavonix::IResourceRequest>> finished_;  // awaiting completion
  // Between BeginWork and EndWork; held so that a request its owner let go of
  // still finishes and is counted until then.
  std::vector<pavonix::ComPtr<pavonix::IResourceRequest>> working_;
};
