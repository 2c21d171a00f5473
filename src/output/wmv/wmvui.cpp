#include "output/wmv/wmvui.h"

#include <unistd.h>

#include <QString>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/base/userinterface.h"
#include "output/movieformat.h"
#include "output/wmv/sorrelkitbinding.h"
#include "stringtable.h"

using namespace wmf;

namespace {

// Collects the indexer's reports for a caller that waits for the end.
class IndexStatus final : public IWMStatusCallback {
public:
  explicit IndexStatus(bool progressLine) : progressLine_(progressLine) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IWMStatusCallback) {
      AddRef();
      *out = static_cast<IWMStatusCallback*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // The indexer's thread holds a reference until after its last report.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT OnStatus(WMT_STATUS status, HRESULT result, WMT_ATTR_DATATYPE, BYTE* value, void*) override {
    std::lock_guard lock(mutex_);
    if (status == WMT_INDEX_PROGRESS && value && progressLine_) {
      DWORD percent = 0;
      std::memcpy(&percent, value, sizeof percent);
      std::fprintf(stderr, "\r%s %u%%", LoadResString(IDS_WMV_INDEXING).c_str(), percent & 0xFF);
      std::fflush(stderr);
    } else if (status == WMT_ERROR) {
      failed_ = true;
      error_ = result;
    } else if (status == WMT_CLOSED) {
      closed_ = true;
      changed_.notify_all();
    }
    return S_OK;
  }
  // Waits for the closing report; false with the error when indexing failed.
  bool Wait(HRESULT& error) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_; });
    error = error_;
    return !failed_;
  }

private:
  ~IndexStatus() = default;
  std::atomic<ULONG> refs_{1};
  bool progressLine_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool failed_ = false;
  HRESULT error_ = S_OK;
};

class TerminalUi final : public WindowsMediaUi {
public:
  bool ConfigureCodec(std::uint32_t&, std::uint32_t&, QWidget*) override { return false; }
  WmvFinishResult Finish(IWMWriter* writer, const std::string& fileName) override {
    return FinishWithoutWindow(writer, fileName, isatty(STDERR_FILENO) != 0);
  }
};

TerminalUi g_terminal;
WindowsMediaUi* g_ui = &g_terminal;

// The low word of such a code is the other platform's error number, not ours: only
// the codes known to stand for one of ours get its words.
int ErrnoOf(HRESULT result) { return ErrnoOfErrorCode(static_cast<std::uint32_t>(result)); }

}  // namespace

WindowsMediaUi& AppWindowsMediaUi() { return *g_ui; }
void SetWindowsMediaUi(WindowsMediaUi* ui) { g_ui = ui ? ui : &g_terminal; }

std::u16string WmvText(const std::string& text) {
  const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  return std::u16string(reinterpret_cast<const char16_t*>(q.utf16()), static_cast<std::size_t>(q.size()));
}

void ReportWmvResult(HRESULT result) {
  const int error = ErrnoOf(result);
  if (error == 0) {
    ReportErrorCode(static_cast<std::uint32_t>(result));
    return;
  }
  ReportSystemError(FormatResString(IDS_ERROR_CODE, static_cast<unsigned long>(static_cast<std::uint32_t>(result))).c_str(),
                    error);
}

WmvFinishResult FinishWithoutWindow(IWMWriter* writer, const std::string& fileName, bool progressLine) {
  // The recording's own progress line stays as it ended; the finishing gets the next one,
  // which whoever drew the first one ends.
  if (progressLine) {
    std::fprintf(stderr, "\n%s", LoadResString(IDS_WMV_ENCODING).c_str());
    std::fflush(stderr);
  }
  // The encoder's queue and the file's end are written on a thread of their own,
  // as on the desktop; this caller only waits.
  HRESULT closed = S_OK;
  std::thread worker([&] {
    writer->Flush();
    closed = writer->EndWriting();
  });
  worker.join();
  // A message starts on a line of its own.
  auto endLine = [&] {
    if (progressLine) std::fputs("\n", stderr);
  };
  if (Failed(closed)) {
    endLine();
    ReportWmvResult(closed);
    return WmvFinishResult::Failed;
  }
  ComPtr<IWMIndexer> indexer;
  HRESULT result = sorrelkit::CreateIndexer(indexer.put());
  ComPtr<IndexStatus> owned = ComPtr<IndexStatus>::Attach(new IndexStatus(progressLine));
  IndexStatus& status = *owned;
  if (Succeeded(result)) {
    if (progressLine) {
      std::fprintf(stderr, "\r%s", LoadResString(IDS_WMV_INDEXING).c_str());
      std::fflush(stderr);
    }
    const std::u16string path = WmvText(fileName);
    result = indexer->StartIndexing(path.c_str(), owned.get(), nullptr);
  }
  // An indexer that cannot start ends like an indexing error: the movie stays, without index.
  if (Succeeded(result) && !status.Wait(result) && Succeeded(result)) result = E_FAIL;
  if (Failed(result)) {
    endLine();
    AppUI().MessageBox(WithCodeWords(FormatResString(IDS_WMV_INDEX_ERROR, static_cast<unsigned>(result)),
                                     static_cast<std::uint32_t>(result)),
                       UserInterface::Icon::Exclamation, UserInterface::Buttons::Ok);
    return WmvFinishResult::Unindexed;
  }
  return WmvFinishResult::Indexed;
}
