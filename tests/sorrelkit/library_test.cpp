// The factory library as the program meets it: loaded by name, three exports
// that hand out working runtime objects, and no load without the runtime.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "wmf/wmsdk.h"

namespace fs = std::filesystem;
using namespace wmf;

namespace {

const std::string kBin = REELWRIGHT_BIN_DIR;

struct TempDir {
  TempDir() {
    char name[] = "/tmp/sorrelkit_test_XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

}  // namespace

TEST(Sorrelkit, ExportsTheThreeFactoriesThatMakeWorkingObjects) {
  void* module = dlopen((kBin + "/libsorrelkit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto createManager = reinterpret_cast<HRESULT (*)(IWMProfileManager**)>(dlsym(module, "DllCreateProfileManager"));
  auto createWriter = reinterpret_cast<HRESULT (*)(IUnknown*, IWMWriter**)>(dlsym(module, "DllCreateWriter"));
  auto createIndexer = reinterpret_cast<HRESULT (*)(IWMIndexer**)>(dlsym(module, "DllCreateIndexer"));
  ASSERT_TRUE(createManager && createWriter && createIndexer);

  IWMProfileManager* manager = nullptr;
  ASSERT_EQ(createManager(&manager), S_OK);
  IWMCodecInfo2* info = nullptr;
  ASSERT_EQ(manager->QueryInterface(IID_IWMCodecInfo2, reinterpret_cast<void**>(&info)), S_OK);
  DWORD count = 0;
  EXPECT_EQ(info->GetCodecInfoCount(WMMEDIATYPE_Video, &count), S_OK);
  EXPECT_EQ(count, 2u);
  info->Release();
  EXPECT_EQ(manager->Release(), 0u);  // the caller held the only reference

  IWMWriter* writer = nullptr;
  ASSERT_EQ(createWriter(nullptr, &writer), S_OK);
  IWMWriterAdvanced* advanced = nullptr;
  EXPECT_EQ(writer->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&advanced)), S_OK);
  if (advanced) advanced->Release();
  EXPECT_EQ(writer->Release(), 0u);

  IWMIndexer* indexer = nullptr;
  ASSERT_EQ(createIndexer(&indexer), S_OK);
  EXPECT_EQ(indexer->Release(), 0u);
  dlclose(module);
}

TEST(Sorrelkit, DoesNotLoadWithoutTheRuntimeBesideIt) {
  TempDir alone;
  fs::copy_file(kBin + "/libsorrelkit.so", alone.path + "/libsorrelkit.so");
  void* module = dlopen((alone.path + "/libsorrelkit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_EQ(module, nullptr);
  if (module) dlclose(module);

  // With the runtime beside it, the same copy loads.
  fs::copy_file(kBin + "/libwmvcore.so", alone.path + "/libwmvcore.so");
  module = dlopen((alone.path + "/libsorrelkit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(module, nullptr) << dlerror();
  if (module) dlclose(module);
}

TEST(Sorrelkit, TheProgramLinksNeitherLibrary) {
  FILE* pipe = popen(("readelf -d '" + kBin + "/reelwright' 2>/dev/null").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string dynamic;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) dynamic += buffer;
  pclose(pipe);
  if (dynamic.empty()) GTEST_SKIP() << "readelf is not installed";
  EXPECT_NE(dynamic.find("NEEDED"), std::string::npos);
  EXPECT_EQ(dynamic.find("libsorrelkit"), std::string::npos);
  EXPECT_EQ(dynamic.find("libwmvcore"), std::string::npos);
}
