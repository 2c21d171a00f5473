// A request for one resource: its candidate URLs, tried in order, and the download or
// the decoding of the current one.
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "host/loader/loaderobjects.h"
#include "host/loader/resourceloader.h"
#include "net/dataurl.h"
#include "net/url.h"

using pavonix::ComPtr;
using pavonix::HResult;
using pavonix::InterfaceId;
namespace hr = pavonix::hr;

namespace {

// Transfer callbacks of this thread now running. The transfer engine may not be
// destroyed while one runs.
thread_local int t_callbackDepth = 0;

// Counts the callbacks on this thread's stack, nested ones included, so that the BindService
// destructor can tell whether engine code is still running below it. Copying is deleted because a
// copy would count down without having counted up.
struct CallbackScope {
  CallbackScope() { ++t_callbackDepth; }
  ~CallbackScope() { --t_callbackDepth; }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;
};

// Narrows a size to the 32 bits a group's progress takes. A negative size becomes 0, and 5 GiB
// becomes 4294967295 instead of wrapping round to 1 GiB.
std::uint32_t ClampSize(std::int64_t bytes) {
  if (bytes < 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(bytes, std::numeric_limits<std::uint32_t>::max()));
}

// Only `s` is folded to lower case, so `word` must be given in lower case. The first test also
// keeps `s.size() - at` from wrapping below zero.
bool StartsWithNoCase(const std::string& s, std::size_t at, std::string_view word) {
  if (at > s.size() || s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// An absolute local path stands for its file: URL.
std::string AsUrl(const std::string& name) {
  if (!name.empty() && name[0] == '/' && !net::IsAbsoluteUrl(name)) {
    if (auto url = net::FilePathToUrl(name)) return *url;
  }
  // Relative names, names that are URLs already and paths that cannot be converted come back
  // unchanged.
  return name;
}

// Why a download of a world whose downloads reached `limit` bytes together fails.
std::string OverWorldBudget(std::int64_t limit) {
  // A limit of whole 1048576-byte units is shown in MB: 209715200 gives "200 MB", while 1500000
  // gives "1500000 bytes".
  const std::string amount = limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MB"
                                                    : std::to_string(limit) + " bytes";
  return "The downloads of this world would take more than " + amount +
         " together, the limit WorldDownloadLimit sets: this download stops here (raise the limit to allow it)";
}

// The terminator needs room too: a text of 10 characters takes a buffer of 11. With 10 the caller
// gets `tooSmall` and the buffer is left untouched, never cut short.
HResult CopyOut(const std::string& text, char* buffer, std::size_t size, HResult tooSmall) {
  if (!buffer) return hr::E_POINTER;
  if (size <= text.size()) return tooSmall;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return hr::S_OK;
}

}  // namespace

namespace loaderdetail {
namespace {
std::atomic<int> g_objects{0};
}
void ObjectCreated() { ++g_objects; }
void ObjectDestroyed() { --g_objects; }
}  // namespace loaderdetail

int LoaderObjectCount() { return loaderdetail::g_objects.load(); }

// --- BindService ---------------------------------------------------------------------

BindService::~BindService() {
  if (t_callbackDepth > 0 && engine) {
    // Destroyed from inside a transfer's callback: the engine goes once it returns.
    net::TransferEngine* e = engine.release();
    // The zero timeout fires from the event loop, by which time the callback's frames have
    // unwound.
    if (QCoreApplication* app = QCoreApplication::instance())
      QTimer::singleShot(0, app, [e] { delete e; });
    else
      delete e;
  }
}

// --- results and data: URLs ----------------------------------------------------------

HResult HResultFromTransfer(net::Result result) {
  switch (result) {
    case net::Result::Success: return hr::S_OK;
    case net::Result::NotFound: return loaderhr::INET_E_OBJECT_NOT_FOUND;
    case net::Result::Denied: return loaderhr::E_ACCESSDENIED;
    case net::Result::Timeout: return loaderhr::INET_E_CONNECTION_TIMEOUT;
    case net::Result::Refused: return loaderhr::INET_E_CANNOT_CONNECT;
    case net::Result::HostNotFound: return loaderhr::INET_E_RESOURCE_NOT_FOUND;
    case net::Result::Unsupported: return loaderhr::INET_E_UNKNOWN_PROTOCOL;
    case net::Result::TooManyRedirects: return loaderhr::INET_E_REDIRECT_FAILED;
    case net::Result::Aborted: return loaderhr::E_ABORT;
    // These three share one code; only the message passed to `report` tells them apart.
    case net::Result::TooLarge:
    case net::Result::HttpError:
    case net::Result::Failed: return loaderhr::INET_E_DOWNLOAD_FAILURE;
    // A finished download is not pending, so this ends in E_UNEXPECTED. Without a default label
    // the compiler can point out a Result added later.
    case net::Result::Pending: break;
  }
  return hr::E_UNEXPECTED;
}

bool DecodeDataUrl(std::string_view payload, pavonix::IRequestSink* sink) {
  return net::DecodeDataUrl(payload, [sink](const char* bytes, std::size_t count) {
    // Without a sink the payload is still decoded, so the return value keeps telling whether it
    // was well formed.
    if (!sink) return;
    auto n = static_cast<std::uint32_t>(count);
    sink->OnData(reinterpret_cast<const std::uint8_t*>(bytes), n, &n);
  });
}

// --- ResourceRequest -----------------------------------------------------------------

ResourceRequest::ResourceRequest(std::shared_ptr<BindService> service) : service_(std::move(service)) {
  loaderdetail::ObjectCreated();
}

ResourceRequest::~ResourceRequest() {
  // The transfer goes first, so that none of its callbacks can reach a request that is half
  // destroyed.
  transfer_.reset();
  // The group is told here, when the last reference goes, and not by Finish or Abort.
  if (group_) group_->RequestDone(this);
  loaderdetail::ObjectDestroyed();
}

// Resolves the candidates, joins the group and queues the request. Null or empty entries and those
// that cannot be combined with the base are dropped; only when none is left does it fail, before
// the world's count or the group has been touched.
HResult ResourceRequest::Init(const char* baseUrl, const char* const* urls, int count, pavonix::IRequestSink* sink,
                              std::uint32_t value, std::uint32_t flags, pavonix::IDownloadGroup* group,
                              pavonix::IRequestPort* port) {
  if (!urls || count < 1 || !port) return hr::E_INVALIDARG;
  const std::string base = AsUrl(baseUrl ? baseUrl : "");
  for (int i = 0; i < count; ++i) {
    if (!urls[i] || !*urls[i]) continue;
    std::string url = urls[i];
    // A data: URL carries its own content, so there is nothing to resolve against the base.
    if (net::IsDataUrl(url)) {
      urls_.push_back(std::move(url));
      continue;
    }
    // An absolute path means a local file unless the base gives it a host.
    if (!net::IsAbsoluteUrl(base)) url = AsUrl(url);
    if (auto combined = net::CombineUrl(base, url)) urls_.push_back(std::move(*combined));
  }
  if (urls_.empty()) return hr::E_INVALIDARG;
  if (service_) {
    // A world's main file begins its count; what the world asks for later joins it.
    if (flags & pavonix::kRequestWorld) service_->world = std::make_shared<WorldBudget>();
    // Each request holds on to the count of its own world. When service_->world moves on to the
    // next one, late bytes of the old world are still charged to the old count.
    world_ = service_->world;
  }
  sink_ = sink;
  value_ = value;
  flags_ = flags;
  state_ = pavonix::kRequestCreated;
  // Stands before the first candidate: Start increments before it reads, and GetUrl fails until
  // then.
  index_ = -1;
  group_ = group;
  if (group_) group_->AddRequest(this);
  // Queued last, when every member is set, because from here on the port may start the request.
  return port->Queue(this);
}

HResult ResourceRequest::GetState(int* state) {
  if (!state) return hr::E_POINTER;
  *state = state_;
  return hr::S_OK;
}

HResult ResourceRequest::GetValue(std::uint32_t* value) {
  if (!value) return hr::E_POINTER;
  *value = value_;
  return hr::S_OK;
}

HResult ResourceRequest::GetUrl(char* buffer, std::size_t size) {
  if (index_ < 0 || index_ >= static_cast<int>(urls_.size())) return hr::E_FAIL;
  const std::string& url = urls_[static_cast<std::size_t>(index_)];
  // The code for a short buffer depends on the kind of URL: E_OUTOFMEMORY for a data: URL,
  // E_INVALIDARG for the others.
  return CopyOut(url, buffer, size, net::IsDataUrl(url) ? hr::E_OUTOFMEMORY : hr::E_INVALIDARG);
}

HResult ResourceRequest::GetCacheFileName(char* buffer, std::size_t size) {
  // OnStop clears the flag when a candidate fails, so the cache file of a failed download is not
  // handed out.
  if (!hasCacheFile_) return hr::E_FAIL;
  return CopyOut(cacheFileName_, buffer, size, hr::E_INVALIDARG);
}

// Tries candidates until one is served or a download is under way. Data: URLs finish inside this
// call; for a download it returns at once and OnStop later takes the outcome.
HResult ResourceRequest::Start(pavonix::IBindHost* /*bindHost*/, pavonix::IRequestPort* port) {
  if (!port) return hr::E_POINTER;
  // A set port_ means that the request is already working; OnStop and Finish empty it before a
  // request can be started again.
  if (state_ == pavonix::kRequestAborted || port_ || !HasNextCandidate()) return hr::E_UNEXPECTED;
  // The sink or the port may drop the last outside reference during the calls below.
  ComPtr<ResourceRequest> keep(this);
  port_ = port;
  state_ = pavonix::kRequestStarted;
  port->BeginWork(this);
  // index_ survives between turns. If the candidate at 0 fails in OnStop, the next Start goes on
  // with 1.
  while (++index_ < static_cast<int>(urls_.size())) {
    const std::string url = urls_[static_cast<std::size_t>(index_)];
    if (net::IsDataUrl(url)) {
      if (flags_ & pavonix::kRequestNoDataUrls) continue;
      const bool ok = ServeDataUrl(url);
      if (state_ != pavonix::kRequestStarted) return hr::S_OK;  // the sink aborted it
      if (ok) {
        Finish(hr::S_OK);
        return hr::S_OK;
      }
      // The sink may already hold bytes decoded before the fault, so it hears OnRetry before
      // another candidate supplies its own. OnRetry may abort the request, hence the second look
      // at state_.
      if (HasNextCandidate()) {
        ComPtr<pavonix::IRequestSink> sink = sink_;
        if (sink) sink->OnRetry();
        if (state_ != pavonix::kRequestStarted) return hr::S_OK;
      }
      continue;
    }
    // On false no transfer was started for this candidate, so the loop moves on without OnRetry.
    if (Bind(url)) return hr::S_OK;
  }
  // Leaves no current candidate, so GetUrl fails from now on.
  index_ = -1;
  Finish(hr::E_FAIL);
  return hr::E_FAIL;
}

bool ResourceRequest::ServeDataUrl(const std::string& url) {
  // A fragment is not part of the data.
  const std::string_view text = std::string_view(url).substr(0, url.find('#'));
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  // Only ";base64" may follow the media type; other parameters (a character set)
  // are not served.
  bool base64 = false;
  // 5 skips "data:". In "data:image/png;base64,AAAA" the semicolon is at 14, the word is compared
  // from 15 and the comma is at 21. With ";charset=utf-8" the candidate fails.
  for (std::size_t i = 5; i < comma; ++i) {
    if (text[i] != ';') continue;
    if (!StartsWithNoCase(url, i + 1, "base64")) return false;
    base64 = true;
  }
  // Held locally because OnData may lead to Abort, which resets sink_ in the middle of the
  // decoding.
  ComPtr<pavonix::IRequestSink> sink = sink_;
  if (base64) return DecodeDataUrl(text.substr(comma + 1), sink.get());
  // Without ";base64" the data is the percent-decoded text.
  return net::DecodeDataUrlTo(text, [&sink](const char* bytes, std::size_t count) {
    if (!sink) return;
    auto n = static_cast<std::uint32_t>(count);
    sink->OnData(reinterpret_cast<const std::uint8_t*>(bytes), n, &n);
  });
}

// Starts the download of one candidate. True means that its outcome will arrive through OnStop;
// false means that no transfer was started and the caller may try the next candidate at once.
bool ResourceRequest::Bind(const std::string& url) {
  if (!service_ || !service_->engine || !net::IsFetchableUrl(url)) return false;
  // The fragment names something inside the resource; the server never sees it.
  net::UrlReference parts = net::SplitUrl(url);
  parts.fragment.reset();
  const std::string target = net::JoinUrl(parts);
  overBudget_ = false;
  const std::int64_t worldLimit = service_->worldMaxBytes;
  if (worldLimit > 0 && world_ && world_->bytes >= worldLimit) {
    // Nothing is left for this world: no connection is made.
    if (service_->report) service_->report(net::UrlForDisplay(target), OverWorldBudget(worldLimit));
    return false;
  }

  // Each callback keeps the request (and the engine) alive while it runs.
  auto guarded = [this](auto&& fn) {
    // The three locals are destroyed in reverse order: first the request, then the service, last
    // the scope. If the service dies here, its destructor still sees a depth above 0 and defers
    // deleting the engine.
    CallbackScope scope;
    std::shared_ptr<BindService> service = service_;
    ComPtr<ResourceRequest> keep(this);
    fn();
  };
  net::TransferCallbacks cb;
  cb.progress = [this, guarded](net::Transfer&, std::int64_t, std::int64_t expected) {
    // Only the first progress call of a candidate adds to the group's expected size; repeated
    // calls would add the same size again.
    if (sizeReported_) return;
    sizeReported_ = true;
    guarded([&] { OnSizeKnown(ClampSize(expected)); });
  };
  cb.mimeType = [this, guarded](net::Transfer&, const std::string& mimeType) {
    bool accepted = true;
    guarded([&] {
      int accept = 1;
      const HResult h = OnMimeType(mimeType.c_str(), &accept);
      // Only a filter that succeeds and clears `accept` stops the download. A sink without a
      // filter, or a filter that fails, lets it go on.
      accepted = !(hr::Succeeded(h) && accept == 0);
    });
    return accepted;
  };
  cb.cacheFile = [this, guarded](net::Transfer&, const std::string& path) {
    guarded([&] { OnCacheFile(path.c_str()); });
  };
  cb.data = [this, guarded](net::Transfer& t, const char* bytes, std::size_t count) {
    guarded([&] {
      if (overBudget_) return;
      const std::int64_t limit = service_->worldMaxBytes;
      if (limit > 0 && world_) {
        // With a limit of 100 and 90 counted, a block of 10 still fits. A block of 20 is refused
        // whole: none of it reaches the sink and the count stays at 90.
        if (world_->bytes + static_cast<std::int64_t>(count) > limit) {
          // The download stops here and fails; the rest of the world goes on.
          overBudget_ = true;
          // Read before the reset below, which can destroy the transfer that `t` refers to.
          const std::string shown = net::UrlForDisplay(t.Url());
          transfer_.reset();
          if (service_->report) service_->report(shown, OverWorldBudget(limit));
          OnStop(loaderhr::INET_E_DOWNLOAD_FAILURE);
          return;
        }
        world_->bytes += static_cast<std::int64_t>(count);
      }
      // Blocks larger than a 32-bit count go in pieces.
      while (count > 0 && transfer_) {
        // 1 << 30 is 1 GiB, so a block of 3 GiB takes three calls. The loop tests transfer_ each
        // time because the sink may abort during OnBytes, and the rest must then not be delivered.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, 1u << 30));
        OnBytes(n, reinterpret_cast<const std::uint8_t*>(bytes));
        bytes += n;
        count -= n;
      }
    });
  };
  cb.completed = [this, guarded](net::Transfer& t, net::Result result, const std::string& message) {
    guarded([&] {
      if (result != net::Result::Success && service_->report)
        service_->report(net::UrlForDisplay(t.Url()), message);
      OnStop(HResultFromTransfer(result));
    });
  };
  sizeReported_ = false;
  // A copy, so that restricting this request to public hosts leaves the service's options as they
  // are.
  net::TransferOptions options = service_->transfer;
  if (flags_ & pavonix::kRequestPublicHostsOnly) options.publicHostsOnly = true;
  transfer_ = service_->engine->Start(target, std::move(cb), options);
  return true;
}

// Records the final outcome and ends the work. The sink is not told here: result_ waits until
// NotifyComplete passes it on.
void ResourceRequest::Finish(HResult result) {
  result_ = result;
  state_ = hr::Succeeded(result) ? pavonix::kRequestSucceeded : pavonix::kRequestFailed;
  // port_ is emptied before the call, so that an Abort from inside EndWork cannot end the work
  // twice.
  ComPtr<pavonix::IRequestPort> port = std::move(port_);
  if (port) port->EndWork(this, false);
}

HResult ResourceRequest::OnStop(HResult result) {
  // Ignores a stop that arrives after Abort or after the request has finished.
  if (state_ != pavonix::kRequestStarted) return hr::S_OK;
  ComPtr<ResourceRequest> keep(this);
  if (hr::Failed(result)) {
    hasCacheFile_ = false;
    cacheFileName_.clear();
    if (HasNextCandidate()) {
      // The next candidate starts on a later turn.
      ComPtr<pavonix::IRequestSink> sink = sink_;
      if (sink) sink->OnRetry();
      if (state_ != pavonix::kRequestStarted) return hr::S_OK;
      transfer_.reset();
      ComPtr<pavonix::IRequestPort> port = std::move(port_);
      if (port) {
        // `true` marks this attempt as given up, without a completion, and Queue then puts the
        // request back for its next candidate. state_ is left at kRequestStarted, so Abort still
        // works while it waits.
        port->EndWork(this, true);
        port->Queue(this);
      }
      return hr::S_OK;
    }
  }
  Finish(result);
  return hr::S_OK;
}

// Aborts a request that is waiting or working. A finished one is left alone, so its completion is
// still delivered.
HResult ResourceRequest::Abort() {
  if (state_ == pavonix::kRequestAborted || state_ == pavonix::kRequestSucceeded ||
      state_ == pavonix::kRequestFailed)
    return hr::S_OK;
  ComPtr<ResourceRequest> keep(this);
  // Set before the calls below, so that OnStop and Start see the abort if they are reached again.
  // Dropping sink_ means that the sink gets no OnComplete.
  state_ = pavonix::kRequestAborted;
  ComPtr<pavonix::IRequestPort> port = std::move(port_);
  if (port) port->EndWork(this, true);
  sink_.reset();
  transfer_.reset();  // stops the download and reports nothing more
  return hr::S_OK;
}

HResult ResourceRequest::NotifyComplete() {
  ComPtr<ResourceRequest> keep(this);
  // Moved out first, so that the sink hears of completion at most once.
  ComPtr<pavonix::IRequestSink> sink = std::move(sink_);
  if (sink) sink->OnComplete(result_);
  transfer_.reset();
  return hr::S_OK;
}

HResult ResourceRequest::OnSizeKnown(std::uint32_t bytes) {
  if (group_) group_->AddExpected(bytes);
  return hr::S_OK;
}

HResult ResourceRequest::OnMimeType(const char* mimeType, int* accept) {
  if (!mimeType || !accept) return hr::E_POINTER;
  // `*accept` is left as the caller set it unless a filter changes it; Bind presets it to 1.
  if (!sink_) return hr::S_OK;
  ComPtr<pavonix::IMimeFilter> filter;
  if (hr::Failed(sink_->QueryInterface(InterfaceId::MimeFilter, reinterpret_cast<void**>(filter.put()))) || !filter)
    return hr::S_OK;
  return filter->FilterMimeType(mimeType, accept);
}

HResult ResourceRequest::OnCacheFile(const char* name) {
  if (!name) return hr::E_POINTER;
  cacheFileName_ = name;
  hasCacheFile_ = true;
  ComPtr<pavonix::IRequestSink> sink = sink_;
  if (sink) sink->OnCacheFile(name);
  return hr::S_OK;
}

HResult ResourceRequest::OnBytes(std::uint32_t count, const std::uint8_t* bytes) {
  ComPtr<pavonix::IRequestSink> sink = sink_;
  if (sink) sink->OnData(bytes, count, &count);
  // OnData may change `count` through the pointer, and the group is credited with what the sink
  // left there. Bytes of data: URLs go straight to the sink and are not counted.
  if (group_) group_->AddReceived(count);
  return hr::S_OK;
}
