// Helpers for the loader's tests: the download tests' Qt application and HTTP server
// on 127.0.0.1 (canned answers at once, late, held back or never), sinks that record
// what the loader tells them, and the idle turns of the application.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/loader/resourceloader.h"
#include "loopback.h"
#include "pavonix/vrml/com.h"
#include "pavonix/vrml/loader.h"

namespace loadertest {

using pavonix::ComPtr;
using pavonix::HResult;
namespace hr = pavonix::hr;

using loopback::Spin;
using HttpServer = loopback::TestServer;

// Runs the event loop until done() holds or ms pass; false on time-out. The loader's
// idle turns are tested often, as the application's idle pass would run them.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) { return loopback::WaitFor(done, ms, 2); }

// What the application's idle pass does for the loader: one turn, then the events.
inline void IdleTurn(pavonix::IResourceLoader* loader) {
  loader->DeliverOne();
  QCoreApplication::processEvents();
}

// Idle turns until the loader is no longer busy; false on time-out.
inline bool RunUntilIdle(pavonix::IResourceLoader* loader, int ms = 5000) {
  return WaitFor([loader] {
    loader->DeliverOne();
    return loader->IsBusy(nullptr) == hr::S_FALSE;
  }, ms);
}

// A request sink recording every call; optionally a MIME filter too.
class RecordingSink final : public pavonix::ComObject<pavonix::IRequestSink, pavonix::IMimeFilter> {
 public:
  explicit RecordingSink(std::vector<std::string>* log = nullptr, std::string name = {})
      : log_(log), name_(std::move(name)) {}

  // A MIME filter only when given one.
  HResult QueryInterface(pavonix::InterfaceId id, void** out) override {
    if (id == pavonix::InterfaceId::MimeFilter && !filter) {
      *out = nullptr;
      return hr::E_NOINTERFACE;
    }
    return ComObject::QueryInterface(id, out);
  }

  HResult OnData(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t* consumed) override {
    data.append(reinterpret_cast<const char*>(bytes), count);
    blocks.push_back(count);
    *consumed = count;
    if (onData) onData();
    return hr::S_OK;
  }
  HResult OnRetry() override {
    ++retries;
    data.clear();
    return hr::S_OK;
  }
  HResult OnCacheFile(const char* name) override {
    cacheFile = name;
    return hr::S_OK;
  }
  HResult OnComplete(HResult r) override {
    ++completions;
    result = r;
    if (log_) log_->push_back(name_);
    return hr::S_OK;
  }
  HResult FilterMimeType(const char* mimeType, int* accept) override {
    mimeTypes.push_back(mimeType);
    *accept = filter(mimeType) ? 1 : 0;
    return hr::S_OK;
  }

  std::string data;
  std::vector<std::uint32_t> blocks;
  std::string cacheFile;
  std::vector<std::string> mimeTypes;
  std::function<bool(const std::string&)> filter;  // set: answers IMimeFilter
  std::function<void()> onData;
  int retries = 0;
  int completions = 0;
  HResult result = hr::E_UNEXPECTED;

 private:
  ~RecordingSink() override = default;
  std::vector<std::string>* log_;
  std::string name_;
};

inline ComPtr<RecordingSink> NewSink(std::vector<std::string>* log = nullptr, std::string name = {}) {
  return ComPtr<RecordingSink>::Attach(new RecordingSink(log, std::move(name)));
}

// A group sink recording its progress calls.
class RecordingGroupSink final : public pavonix::ComObject<pavonix::IGroupSink> {
 public:
  struct Progress {
    std::uint32_t received, expected, completed, pending;
    bool operator==(const Progress&) const = default;
  };
  HResult OnProgress(std::uint32_t c, std::uint32_t received, std::uint32_t expected, std::uint32_t completed,
                     std::uint32_t pending, std::uint32_t) override {
    cookies.push_back(c);
    progress.push_back({received, expected, completed, pending});
    return hr::S_OK;
  }
  HResult OnGroupDone(std::uint32_t c) override {
    done.push_back(c);
    return hr::S_OK;
  }
  std::uint32_t Refs() const { return refCount(); }

  std::vector<std::uint32_t> cookies;
  std::vector<Progress> progress;
  std::vector<std::uint32_t> done;

 private:
  ~RecordingGroupSink() override = default;
};

// A loader whose downloads keep their cache files in a folder of the test's own.
struct LoaderFixture {
  explicit LoaderFixture(int stallTimeoutMs = 5000, std::int64_t worldMaxBytes = 0) {
    ResourceLoaderOptions options;
    options.worldMaxBytes = worldMaxBytes;
    options.transfer.cacheDir = cacheDir;
    options.transfer.stallTimeoutMs = stallTimeoutMs;
    options.transfer.connectTimeoutMs = 3000;
    options.wake = [this] { ++wakes; };
    options.report = [this](const std::string& url, const std::string& message) {
      reports.push_back(url + ": " + message);
    };
    loader = ComPtr<ResourceLoader>::Attach(ResourceLoader::Create(options));
  }
  ~LoaderFixture() {
    if (loader) loader->Shutdown();
    loader.reset();
  }
  LoaderFixture(const LoaderFixture&) = delete;
  LoaderFixture& operator=(const LoaderFixture&) = delete;

  // Creates a request for the candidates; null when the loader refused it.
  ComPtr<pavonix::IResourceRequest> Request(const std::string& base, std::vector<std::string> urls,
                                            pavonix::IRequestSink* sink, std::uint32_t flags = 0,
                                            HResult* result = nullptr) {
    std::vector<const char*> list;
    for (const auto& u : urls) list.push_back(u.c_str());
    pavonix::IResourceRequest* out = nullptr;
    const HResult h = loader->CreateRequest(base.empty() ? nullptr : base.c_str(), list.data(),
                                            static_cast<int>(list.size()), sink, 7, flags, nullptr, &out);
    if (result) *result = h;
    return ComPtr<pavonix::IResourceRequest>::Attach(out);
  }

  static std::string Url(pavonix::IResourceRequest* r) {
    char buffer[2048];
    return hr::Succeeded(r->GetUrl(buffer, sizeof buffer)) ? std::string(buffer) : std::string("<none>");
  }
  static int State(pavonix::IResourceRequest* r) {
    int s = 99;
    r->GetState(&s);
    return s;
  }

  QTemporaryDir cacheFolder;
  std::string cacheDir = cacheFolder.path().toStdString();
  int wakes = 0;
  std::vector<std::string> reports;
  ComPtr<ResourceLoader> loader;
};

// A test with a fresh loader each time; at its end every request, group and the loader
// itself must be gone, so no reference cycle is left.
class LoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    objectsBefore_ = LoaderObjectCount();
    f.emplace();
  }
  void TearDown() override {
    f.reset();
    EXPECT_EQ(LoaderObjectCount(), objectsBefore_);
  }
  std::optional<LoaderFixture> f;

 private:
  int objectsBefore_ = 0;
};

}  // namespace loadertest
