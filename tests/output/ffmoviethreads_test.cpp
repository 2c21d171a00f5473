// Encoder threads in the formats written through FFmpeg: every codec makes the same
// file whatever CPUs the process may run on, and FFV1 in its slices still decodes to
// exactly the frames given.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <fstream>

#include "cpuaffinity.h"
#include "output/animated/animatedformat.h"
#include "output/mkv/mkvformat.h"
#include "output/mp4/mp4format.h"
#include "output/webm/webmformat.h"
#include "ffmoviefixture.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

int argc = 1;
char name[] = "output_ffmoviethreads_test";
char* argv[] = {name, nullptr};

using ffmoviefixture::Kind;
using ffmoviefixture::MakeFormat;
using ffmoviefixture::ReadAll;
class FfmpegThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
  }
  // The file `frames` test frames make with the entry; empty when the writer failed.
  std::string Record(Kind kind, const std::string& entry, const std::string& path, const FrameFormat& frame,
                     int frames) {
    MovieFormatPtr format = MakeFormat(kind);
    FormatOptions* options = format->FindByName(entry);
    if (!options) return {};
    format->SetCurrent(options);
    WriterParams params;
    params.FrameRate = 25;
    params.EnableKeyframes = 1;
    params.KeyframeRate = 5;
    params.Quality = 7500;
    MovieWriterPtr writer = format->CreateWriter(params);
    if (!writer->Open(frame, path, nullptr)) return {};
    bool ok = true;
    for (int n = 0; n < frames && ok; ++n) {
      const auto bits = MakeFrame(frame, n);
      ok = writer->WriteFrame(bits.data(), static_cast<std::uint32_t>(bits.size()));
    }
    writer->Close();
    ok = ok && !writer->CloseFailed();
    return ok ? ReadAll(path) : std::string{};
  }
  ScratchRegistry registry_;
  RecordingUI ui_;
  TempDir dir_;
};

struct Case {
  Kind kind;
  const char* entry;
  const char* extension;
};

// Every codec entry of the four formats.
const Case kCases[] = {
    {Kind::Mp4, "H.264", ".mp4"},         {Kind::Mp4, "H.265", ".mp4"},    {Kind::Mp4, "AV1", ".mp4"},
    {Kind::Mp4, "MPEG-4 Part 2", ".mp4"}, {Kind::Webm, "VP9", ".webm"},    {Kind::Webm, "AV1", ".webm"},
    {Kind::Mkv, "FFV1", ".mkv"},          {Kind::Animated, "GIF", ".gif"}, {Kind::Animated, "WebP", ".webp"},
    {Kind::Animated, "APNG", ".apng"},
};

TEST_F(FfmpegThreads, EveryCodecMakesTheSameFileOnOneCpuAsOnAll) {
  if (CpusAllowed() < 2) GTEST_SKIP() << "the process may run on one CPU only: nothing to compare";
  // Tall enough for every encoder to cut the frame into as many pieces as it has threads.
  const FrameFormat frame(320, 240, 24);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.entry) + c.extension);
    const std::string all = Record(c.kind, c.entry, dir_.File(std::string("all") + c.extension), frame, 10);
    ASSERT_FALSE(all.empty()) << (ui_.messages.empty() ? "" : ui_.messages.back());
    std::string one;
    {
      OneCpu limit;
      ASSERT_TRUE(limit.Active());
      one = Record(c.kind, c.entry, dir_.File(std::string("one") + c.extension), frame, 10);
    }
    EXPECT_TRUE(one == all) << "on one CPU " << one.size() << " bytes, on all " << all.size();
  }
}

// Frames too small for all the slices get fewer, down to one.
TEST_F(FfmpegThreads, Ffv1InSlicesKeepsTheFramesBitForBit) {
  const std::pair<int, int> sizes[] = {{320, 240}, {2, 2}, {3, 3}, {7, 5}, {8, 8}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const FrameFormat frame(w, h, 32);
    const std::string path = dir_.File("slices.mkv");
    ASSERT_FALSE(Record(Kind::Mkv, "FFV1", path, frame, 6).empty());
    const auto frames = FinishDecode(*StartDecode(path, 0, 5), static_cast<std::size_t>(w) * h * 3);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(MeanDifference(frame, MakeFrame(frame, 0), frames[0]), 0.0);
    EXPECT_EQ(MeanDifference(frame, MakeFrame(frame, 5), frames[1]), 0.0);
  }
}

}  // namespace
