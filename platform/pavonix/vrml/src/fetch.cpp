#include "pavonix/vrml/fetch.h"

namespace pavonix {

bool ResourceFetch::start(IResourceLoader* loader, const std::string& base, const std::vector<std::string>& urls,
                          std::uint32_t flags) {
  if (!loader || urls.empty()) return false;
  std::vector<const char*> list;
  list.reserve(urls.size());
  for (const std::string& u : urls) list.push_back(u.c_str());
  ComPtr<IResourceRequest> request;
  HResult h = loader->CreateRequest(base.empty() ? nullptr : base.c_str(), list.data(), static_cast<int>(list.size()),
                                    this, 0, flags, nullptr, request.put());
  if (hr::Failed(h) || !request) return false;
  request_ = std::move(request);
  return true;
}

void ResourceFetch::cancel(IResourceLoader* loader) {
  if (finished_) return;
  finished_ = true;
  done_ = nullptr;
  data_.clear();
  if (!request_) return;
  // The request may complete at once; this object stays alive through it.
  ComPtr<ResourceFetch> keep(this);
  ComPtr<IResourceRequest> request = std::move(request_);
  if (loader) loader->CancelRequest(request.get());
  else request->Abort();
}

HResult ResourceFetch::OnData(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t* consumed) {
  if (consumed) *consumed = count;
  if (finished_ || !bytes) return hr::S_OK;
  if (data_.size() + count > maxBytes_) {
    tooLarge_ = true;
    return hr::S_OK;
  }
  data_.append(reinterpret_cast<const char*>(bytes), count);
  return hr::S_OK;
}

HResult ResourceFetch::OnRetry() {
  data_.clear();
  tooLarge_ = false;
  return hr::S_OK;
}

HResult ResourceFetch::OnComplete(HResult result) {
  if (finished_) return hr::S_OK;
  finished_ = true;  // once
  std::string url;
  if (request_) {
    std::vector<char> buf(1024);
    for (;;) {
      HResult h = request_->GetUrl(buf.data(), buf.size());
      if (hr::Succeeded(h)) {
        url = buf.data();
        break;
      }
      if ((h != hr::E_INVALIDARG && h != hr::E_OUTOFMEMORY) || buf.size() > (std::size_t(1) << 28)) break;
      buf.resize(buf.size() * 4);
    }
  }
  bool ok = hr::Succeeded(result) && !tooLarge_;
  Done done = std::move(done_);
  done_ = nullptr;
  ComPtr<ResourceFetch> keep(this);
  // The request holds this sink: let go of it, so that neither keeps the other.
  request_.reset();
  if (done) done(ok, url, data_);
  data_.clear();
  data_.shrink_to_fit();
  return hr::S_OK;
}

}  // namespace pavonix
