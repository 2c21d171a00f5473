// The resource-loader interfaces through which the engine fetches every URL
// (scenes, inlines, external prototypes, textures, sounds, scripts). The host gives
// the engine an IResourceLoader; the engine creates a request per resource with a
// sink for its data and completion, optionally inside a download group that reports
// progress. Requests start on the host's idle turn (DeliverOne); completions arrive
// through the sink's OnComplete once no request is working.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pavonix/vrml/com.h"

namespace pavonix {

class IResourceRequest;
class IRequestPort;

// Opaque host object handed to the loader (SetBindHost / GetBindHost).
class IBindHost : public IUnknown {
 public:
  static constexpr InterfaceId kIid = InterfaceId::BindHost;
};

// The engine's side of a request.
class IRequestSink : public IUnknown {
 public:
  static constexpr InterfaceId kIid = InterfaceId::RequestSink;
  // Bytes of the resource, in order; *consumed is set to the bytes taken.
  virtual HResult OnData(const std::uint8_t* bytes, std::uint32_t count,
                         std::uint32_t* consumed) = 0;
  // The current candidate failed and the next is about to be tried: drop data so far.
  virtual HResult OnRetry() = 0;
  virtual HResult OnCacheFile(const char* name) = 0;
  virtual HResult OnComplete(HResult result) = 0;
};

// Optionally answered by a request sink: may refuse a resource by its MIME type.
class IMimeFilter : public IUnknown {
 public:
  static constexpr InterfaceId kIid = InterfaceId::MimeFilter;
  virtual HResult FilterMimeType(const char* mimeType, int* accept) = 0;
};

class IGroupSink : public IUnknown {
 public:
  static constexpr InterfaceId kIid = InterfaceId::GroupSink;
  virtual HResult OnProgress(std::uint32_t cookie, std::uint32_t bytesReceived,
                             std::uint32_t bytesExpected, std::uint32_t completed,
                             std::uint32_t pending, std::uint32_t reserved) = 0;
  virtual HResult OnGroupDone(std::uint32_t cookie) = 0;
};

class IDownloadGroup : public IUnknown {
 public:
  static constexpr InterfaceId kIid = InterfaceId::DownloadGroup;
  // mode 1: report bytes and completions; 2: completions only; other: only the end.
  virtual HResult Init(IGroupSink* sink, std::uint32_t cookie, int mode) = 0;
  virtual HResult AddRequest(IResourceRequest* request) = 0;
  virtual HResult AddExpected(std::uint32_t bytes) = 0;
  virtual HResult AddReceived(std::uint32_t bytes) = 0;
  virtual HResult RequestDone(IResourceRequest* request) = 0;
  virtual HResult Close() = 0;
};

// Request states (GetState).
enum RequestState : int {
  kRequestCreated = 0,
  kRequestStarted = 2,
  kRequestAborted = 4,
  kRequestSucceeded = 5,
  kRequestFailed = -1,
};

// CreateRequest flag: do not serve "data:" URLs.
inline constexpr std::uint32_t kRequestNoDataUrls = 2;
// CreateRequest flag: connect only to public hosts (a world from a public host asks it,
// so no redirect or name that resolves to this machine or a private network reaches one).
inline constexpr std::uint32_t kRequestPublicHostsOnly = 4;

class IResourceRequest : public IUnknown {
 public:
  static constexpr InterfaceId kIid = InterfaceId::ResourceRequest;
  virtual HResult GetState(int* state) = 0;
  virtual HResult Abort() = 0;
  // The current candidate's absolute URL with its terminating zero.
  virtual HResult GetUrl(char* buffer, std::size_t size) = 0;
  virtual HResult GetCacheFileName(char* buffer, std::size_t size) = 0;
  virtual HResult GetValue(std::uint32_t* value) = 0;
  virtual HResult Start(IBindHost* bindHost, IRequestPort* port) = 0;
  virtual HResult OnSizeKnown(std::uint32_t bytes) = 0;
  virtual HResult OnMimeType(const char* mimeType, int* accept) = 0;
  virtual HResult OnCacheFile(const char* name) = 0;
  virtual HResult OnBytes(std::uint32_t count, const std::uint8_t* bytes) = 0;
  virtual HResult OnStop(HResult result) = 0;
  virtual HResult NotifyComplete() = 0;
};

// The loader's second face, used by its requests.
class IRequestPort : public IUnknown {
 public:
  static constexpr InterfaceId kIid = InterfaceId::RequestPort;
  virtual HResult Queue(IResourceRequest* request) = 0;
  virtual HResult BeginWork(IResourceRequest* request) = 0;
  virtual HResult EndWork(IResourceRequest* request, bool aborted) = 0;
};

class IDownloadStatus : public IUnknown {
 public:
  static constexpr InterfaceId kIid = InterfaceId::DownloadStatus;
  // count = requests queued, working or awaiting completion; S_OK when above 0.
  virtual HResult IsBusy(int* count) = 0;
};

class IResourceLoader : public IDownloadStatus {
 public:
  static constexpr InterfaceId kIid = InterfaceId::ResourceLoader;
  using Extends = IDownloadStatus;
  // Relative URLs resolve against baseUrl (may be null); "data:" URLs are taken as
  // they are. The request joins the group on top of the group stack.
  virtual HResult CreateRequest(const char* baseUrl, const char* const* urls, int count,
                                IRequestSink* sink, std::uint32_t value, std::uint32_t flags,
                                void* reserved, IResourceRequest** out) = 0;
  virtual HResult CancelRequest(IUnknown* request) = 0;
  virtual HResult CreateGroup(void* ignored, IGroupSink* sink, std::uint32_t cookie, int mode,
                              IDownloadGroup** out) = 0;
  virtual HResult GetTopGroup(IDownloadGroup** out) = 0;
  virtual HResult PushGroup(IDownloadGroup* group) = 0;
  virtual HResult PopGroup() = 0;
  virtual HResult RemoveGroup(IDownloadGroup* group) = 0;
  virtual HResult SetBindHost(IBindHost* host) = 0;
  virtual HResult GetBindHost(IBindHost** out) = 0;
  // Starts the oldest queued request; S_OK when more remain queued, S_FALSE when none.
  virtual HResult DeliverOne() = 0;
};

// The engine's own loader, for its tests and tools: local files (plain paths and
// file: URLs) and "data:" URLs (base64 and percent-encoded). Relative URLs resolve
// against the base as RFC 3986 says. Behaves like the host's loader: requests start
// on DeliverOne and complete once no request is working, last-finished first.
IResourceLoader* CreateLocalResourceLoader();  // count 1; Release() when done

// Runs DeliverOne until nothing is queued (what the host's idle turns would do).
void DeliverAll(IResourceLoader* loader);

// RFC 3986 reference resolution (section 5.2), with dot-segment removal.
// A base without a scheme is treated as a local path (file: is implied); a "data:"
// reference stays as it is.
std::string ResolveUrl(const std::string& base, const std::string& reference);
// The local file path a file: URL or plain path names (percent-decoded); empty for
// other schemes, a remote host or a path holding a NUL.
std::string LocalPathFromUrl(const std::string& url);

}  // namespace pavonix
