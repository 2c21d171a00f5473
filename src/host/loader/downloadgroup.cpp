// A download group: progress of the requests created while it was on top of the
// group stack, reported to the control's group sink, and its end reported once.
#include "host/loader/loaderobjects.h"

using pavonix::ComPtr;
using pavonix::HResult;
namespace hr = pavonix::hr;

namespace {
// Progress modes.
constexpr int kReportBytesAndCompletions = 1;
constexpr int kReportCompletions = 2;
}  // namespace

DownloadGroup::DownloadGroup() { loaderdetail::ObjectCreated(); }

DownloadGroup::~DownloadGroup() { loaderdetail::ObjectDestroyed(); }

HResult DownloadGroup::Init(pavonix::IGroupSink* sink, std::uint32_t cookie, int mode) {
  if (!sink) return hr::E_POINTER;
  sink_ = sink;
  cookie_ = cookie;
  mode_ = mode;
  // An open group does not end when its pending count drops to 0, because more requests may still
  // join; Close clears this.
  active_ = true;
  bytesExpected_ = bytesReceived_ = pending_ = completed_ = 0;
  return hr::S_OK;
}

HResult DownloadGroup::AddRequest(pavonix::IResourceRequest* request) {
  if (!request) return hr::E_INVALIDARG;
  ++pending_;
  return hr::S_OK;
}

HResult DownloadGroup::AddExpected(std::uint32_t bytes) {
  bytesExpected_ += bytes;
  if (mode_ == kReportBytesAndCompletions) Report();
  return hr::S_OK;
}

HResult DownloadGroup::AddReceived(std::uint32_t bytes) {
  bytesReceived_ += bytes;
  if (mode_ == kReportBytesAndCompletions) Report();
  return hr::S_OK;
}

HResult DownloadGroup::RequestDone(pavonix::IResourceRequest* /*request*/) {
  // The sink's callbacks may release the last outside reference, so the group holds itself until
  // CheckEnd has run.
  ComPtr<DownloadGroup> keep(this);
  // The count is unsigned: without the test, an unmatched call would wrap it and the group would
  // not end.
  if (pending_ > 0) --pending_;
  ++completed_;
  if (mode_ == kReportBytesAndCompletions || mode_ == kReportCompletions) Report();
  CheckEnd();
  return hr::S_OK;
}

HResult DownloadGroup::Close() {
  ComPtr<DownloadGroup> keep(this);
  active_ = false;
  CheckEnd();
  return hr::S_OK;
}

void DownloadGroup::Report() {
  ComPtr<pavonix::IGroupSink> sink = sink_;
  if (sink) sink->OnProgress(cookie_, bytesReceived_, bytesExpected_, completed_, pending_, 0);
}

void DownloadGroup::CheckEnd() {
  // Close and the last RequestDone may come in either order; whichever is second gets past this
  // test.
  if (!sink_ || active_ || pending_ != 0) return;
  // Taken out of the member before the call, so a nested CheckEnd finds no sink and the end is not
  // reported twice.
  ComPtr<pavonix::IGroupSink> sink = std::move(sink_);
  sink->OnGroupDone(cookie_);
}
