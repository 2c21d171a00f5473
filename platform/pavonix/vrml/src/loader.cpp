// The engine's own resource loader (local files and data: URLs) and its URL helpers.
// It follows the host loader's protocol: requests are queued at creation, started by
// DeliverOne, and their completions delivered when no request is working, the
// last-finished first.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pavonix/vrml/loader.h"

#include "net/dataurl.h"
#include "net/url.h"

namespace pavonix {

// --- URL helpers -------------------------------------------------------------------------

std::string ResolveUrl(const std::string& base, const std::string& reference) {
  if (net::IsDataUrl(reference)) return reference;
  return net::ResolveReference(base, reference);
}

std::string LocalPathFromUrl(const std::string& url) {
  if (net::IsDataUrl(url)) return {};
  if (net::IsAbsoluteUrl(url)) return net::UrlToFilePath(url).value_or(std::string());
  // A path, absolute or relative to the working folder.
  std::string path = net::PercentDecode(net::SplitUrl(url).path);
  return path.find('\0') == std::string::npos ? path : std::string();
}

// --- the local loader ----------------------------------------------------------------------

namespace {

class LocalLoader;

class LocalGroup final : public ComObject<IDownloadGroup> {
 public:
  HResult Init(IGroupSink* sink, std::uint32_t cookie, int mode) override {
    if (!sink) return hr::E_POINTER;
    sink_ = sink;
    cookie_ = cookie;
    mode_ = mode;
    active_ = true;
    expected_ = received_ = pending_ = completed_ = 0;
    return hr::S_OK;
  }
  HResult AddRequest(IResourceRequest* r) override {
    if (!r) return hr::E_INVALIDARG;
    ++pending_;
    return hr::S_OK;
  }
  HResult AddExpected(std::uint32_t bytes) override {
    expected_ += bytes;
    if (mode_ == 1) progress();
    return hr::S_OK;
  }
  HResult AddReceived(std::uint32_t bytes) override {
    received_ += bytes;
    if (mode_ == 1) progress();
    return hr::S_OK;
  }
  HResult RequestDone(IResourceRequest*) override {
    if (pending_) --pending_;
    ++completed_;
    if (mode_ == 1 || mode_ == 2) progress();
    checkEnd();
    return hr::S_OK;
  }
  HResult Close() override {
    active_ = false;
    checkEnd();
    return hr::S_OK;
  }

 private:
  void progress() {
    if (sink_) sink_->OnProgress(cookie_, received_, expected_, completed_, pending_, 0);
  }
  void checkEnd() {
    if (sink_ && !active_ && pending_ == 0) {
      ComPtr<IGroupSink> s = sink_;
      sink_.reset();
      s->OnGroupDone(cookie_);
    }
  }
  ComPtr<IGroupSink> sink_;
  std::uint32_t cookie_ = 0;
  int mode_ = 0;
  bool active_ = false;
  std::uint32_t expected_ = 0, received_ = 0, pending_ = 0, completed_ = 0;
};

class LocalRequest final : public ComObject<IResourceRequest> {
 public:
  ~LocalRequest() override {
    if (group_) group_->RequestDone(this);
  }

  HResult Init(const char* base, const char* const* urls, int count, IRequestSink* sink,
               std::uint32_t value, std::uint32_t flags, IDownloadGroup* group, IRequestPort* port) {
    if (!urls || count < 1 || !port) return hr::E_INVALIDARG;
    std::string b = base ? base : "";
    for (int i = 0; i < count; ++i) {
      if (!urls[i] || !*urls[i]) continue;
      std::string u = urls[i];
      urls_.push_back(ResolveUrl(b, u));
    }
    if (urls_.empty()) return hr::E_INVALIDARG;
    sink_ = sink;
    value_ = value;
    flags_ = flags;
    state_ = kRequestCreated;
    index_ = -1;
    group_ = group;
    if (group_) group_->AddRequest(this);
    return port->Queue(this);
  }

  HResult GetState(int* state) override {
    if (!state) return hr::E_POINTER;
    *state = state_;
    return hr::S_OK;
  }
  HResult Abort() override {
    if (state_ == kRequestAborted || state_ == kRequestSucceeded || state_ == kRequestFailed)
      return hr::S_OK;
    bool started = state_ == kRequestStarted;
    state_ = kRequestAborted;
    if (started && port_) port_->EndWork(this, true);
    sink_.reset();
    port_.reset();
    return hr::S_OK;
  }
  HResult GetUrl(char* buffer, std::size_t size) override {
    if (index_ < 0 || static_cast<std::size_t>(index_) >= urls_.size()) return hr::E_FAIL;
    if (!buffer) return hr::E_POINTER;
    const std::string& u = urls_[static_cast<std::size_t>(index_)];
    if (size <= u.size()) return net::IsDataUrl(u) ? hr::E_OUTOFMEMORY : hr::E_INVALIDARG;
    std::memcpy(buffer, u.c_str(), u.size() + 1);
    return hr::S_OK;
  }
  HResult GetCacheFileName(char* buffer, std::size_t size) override {
    if (cacheFile_.empty()) return hr::E_FAIL;
    if (!buffer) return hr::E_POINTER;
    if (size <= cacheFile_.size()) return hr::E_INVALIDARG;
    std::memcpy(buffer, cacheFile_.c_str(), cacheFile_.size() + 1);
    return hr::S_OK;
  }
  HResult GetValue(std::uint32_t* value) override {
    if (!value) return hr::E_POINTER;
    *value = value_;
    return hr::S_OK;
  }
  HResult Start(IBindHost*, IRequestPort* port) override {
    if (!port) return hr::E_POINTER;
    if (state_ == kRequestAborted || index_ + 1 >= static_cast<int>(urls_.size()))
      return hr::E_UNEXPECTED;
    ComPtr<IResourceRequest> keep(this);
    port_ = port;
    state_ = kRequestStarted;
    port->BeginWork(this);
    while (++index_ < static_cast<int>(urls_.size())) {
      const std::string& u = urls_[static_cast<std::size_t>(index_)];
      bool last = index_ + 1 == static_cast<int>(urls_.size());
      std::string bytes;
      bool ok = false;
      if (net::IsDataUrl(u)) {
        if (flags_ & kRequestNoDataUrls) continue;
        std::optional<std::string> decoded = net::DecodeDataUrlToString(u);
        ok = decoded.has_value();
        if (ok) bytes = std::move(*decoded);
      } else {
        std::string path = LocalPathFromUrl(u);
        if (!path.empty()) {
          std::ifstream in(path, std::ios::binary);
          if (in) {
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            ok = !in.bad();
            if (ok) cacheFile_ = path;
          }
        }
      }
      if (!ok) {
        if (!last && sink_) sink_->OnRetry();
        continue;
      }
      OnSizeKnown(static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX)));
      if (!cacheFile_.empty() && sink_) sink_->OnCacheFile(cacheFile_.c_str());
      constexpr std::size_t kChunk = 64 * 1024;
      for (std::size_t off = 0; off < bytes.size() && state_ == kRequestStarted; off += kChunk) {
        std::size_t n = std::min(kChunk, bytes.size() - off);
        OnBytes(static_cast<std::uint32_t>(n), reinterpret_cast<const std::uint8_t*>(bytes.data() + off));
      }
      if (state_ != kRequestStarted) return hr::S_OK;  // aborted meanwhile
      finish(hr::S_OK);
      return hr::S_OK;
    }
    index_ = -1;
    finish(hr::E_FAIL);
    return hr::E_FAIL;
  }
  HResult OnSizeKnown(std::uint32_t bytes) override {
    if (group_) group_->AddExpected(bytes);
    return hr::S_OK;
  }
  HResult OnMimeType(const char* type, int* accept) override {
    if (!sink_) return hr::S_OK;
    IMimeFilter* f = nullptr;
    if (hr::Succeeded(sink_->QueryInterface(InterfaceId::MimeFilter, reinterpret_cast<void**>(&f))) && f) {
      HResult h = f->FilterMimeType(type, accept);
      f->Release();
      return h;
    }
    return hr::S_OK;
  }
  HResult OnCacheFile(const char* name) override {
    cacheFile_ = name ? name : "";
    if (sink_) sink_->OnCacheFile(name);
    return hr::S_OK;
  }
  HResult OnBytes(std::uint32_t count, const std::uint8_t* bytes) override {
    std::uint32_t taken = count;
    if (sink_) sink_->OnData(bytes, count, &taken);
    if (group_) group_->AddReceived(count);
    return hr::S_OK;
  }
  HResult OnStop(HResult result) override {
    finish(result);
    return hr::S_OK;
  }
  HResult NotifyComplete() override {
    ComPtr<IRequestSink> s = sink_;
    sink_.reset();
    if (s) s->OnComplete(result_);
    return hr::S_OK;
  }

 private:
  void finish(HResult h) {
    result_ = h;
    state_ = hr::Succeeded(h) ? kRequestSucceeded : kRequestFailed;
    ComPtr<IRequestPort> p = port_;
    port_.reset();
    if (p) p->EndWork(this, false);
  }

  std::vector<std::string> urls_;
  int index_ = -1;
  ComPtr<IRequestSink> sink_;
  std::uint32_t value_ = 0, flags_ = 0;
  int state_ = kRequestCreated;
  HResult result_ = hr::E_UNEXPECTED;
  std::string cacheFile_;
  ComPtr<IDownloadGroup> group_;
  ComPtr<IRequestPort> port_;
};

class LocalLoader final : public ComObject<IResourceLoader, IRequestPort> {
 public:
  HResult CreateRequest(const char* base, const char* const* urls, int count, IRequestSink* sink,
                        std::uint32_t value, std::uint32_t flags, void*,
                        IResourceRequest** out) override {
    if (!out || !urls) return hr::E_POINTER;
    if (count < 1) return hr::E_INVALIDARG;
    auto* r = new LocalRequest();
    IDownloadGroup* top = groups_.empty() ? nullptr : groups_.back().get();
    HResult h = r->Init(base, urls, count, sink, value, flags, top, this);
    if (hr::Failed(h)) {
      r->Release();
      return h;
    }
    *out = r;
    return hr::S_OK;
  }
  HResult CancelRequest(IUnknown* object) override {
    if (!object) return hr::E_POINTER;
    IResourceRequest* r = nullptr;
    if (hr::Failed(object->QueryInterface(InterfaceId::ResourceRequest, reinterpret_cast<void**>(&r))) || !r)
      return hr::E_INVALIDARG;
    HResult h = r->Abort();
    r->Release();
    return h;
  }
  HResult CreateGroup(void*, IGroupSink* sink, std::uint32_t cookie, int mode,
                      IDownloadGroup** out) override {
    if (!out || !sink) return hr::E_POINTER;
    auto* g = new LocalGroup();
    g->Init(sink, cookie, mode);
    groups_.push_back(ComPtr<IDownloadGroup>(g));
    *out = g;
    return hr::S_OK;
  }
  HResult GetTopGroup(IDownloadGroup** out) override {
    if (!out) return hr::E_POINTER;
    if (groups_.empty()) return hr::E_UNEXPECTED;
    *out = groups_.back().get();
    (*out)->AddRef();
    return hr::S_OK;
  }
  HResult PushGroup(IDownloadGroup* group) override {
    if (!group) return hr::E_POINTER;
    groups_.push_back(ComPtr<IDownloadGroup>(group));
    return hr::S_OK;
  }
  HResult PopGroup() override {
    if (groups_.empty()) return hr::E_UNEXPECTED;
    ComPtr<IDownloadGroup> g = groups_.back();
    groups_.pop_back();
    g->Close();
    return hr::S_OK;
  }
  HResult RemoveGroup(IDownloadGroup* group) override {
    if (!group) return hr::E_INVALIDARG;
    if (groups_.empty()) return hr::E_UNEXPECTED;
    for (std::size_t i = groups_.size(); i-- > 0;)
      if (groups_[i].get() == group) {
        ComPtr<IDownloadGroup> g = groups_[i];
        groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(i));
        return g->Close();
      }
    return hr::E_FAIL;
  }
  HResult SetBindHost(IBindHost* host) override {
    host_ = host;
    return hr::S_OK;
  }
  HResult GetBindHost(IBindHost** out) override {
    if (!out) return hr::E_POINTER;
    if (!host_) return hr::E_FAIL;
    *out = host_.get();
    host_->AddRef();
    return hr::S_OK;
  }
  HResult IsBusy(int* count) override {
    int n = static_cast<int>(queue_.size() + finished_.size()) + busy_;
    if (count) *count = n;
    return n > 0 ? hr::S_OK : hr::S_FALSE;
  }
  HResult DeliverOne() override {
    if (queue_.empty()) return hr::S_FALSE;
    ComPtr<IResourceRequest> r = queue_.front();
    queue_.erase(queue_.begin());
    r->Start(host_.get(), this);
    return queue_.empty() ? hr::S_FALSE : hr::S_OK;
  }

  HResult Queue(IResourceRequest* request) override {
    queue_.push_back(ComPtr<IResourceRequest>(request));
    return hr::S_OK;
  }
  HResult BeginWork(IResourceRequest*) override {
    ++busy_;
    return hr::S_OK;
  }
  HResult EndWork(IResourceRequest* request, bool aborted) override {
    if (!aborted) finished_.push_back(ComPtr<IResourceRequest>(request));
    if (busy_ > 0) --busy_;
    if (busy_ == 0) {
      while (!finished_.empty()) {
        ComPtr<IResourceRequest> r = finished_.back();
        finished_.pop_back();
        r->NotifyComplete();
      }
    }
    return hr::S_OK;
  }

 private:
  std::vector<ComPtr<IDownloadGroup>> groups_;
  std::vector<ComPtr<IResourceRequest>> queue_;
  std::vector<ComPtr<IResourceRequest>> finished_;
  int busy_ = 0;
  ComPtr<IBindHost> host_;
};

}  // namespace

IResourceLoader* CreateLocalResourceLoader() { return new LocalLoader(); }

void DeliverAll(IResourceLoader* loader) {
  if (!loader) return;
  // Completions can queue new requests (an inline's own inlines); keep going until
  // the loader is idle.
  for (int guard = 0; guard < 1000000; ++guard) {
    int busy = 0;
    if (loader->IsBusy(&busy) != hr::S_OK) return;
    if (loader->DeliverOne() == hr::S_FALSE) {
      int after = 0;
      loader->IsBusy(&after);
      if (after == 0) return;
    }
  }
}

}  // namespace pavonix
