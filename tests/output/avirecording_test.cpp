// Movies written through the AVI format with every installed compressor, read
// back with ffprobe and ffmpeg: frame count, size, rate, key frames, pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "output/avi/aviformat.h"
#include "output/movieformats.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// Records generated frames with the AVI format's entries and checks the files from outside,
// through probe results and decoded pictures. The table of expectations, keyed by entry name,
// drives the first two tests: one compares it with the list the format offers, the other records
// two movies per entry and looks up codec, key frame behaviour and pixel tolerance. Record carries
// a recording from CreateWriter to Close and hands back the source frames for comparison. The
// remaining tests cover a key frame interval of one and a writer used twice on the same path.
struct Expected {
  const char* codec;  // as ffprobe names it
  bool intraOnly;     // every frame is a key frame whatever is asked
  double tolerance;   // mean difference per channel of the decoded pixels
};

// Keys must equal GetName() exactly, since the lookup is a plain map find. A compressor added to
// the format needs a row here, otherwise the recording test stops at its ASSERT_NE.
const std::map<std::string, Expected>& ExpectedByEntry() {
  static const std::map<std::string, Expected> table = {
      {"None", {"rawvideo", true, 0.0}},
      {"Motion JPEG", {"mjpeg", true, 6.0}},
      {"MPEG-4 Part 2", {"mpeg4", false, 6.0}},
      {"H.264 (x264)", {"h264", false, 6.0}},
      {"HuffYUV", {"huffyuv", true, 0.0}},
      {"FFV1", {"ffv1", false, 0.0}},
      {"Ut Video", {"utvideo", true, 0.0}},
      {"MagicYUV", {"magicyuv", true, 0.0}},
      {"Cinepak", {"cinepak", false, 16.0}},
      {"Microsoft Video 1", {"msvideo1", false, 16.0}},
      {"Zip Motion Blocks Video", {"zmbv", false, 0.0}},
      {"Microsoft MPEG-4 v2", {"msmpeg4v2", false, 6.0}},
      {"Microsoft MPEG-4 v3", {"msmpeg4v3", false, 6.0}},
  };
  return table;
}

// Keeps the source frames with the format they were made in, which MeanDifference needs to read
// them. The frames stay empty when no writer could be made.
struct Recording {
  std::vector<std::vector<std::uint8_t>> frames;
  FrameFormat format;
};

// Records `count` frames with the format's current entry.
Recording Record(MovieFormat& avi, const WriterParams& params, const std::string& path, int count,
                 int width = 160, int height = 120) {
  Recording rec;
  MovieWriterPtr writer = avi.CreateWriter(params);
  EXPECT_TRUE(writer);
  // ASSERT_* cannot be used in a function that returns a value, so a missing writer counts as a
  // failure and an empty recording goes back.
  if (!writer) return rec;
  // The depth follows the writer's capabilities and can differ between entries, so callers read it
  // back from the returned format.
  rec.format.Init(width, height, ChooseFrameDepth(writer->GetCapabilities(), 0));
  EXPECT_TRUE(writer->Open(rec.format, path, nullptr));
  for (int n = 0; n < count; ++n) {
    rec.frames.push_back(MakeFrame(rec.format, n));
    EXPECT_TRUE(writer->WriteFrame(rec.frames.back().data(), rec.format.ImageSize())) << "frame " << n;
  }
  writer->Close();
  EXPECT_EQ(writer->GetFileName(), path);
  return rec;
}

// Members are built in declaration order: the scratch registry, message recorder and folder exist
// before the format is created, and they outlive it.
class AviRecording : public ::testing::Test {
protected:
  ScratchRegistry registry_;
  RecordingUI ui_;
  TempDir dir_;
  MovieFormatPtr avi_ = CreateMovieFormat(FORMAT_AVI);
};

TEST_F(AviRecording, ListsNoneFirstAndEveryRequiredCompressorOnce) {
  ASSERT_TRUE(avi_);
  ASSERT_GE(avi_->GetCount(), 1u);
  EXPECT_EQ(avi_->GetAt(0)->GetName(), "None");
  EXPECT_EQ(avi_->GetAt(0)->GetCapabilities(), 0x106u);
  EXPECT_EQ(avi_->GetCurrent(), avi_->GetAt(0));
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < avi_->GetCount(); ++i) {
    FormatOptions* entry = avi_->GetAt(static_cast<std::ptrdiff_t>(i));
    seen[entry->GetName()]++;
    EXPECT_TRUE(entry->GetCapabilities() & CAP_KEYFRAMES) << entry->GetName();
    EXPECT_FALSE(entry->GetCapabilities() & CAP_KEYFRAMES_FIXED) << entry->GetName();
    EXPECT_NE(entry->GetCapabilities() & CAP_DEPTH_MASK, 0u) << entry->GetName();
  }
  // operator[] adds a zero count for a name that was not listed, so a missing compressor fails
  // here and also in the size comparison below. That comparison further fails if two entries share
  // a name.
  for (const auto& [name, expected] : ExpectedByEntry()) EXPECT_EQ(seen[name], 1) << name;
  EXPECT_EQ(seen.size(), avi_->GetCount());
}

// Thirty frames with each entry, key frames every 3 frames and switched off.
TEST_F(AviRecording, EveryCompressorWritesWhatFfprobeReads) {
  ASSERT_TRUE(avi_);
  constexpr int kWidth = 64, kHeight = 48, kFrames = 30;
  for (std::size_t i = 0; i < avi_->GetCount(); ++i) {
    FormatOptions* entry = avi_->GetAt(static_cast<std::ptrdiff_t>(i));
    SCOPED_TRACE(entry->GetName());
    const auto found = ExpectedByEntry().find(entry->GetName());
    ASSERT_NE(found, ExpectedByEntry().end());
    const Expected& expected = found->second;
    avi_->SetCurrent(entry);

    WriterParams params;
    params.FrameRate = 24;
    params.KeyframeRate = 3;
    params.Quality = 9000;
    params.EnableKeyframes = 1;
    // Both file names are used again for the next entry, so probing and decoding have to finish
    // within this pass of the loop.
    const Recording every3 = Record(*avi_, params, dir_.File("every3.avi"), kFrames, kWidth, kHeight);
    params.EnableKeyframes = 0;
    Record(*avi_, params, dir_.File("off.avi"), kFrames, kWidth, kHeight);
    EXPECT_TRUE(ui_.messages.empty()) << (ui_.messages.empty() ? "" : ui_.messages.front());

    auto probeEvery3 = StartProbe(dir_.File("every3.avi"));
    auto probeOff = StartProbe(dir_.File("off.avi"));
    auto decode = StartDecode(dir_.File("every3.avi"), 0, kFrames - 1);
    for (const bool keyFramesOn : {true, false}) {
      SCOPED_TRACE(keyFramesOn ? "key frames every 3" : "key frames off");
      const ProbeResult probe = FinishProbe(keyFramesOn ? *probeEvery3 : *probeOff);
      ASSERT_TRUE(probe.ok) << probe.error;
      EXPECT_EQ(probe.codec, expected.codec);
      EXPECT_EQ(probe.width, kWidth);
      EXPECT_EQ(probe.height, kHeight);
      EXPECT_EQ(probe.rate, "24/1");
      EXPECT_EQ(probe.frames, kFrames);
      EXPECT_EQ(probe.packets, kFrames);
      // With key frames switched off, all 30 frames are expected to be keys. With an interval of
      // 3, a codec that is not intra-only gives 0, 3, 6 and so on to 27, ten keys in all.
      std::vector<int> keys;
      for (int n = 0; n < kFrames; ++n)
        if (expected.intraOnly || !keyFramesOn || n % 3 == 0) keys.push_back(n);
      if (entry->GetName() == "Cinepak") {
        // This libavcodec's Cinepak adds intra frames of its own accord; every
        // asked-for key frame must be among the flagged ones.
        for (int n : keys)
          EXPECT_NE(std::find(probe.keyFrames.begin(), probe.keyFrames.end(), n), probe.keyFrames.end()) << n;
      } else {
        EXPECT_EQ(probe.keyFrames, keys);
      }
    }

    // The pictures themselves, right way up and in the right colours.
    const auto decoded = FinishDecode(*decode, static_cast<std::size_t>(kWidth) * kHeight * 3);
    ASSERT_EQ(decoded.size(), 2u);
    // The decoder hands back the two ends of the requested range: decoded[0] is frame 0 and
    // decoded[1] is frame 29.
    const int numbers[2] = {0, kFrames - 1};
    for (int k = 0; k < 2; ++k) {
      const double diff = MeanDifference(every3.format, every3.frames[static_cast<std::size_t>(numbers[k])], decoded[static_cast<std::size_t>(k)]);
      // 16-bit frames lose their low bits on the way to 8 bits per channel.
      EXPECT_LE(diff, expected.tolerance + (every3.format.biBitCount == 16 ? 4.0 : 0.5)) << "frame " << numbers[k];
    }
  }
}

TEST_F(AviRecording, KeyFrameIntervalOneMakesEveryFrameKey) {
  ASSERT_TRUE(avi_);
  // The lower-case name finds the entry listed as "MPEG-4 Part 2", so the lookup must ignore case.
  FormatOptions* mpeg4 = avi_->FindByName("mpeg-4 part 2");
  ASSERT_TRUE(mpeg4);
  avi_->SetCurrent(mpeg4);
  WriterParams params;
  params.EnableKeyframes = 1;
  params.KeyframeRate = 1;
  Record(*avi_, params, dir_.File("one.avi"), 6);
  EXPECT_EQ(Probe(dir_.File("one.avi")).keyFrames, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A second recording to the same name replaces the first; the writer is
// reused between recordings.
TEST_F(AviRecording, RecordingAgainReplacesTheFile) {
  ASSERT_TRUE(avi_);
  const std::string path = dir_.File("again.avi");
  MovieWriterPtr writer = avi_->CreateWriter(WriterParams{});
  ASSERT_TRUE(writer);
  const FrameFormat format(64, 48, 24);
  // The shorter recording comes second: frames left over from the first would push the probed
  // count above 5. Open must also set the writer's own count back to zero.
  for (int count : {12, 5}) {
    ASSERT_TRUE(writer->Open(format, path, nullptr));
    EXPECT_EQ(writer->GetFrameCount(), 0u);
    for (int n = 0; n < count; ++n) {
      const auto bits = MakeFrame(format, n);
      ASSERT_TRUE(writer->WriteFrame(bits.data(), format.ImageSize()));
    }
    writer->Close();
    EXPECT_EQ(Probe(path).frames, count);
  }
  EXPECT_TRUE(ui_.messages.empty());
}

}  // namespace
