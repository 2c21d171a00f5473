// The loader: the start queue, the group stack, the busy count and the delivery of
// completions once no request is working.
#include "host/loader/resourceloader.h"

#include <algorithm>

#include "host/loader/loaderobjects.h"

using pavonix::ComPtr;
using pavonix::HResult;
using pavonix::InterfaceId;
namespace hr = pavonix::hr;

namespace {

// The group object behind an interface pointer, with a reference of its own; null
// when the object is no download group.
ComPtr<pavonix::IDownloadGroup> AsGroup(pavonix::IUnknown* object) {
  // QueryInterface hands over a reference of its own, which the ComPtr releases, so callers may
  // keep the result beyond the argument's life.
  ComPtr<pavonix::IDownloadGroup> group;
  if (!object) return group;
  if (hr::Failed(object->QueryInterface(InterfaceId::DownloadGroup, reinterpret_cast<void**>(group.put()))))
    group.reset();
  return group;
}

}  // namespace

ResourceLoader* ResourceLoader::Create(const ResourceLoaderOptions& options) { return new ResourceLoader(options); }

// The service is shared rather than owned, because requests keep it and may outlive the loader.
ResourceLoader::ResourceLoader(const ResourceLoaderOptions& options)
    : service_(std::make_shared<BindService>()), wake_(options.wake) {
  loaderdetail::ObjectCreated();
  service_->engine = std::make_unique<net::TransferEngine>();
  service_->transfer = options.transfer;
  service_->report = options.report;
  service_->worldMaxBytes = options.worldMaxBytes;
  // Successful downloads leave their cache files behind for the control; those of
  // earlier runs go once they are old.
  if (options.pruneAgeSeconds > 0) {
    const std::string dir =
        options.transfer.cacheDir.empty() ? net::TransferEngine::DefaultCacheDir() : options.transfer.cacheDir;
    net::PruneCacheFiles(dir, options.pruneAgeSeconds);
  }
}

ResourceLoader::~ResourceLoader() {
  // References taken while shutting down must not bring the count to 0 again.
  holdDuringTeardown();
  Shutdown();
  loaderdetail::ObjectDestroyed();
}

// Runs from the destructor as well, so it has to cope with lists that are already empty. Requests
// go first and groups last, so completions are delivered while the groups are still on the stack.
void ResourceLoader::Shutdown() {
  // Working requests hold a reference to the loader; aborting them lets it go.
  std::vector<ComPtr<pavonix::IResourceRequest>> stop = working_;
  for (const auto& r : queue_) stop.push_back(r);
  for (const auto& r : stop) r->Abort();
  stop.clear();
  queue_.clear();
  // Completions already due go out (aborting the last working request delivered
  // them); anything left is handed out now.
  while (!finished_.empty()) {
    ComPtr<pavonix::IResourceRequest> r = std::move(finished_.back());
    finished_.pop_back();
    r->NotifyComplete();
  }
  // Moved out before closing, since Close can reach a group's sink and from there this loader. The
  // groups close from the top of the stack down.
  auto groups = std::move(groups_);
  groups_.clear();
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) (*it)->Close();
  groups.clear();
  bindHost_.reset();
}

HResult ResourceLoader::IsBusy(int* count) {
  // Counts requests waiting, working and finished but not yet told. Each is taken off its list
  // before Start or NotifyComplete is called, so during NotifyComplete a request no longer counts
  // itself.
  const auto n = static_cast<int>(queue_.size() + finished_.size() + working_.size());
  if (count) *count = n;
  return n > 0 ? hr::S_OK : hr::S_FALSE;
}

HResult ResourceLoader::CreateRequest(const char* baseUrl, const char* const* urls, int count,
                                      pavonix::IRequestSink* sink, std::uint32_t value, std::uint32_t flags,
                                      void* /*reserved*/, pavonix::IResourceRequest** out) {
  if (!out || !urls) return hr::E_POINTER;
  *out = nullptr;
  if (count < 1) return hr::E_INVALIDARG;
  // Attach adopts the reference the new object starts with. An early return releases it, and
  // Detach passes it to the caller.
  auto request = ComPtr<ResourceRequest>::Attach(new ResourceRequest(service_));
  // The group on top of the stack at this moment is the one the request joins; later pushes and
  // pops do not change what was passed. With an empty stack it gets none.
  pavonix::IDownloadGroup* group = groups_.empty() ? nullptr : groups_.back().get();
  const HResult h = request->Init(baseUrl, urls, count, sink, value, flags, group, this);
  if (hr::Failed(h)) return h;
  *out = request.Detach();
  return hr::S_OK;
}

HResult ResourceLoader::CancelRequest(pavonix::IUnknown* object) {
  if (!object) return hr::E_POINTER;
  ComPtr<pavonix::IResourceRequest> request;
  if (hr::Failed(object->QueryInterface(InterfaceId::ResourceRequest, reinterpret_cast<void**>(request.put()))) ||
      !request)
    return hr::E_INVALIDARG;
  return request->Abort();
}

HResult ResourceLoader::CreateGroup(void* /*ignored*/, pavonix::IGroupSink* sink, std::uint32_t cookie, int mode,
                                    pavonix::IDownloadGroup** out) {
  if (!out || !sink) return hr::E_POINTER;
  *out = nullptr;
  auto group = ComPtr<DownloadGroup>::Attach(new DownloadGroup);
  const HResult h = group->Init(sink, cookie, mode);
  if (hr::Failed(h)) return h;
  // A new group goes on top of the stack at once, so the caller need not push it. The stack takes
  // its own reference, while Detach below gives the caller the first one.
  groups_.emplace_back(group.get());
  *out = group.Detach();
  return hr::S_OK;
}

HResult ResourceLoader::GetTopGroup(pavonix::IDownloadGroup** out) {
  if (!out) return hr::E_POINTER;
  *out = nullptr;
  if (groups_.empty()) return hr::E_UNEXPECTED;
  *out = groups_.back().get();
  (*out)->AddRef();
  return hr::S_OK;
}

HResult ResourceLoader::PushGroup(pavonix::IDownloadGroup* group) {
  if (!group) return hr::E_POINTER;
  ComPtr<pavonix::IDownloadGroup> g = AsGroup(group);
  if (!g) return hr::E_INVALIDARG;
  groups_.push_back(std::move(g));
  return hr::S_OK;
}

HResult ResourceLoader::PopGroup() {
  if (groups_.empty()) return hr::E_UNEXPECTED;
  // Off the stack before Close, so a sink called from there already sees the group below as the
  // top.
  ComPtr<pavonix::IDownloadGroup> top = std::move(groups_.back());
  groups_.pop_back();
  top->Close();
  return hr::S_OK;
}

HResult ResourceLoader::RemoveGroup(pavonix::IDownloadGroup* group) {
  ComPtr<pavonix::IDownloadGroup> g = AsGroup(group);
  if (!g) return hr::E_INVALIDARG;
  if (groups_.empty()) return hr::E_UNEXPECTED;
  // Searched from the top, so a group pushed twice loses its upper place first.
  for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
    if (it->get() != g.get()) continue;
    ComPtr<pavonix::IDownloadGroup> found = std::move(*it);
    // A reverse iterator's base() lies one element further on, so next(it) is needed. With groups
    // 0, 1, 2 and a match on 1, it.base() is at 2 and next(it).base() at 1.
    groups_.erase(std::next(it).base());
    return found->Close();
  }
  return hr::E_FAIL;
}

HResult ResourceLoader::SetBindHost(pavonix::IBindHost* host) {
  bindHost_ = host;
  return hr::S_OK;
}

HResult ResourceLoader::GetBindHost(pavonix::IBindHost** out) {
  if (!out) return hr::E_POINTER;
  *out = nullptr;
  if (!bindHost_) return hr::E_FAIL;
  *out = bindHost_.get();
  (*out)->AddRef();
  return hr::S_OK;
}

HResult ResourceLoader::DeliverOne() {
  if (queue_.empty()) return hr::S_FALSE;
  // Start may run code that drops the last outside reference to the loader, and queue_ is still
  // read afterwards.
  ComPtr<ResourceLoader> keep(this);
  // Taken off the queue before Start, which may queue or cancel requests itself.
  ComPtr<pavonix::IResourceRequest> request = std::move(queue_.front());
  queue_.erase(queue_.begin());
  request->Start(bindHost_.get(), this);
  request.reset();
  // The answer tells whether to call again: with three requests waiting and none added, the calls
  // return S_OK, S_OK and S_FALSE.
  return queue_.empty() ? hr::S_FALSE : hr::S_OK;
}

HResult ResourceLoader::Queue(pavonix::IResourceRequest* request) {
  if (!request) return hr::E_POINTER;
  queue_.emplace_back(request);
  // Called after the request is stored, so a wake that leads straight to DeliverOne finds it.
  if (wake_) wake_();
  return hr::S_OK;
}

HResult ResourceLoader::BeginWork(pavonix::IResourceRequest* request) {
  if (!request) return hr::E_POINTER;
  working_.emplace_back(request);
  return hr::S_OK;
}

HResult ResourceLoader::EndWork(pavonix::IResourceRequest* request, bool aborted) {
  auto it = std::find_if(working_.begin(), working_.end(), [request](const auto& r) { return r.get() == request; });
  if (!request || it == working_.end()) return hr::E_UNEXPECTED;  // not working: counts stay right
  ComPtr<ResourceLoader> keep(this);
  // Keeps the request alive once its place in working_ is erased; the caller's pointer may rest on
  // that reference alone.
  ComPtr<pavonix::IResourceRequest> held = std::move(*it);
  working_.erase(it);
  // An aborted request is dropped here and gets no NotifyComplete from the loader.
  if (!aborted) finished_.push_back(std::move(held));
  held.reset();
  // Completions wait for the last working request. If A and B finish while C works, nothing goes
  // out until C ends; then the order is C, B, A.
  if (!working_.empty()) return hr::S_OK;
  // Nothing works any more: completions go out, last finished first.
  while (!finished_.empty()) {
    ComPtr<pavonix::IResourceRequest> r = std::move(finished_.back());
    // Removed before the call, because NotifyComplete may lead back into EndWork, whose own loop
    // would otherwise deliver the same request again.
    finished_.pop_back();
    r->NotifyComplete();
  }
  return hr::S_OK;
}
