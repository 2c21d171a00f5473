// The scene module the build places beside the program: it holds every scene of
// platform/saver/scenes under its key, byte for byte, and each scene reads without a
// console message, draws a picture and moves.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "pavonix/render/context.h"
#include "pavonix/render/rendertarget.h"
#include "pavonix/render/worldrenderer.h"
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include "pavonix/vrml/world.h"
#pragma GCC diagnostic pop
#include "saver/module.h"

namespace {

std::string Gunzip(std::string_view in) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
  std::string out;
  char buffer[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

// The scenes' sources by the key they are packed under.
std::map<std::string, std::string> Sources() {
  std::map<std::string, std::string> sources;
  for (const auto& f : std::filesystem::directory_iterator(std::string(REELWRIGHT_SOURCE_DIR) + "/platform/saver/scenes")) {
    if (f.path().extension() != ".wrl") continue;
    std::string key = f.path().stem().string();
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
    std::ifstream in(f.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    sources[key] = text.str();
  }
  return sources;
}

TEST(BuiltModule, HoldsEveryScenePackedUnderItsKey) {
  ASSERT_EQ(saver::ModulePath(), std::filesystem::path(REELWRIGHT_BIN_DIR) / "Pavonix Saver.scr");
  saver::SceneModule module;
  std::string error;
  ASSERT_EQ(module.Open(saver::ModulePath(), &error), saver::ReadStatus::Ok) << error;
  const auto sources = Sources();
  ASSERT_GE(sources.size(), 3u);
  EXPECT_EQ(module.Entries().size(), sources.size());
  for (const auto& [key, text] : sources) {
    const saver::ModuleEntry* e = module.Find(saver::kSceneType, key);
    ASSERT_NE(e, nullptr) << key;
    EXPECT_EQ(e->encoding, saver::Encoding::Gzip) << key;
    EXPECT_EQ(Gunzip(module.Payload(*e)), text) << key;
  }
}

// Mean difference of two frames per byte, 0..255.
double Difference(const std::string& a, const std::string& b) {
  double total = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    total += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
  return a.empty() ? 0 : total / static_cast<double>(a.size());
}

// Bytes that differ from the first pixel by more than a little.
double Coverage(const std::string& frame) {
  std::size_t differing = 0;
  for (std::size_t i = 0; i < frame.size(); ++i)
    if (std::abs(static_cast<unsigned char>(frame[i]) - static_cast<unsigned char>(frame[i % 3])) > 8) ++differing;
  return frame.empty() ? 0 : static_cast<double>(differing) / static_cast<double>(frame.size());
}

TEST(BuiltModule, EachSceneReadsCleanlyDrawsAndMoves) {
  std::string error;
  std::unique_ptr<pavonix::GlContext> context = pavonix::GlContext::Create(&error);
  ASSERT_NE(context, nullptr) << error;
  context->MakeCurrent();
  saver::SceneModule module;
  ASSERT_EQ(module.Open(saver::ModulePath(), &error), saver::ReadStatus::Ok) << error;
  ASSERT_FALSE(module.Entries().empty());
  constexpr int kWidth = 150, kHeight = 100;
  for (const saver::ModuleEntry& e : module.Entries()) {
    pavonix::World world;
    const std::string_view payload = module.Payload(e);
    ASSERT_TRUE(world.loadBuffer(payload.data(), payload.size(), "builtin:" + e.name)) << e.name;
    for (const pavonix::ConsoleMessage& m : world.console().messages())
      ADD_FAILURE() << e.name << ": " << pavonix::FormatMessage(m);
    ASSERT_NE(world.worldInfo(), nullptr) << e.name;

    pavonix::RenderTarget target;
    pavonix::WorldRenderer renderer;
    ASSERT_TRUE(target.Resize(kWidth, kHeight, &error)) << error;
    ASSERT_TRUE(renderer.Init(&error)) << error;
    auto frameAt = [&](double t) {
      world.advanceTo(t);
      pavonix::RenderOptions options;
      renderer.Render(world, target, options);
      int stride = 0;
      const std::uint8_t* bits = target.Bits(24, &stride);
      std::string frame;
      for (int y = 0; bits && y < kHeight; ++y)
        frame.append(reinterpret_cast<const char*>(bits) + static_cast<std::ptrdiff_t>(y) * stride, 3 * kWidth);
      return frame;
    };
    const std::string first = frameAt(0), later = frameAt(1.7);
    ASSERT_EQ(first.size(), static_cast<std::size_t>(3 * kWidth * kHeight)) << e.name;
    EXPECT_GT(Coverage(first), 0.03) << e.name << ": nothing drawn";
    EXPECT_GT(Difference(first, later), 0.5) << e.name << ": nothing moved";
  }
}

}  // namespace
