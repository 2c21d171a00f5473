// The RealMedia format, its options entries and the writer, over the SDK
// built into the helix folder beside the tests: the stored settings, the
// codec list's order, the job's set-up read back from the SDK's objects, and
// the files the recordings make.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "app/base/regkey.h"
#include "output/movieformats.h"
#include "output/realmedia/realmediaformat.h"
#include "testsupport.h"

using namespace helix;
using namespace testsupport;

namespace {

std::string StringProperty(IPropertyContainer* c, const char* name) {
  const char* s = nullptr;
  return c && hxr::Succeeded(c->GetString(name, &s)) && s ? s : "<none>";
}
// The result code is dropped: v starts at -1, which no expected value here equals, so a property
// the call does not fill in shows up as a mismatch. Unlike StringProperty, this needs a container
// that is not null.
double DoubleProperty(IPropertyContainer* c, const char* name) {
  double v = -1;
  c->GetDouble(name, &v);
  return v;
}
// Works like DoubleProperty, with the largest 32-bit number as the mark of a value that was not
// filled in.
std::uint32_t UIntProperty(IPropertyContainer* c, const char* name) {
  std::uint32_t v = 0xFFFFFFFF;
  c->GetUInt(name, &v);
  return v;
}
// An int rather than a bool, so that a property that was not filled in (-1) can be told from false
// (0) and true (1).
int BoolProperty(IPropertyContainer* c, const char* name) {
  int v = -1;
  c->GetBool(name, &v);
  return v;
}

// The parts of an open writer's job.
struct JobParts {
  HxPtr<IOutputProfile> output;
  HxPtr<IDestination> destination;
  HxPtr<IMediaProfile> media;
  HxPtr<IAudience> audience;
  HxPtr<IVideoStream> stream;
  HxPtr<IPropertyContainer> metadata;

  // Walks down from the job: output profile 0, its destination 0 and media profile, then audience
  // 0 and that audience's stream 0. Each step runs only if the one before gave an object, so a
  // break leaves everything below it null. A stream that is not null therefore proves that the
  // output, media profile and audience were found too.
  explicit JobParts(IEncodingJob* job) {
    if (!job) return;
    job->GetOutputProfile(0, output.put());
    if (output) {
      output->GetDestination(0, destination.put());
      output->GetMediaProfile(media.put());
    }
    if (media) media->GetAudience(0, audience.put());
    if (audience) audience->GetStream(0, stream.put());
    // The metadata hangs on the job itself, so it is asked for even when the walk through the
    // output profile stopped early.
    job->GetMetadata(metadata.put());
  }
};

// The members are destroyed in reverse order: the format goes while ui_ is still installed, so a
// message raised on the way out is still recorded, and the folder goes last.
class RealMediaTest : public ::testing::Test {
protected:
  // A failed assertion here keeps the test body from running, so the tests use format_ and
  // options_ without checking them again.
  void SetUp() override {
    format_ = CreateMovieFormat(FORMAT_REALMEDIA);
    ASSERT_TRUE(format_);
    ASSERT_EQ(format_->GetCount(), 1u) << "the SDK encodes RealVideo G2 only";
    // The pointer is borrowed from the entry in format_. A test that changes Settings() through it
    // changes what the writers of this format are set up from.
    options_ = static_cast<RealMediaOptions*>(format_->GetAt(0));
  }

  MovieWriterPtr Writer(WriterParams params = {}) { return format_->CreateWriter(params); }

  TempDir dir_;
  RecordingUI ui_;
  MovieFormatPtr format_;
  RealMediaOptions* options_ = nullptr;
};

TEST(RealMediaSettings, DefaultsAndTheStoredBytes) {
  RealMediaSettings s;
  EXPECT_STREQ(s.codec, "rvg2svt");
  EXPECT_EQ(s.videoMode, 0);
  EXPECT_EQ(s.encodingType, 0);
  EXPECT_EQ(s.quality, 75);
  EXPECT_EQ(s.lossProtection, 0);
  EXPECT_EQ(s.avgBitrate, 56000u);
  EXPECT_EQ(s.maxBitrate, 112000u);
  EXPECT_EQ(s.startupLatency, 4.0f);
  EXPECT_EQ(s.keyFrameInterval, 10.0f);

  s.videoMode = 3;
  s.encodingType = 2;
  s.quality = 90;
  s.lossProtection = 1;
  s.avgBitrate = 0x01020304;
  s.maxBitrate = 0xA0B0C0D0;
  s.startupLatency = 2.5f;
  // Four single bytes come first: video mode, encoding type, quality and loss protection. The two
  // bitrates follow with the low byte first, so 0x01020304 is stored as 04 03 02 01. The last four
  // bytes are the float latency: 2.5 is 0x40200000, stored as 00 00 20 40. The codec and the key
  // frame interval are not among the sixteen.
  const std::array<std::uint8_t, 16> want = {3, 2, 90, 1, 0x04, 0x03, 0x02, 0x01,
                                             0xD0, 0xC0, 0xB0, 0xA0, 0x00, 0x00, 0x20, 0x40};
  EXPECT_EQ(s.ToBytes(), want);
}

TEST(RealMediaSettings, OnlyAValueOfSixteenBytesIsRead) {
  // Must come before the first key is opened, so that the test writes into its own folder and not
  // into the user's settings.
  ScratchRegistry registry;
  // Read with the low byte first, 10 27 00 00 is 0x2710 = 10000, 20 4E 00 00 is 0x4E20 = 20000,
  // and 00 00 40 40 is the float 3.0. The seventeenth byte, 0x99, is used only by the case that is
  // one byte too long.
  const std::uint8_t stored[17] = {2, 1, 50, 1, 0x10, 0x27, 0, 0, 0x20, 0x4E, 0, 0, 0, 0, 0x40, 0x40, 0x99};
  struct Case {
    std::uint32_t size;
    bool read;
  };
  // One byte too few, one too many and none at all must each leave every default in place; no part
  // of a value of the wrong size is taken over. The rounds share one key, and each overwrites what
  // the round before saved.
  for (const Case c : {Case{15, false}, Case{16, true}, Case{17, false}, Case{0, false}}) {
    RegKey app(registry::HKEY_CURRENT_USER, "SOFTWARE\\Marrowline\\Reelwright", true);
    RegKey formatKey(app, "RealMedia", true);
    {
      // The value lies in a subkey named after the codec, below the format's key. Load gets the
      // format's key and finds the subkey itself.
      RegKey codec(formatKey, "rvg2svt", true);
      ASSERT_TRUE(codec.SetBinary("Settings", stored, c.size));
    }
    RealMediaOptions options(kRealCodecs[0]);
    options.Load(formatKey);
    const RealMediaSettings& s = options.Settings();
    const RealMediaSettings defaults;
    if (c.read) {
      EXPECT_EQ(s.videoMode, 2);
      EXPECT_EQ(s.encodingType, 1);
      EXPECT_EQ(s.quality, 50);
      EXPECT_EQ(s.lossProtection, 1);
      EXPECT_EQ(s.avgBitrate, 10000u);
      EXPECT_EQ(s.maxBitrate, 20000u);
      EXPECT_EQ(s.startupLatency, 3.0f);
    } else {
      EXPECT_EQ(s.ToBytes(), defaults.ToBytes()) << c.size << " bytes leave the defaults";
    }
    // Saving writes the sixteen bytes back, which a new entry reads.
    options.Save(formatKey);
    // A second entry is needed because the first still holds the values in memory. Only a fresh
    // one shows that they went through the registry; after a refused size these are the defaults.
    RealMediaOptions again(kRealCodecs[0]);
    again.Load(formatKey);
    EXPECT_EQ(again.Settings().ToBytes(), s.ToBytes()) << c.size;
  }
}

TEST(RealMediaFormat, CodecsComeInTheFixedOrderAndCompareExactly) {
  struct Case {
    std::vector<std::string> reported;
    std::vector<std::string> offered;
  };
  // The order of the reported names has no effect: "rv9", "rv8" comes out as "rv8", "rv9". A name
  // must match as a whole and in its case, so "RV9", "rv10", "rvg2" and "rv9 " with its trailing
  // space offer nothing, and an empty report gives an empty list.
  const Case cases[] = {
      {{"rv9"}, {"rv9"}},
      {{"rv9", "rvg2svt", "rv8"}, {"rvg2svt", "rv8", "rv9"}},
      {{"rv9", "rv8"}, {"rv8", "rv9"}},
      {{"RV9", "Rvg2svt"}, {}},
      {{"rv10", "rvg2", "rv9 "}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const RealCodec* codec : OfferedCodecs(c.reported)) got.push_back(codec->id);
    EXPECT_EQ(got, c.offered) << ::testing::PrintToString(c.reported);
  }
  // The names of the entries.
  const std::vector<std::string> names = {"RealVideo G2 with SVT", "RealVideo 8", "RealVideo 9"};
  // The names are matched by index, so a codec added to kRealCodecs needs its name in the list
  // above at the same position.
  for (std::size_t i = 0; i < kRealCodecs.size(); ++i)
    EXPECT_EQ(RealMediaOptions(kRealCodecs[i]).GetName(), names[i]);
}

TEST(RealMediaFormat, SampleTimesAreTruncatedMilliseconds) {
  struct Case {
    double rate;
    std::vector<std::int64_t> starts;  // frames 0, 1, 2, 3
  };
  // The time is n * 1000 / rate with the fraction cut off: at 7 frames a second, frame 2 is 285.71
  // and gives 285, where rounding would give 286. It is worked out from the frame number and not
  // by adding up a cut step, which at 15 frames a second would put frame 3 at 198 instead of 200.
  const Case cases[] = {
      {15, {0, 66, 133, 200}},
      {30, {0, 33, 66, 100}},
      {7, {0, 142, 285, 428}},
      {1, {0, 1000, 2000, 3000}},
      {100, {0, 10, 20, 30}},
  };
  for (const Case& c : cases)
    for (std::uint32_t n = 0; n < 4; ++n) EXPECT_EQ(RealSampleTime(n, c.rate), c.starts[n]) << c.rate << " fps, frame " << n;
  // Far into a long movie the times stay exact.
  EXPECT_EQ(RealSampleTime(31999, 15), 2133266);
}

TEST(RealMediaFormat, TheSaveDialogsExtensionRule) {
  struct Case {
    const char* typed;
    const char* required;
    const char* result;
  };
  // An extension that matches apart from its case stays as typed; another one is replaced. The
  // whole extension counts, so .rmvb does not pass for .rm, nor .rm for .rmvb. Only the part after
  // the last dot of the file name goes: a.b.c becomes a.b.rm, a dot in a folder's name is left
  // alone, and a lone dot at the end does not get doubled.
  const Case cases[] = {
      {"/m/movie.rm", "rm", "/m/movie.rm"},
      {"/m/movie.RM", "rm", "/m/movie.RM"},
      {"/m/movie.avi", "rm", "/m/movie.rm"},
      {"/m/movie.rm", "rmvb", "/m/movie.rmvb"},
      {"/m/movie.RMVB", "rmvb", "/m/movie.RMVB"},
      {"/m/movie.rmvb", "rm", "/m/movie.rm"},
      {"/m/movie", "rm", "/m/movie.rm"},
      {"/m.d/movie", "rmvb", "/m.d/movie.rmvb"},
      {"/m/movie.", "rm", "/m/movie.rm"},
      {"/m/a.b.c", "rm", "/m/a.b.rm"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithRequiredExtension(c.typed, c.required), c.result) << c.typed;
}

TEST_F(RealMediaTest, OptionsAnswers) {
  EXPECT_EQ(options_->GetCapabilities(), 0x306u);
  EXPECT_FALSE(options_->SupportsQuality());
  EXPECT_EQ(options_->GetDefaultQuality(), 10000u);
  EXPECT_TRUE(options_->HasConfigureDialog());
  // The encoder handed out is the address of the entry's own settings, not of a copy.
  EXPECT_EQ(options_->AcquireEncoder(), &options_->Settings());
  // Without the desktop's dialog, Configure changes nothing and still answers true.
  const auto before = options_->Settings().ToBytes();
  EXPECT_TRUE(options_->Configure(0, nullptr));
  EXPECT_EQ(options_->Settings().ToBytes(), before);
}

TEST_F(RealMediaTest, TheJobIsSetUpFromTheSettings) {
  struct Case {
    std::uint8_t encodingType, videoMode;
    std::uint32_t enableKeyframes, keyframeRate;
    const char* type;
    const char* mode;
    double keyInterval;
  };
  // Encoding type 7 and video mode 9 are outside the known values and fall back to "cbr" and
  // "normal". With key frames switched off the interval is 4.0 whatever the rate says (15 and 10
  // here); switched on, the rate itself becomes the interval, so 3 gives 3.0.
  const Case cases[] = {
      {0, 0, 0, 15, "cbr", "normal", 4.0},        {1, 1, 1, 10, "vbrBitrate", "smooth", 10.0},
      {2, 2, 1, 3, "vbrQuality", "sharp", 3.0},   {7, 3, 0, 10, "cbr", "slideshow", 4.0},
      {0, 9, 1, 1, "cbr", "normal", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.mode);
    // A reference into the entry, not a copy: the values set here reach the writer made below, and
    // what Open writes back can be read through it afterwards.
    RealMediaSettings& s = options_->Settings();
    s.encodingType = c.encodingType;
    s.videoMode = c.videoMode;
    s.quality = 60;
    s.lossProtection = 1;
    s.avgBitrate = 150000;
    s.maxBitrate = 300000;
    // 2.5 has an exact float form, so it can be compared for equality after the SDK has handed it
    // back as a double.
    s.startupLatency = 2.5f;
    WriterParams params;
    params.EnableKeyframes = c.enableKeyframes;
    params.KeyframeRate = c.keyframeRate;
    MovieWriterPtr writer = Writer(params);
    ASSERT_TRUE(writer);
    // The cases share one path, so from the second on Open also has to replace the file that the
    // case before left.
    const std::string path = dir_.File("job.rm");
    ASSERT_TRUE(writer->Open(FrameFormat(64, 48, 24), path, nullptr)) << ::testing::PrintToString(ui_.messages);
    auto* rm = static_cast<RealMediaWriter*>(writer.get());
    // The parts have to be read between Open and Close, since after Close the writer has no job
    // any more.
    JobParts parts(rm->Job());
    ASSERT_TRUE(parts.stream);
    EXPECT_EQ(StringProperty(parts.stream.get(), "encodingType"), c.type);
    EXPECT_EQ(StringProperty(parts.stream.get(), "codecName"), "rvg2svt");
    EXPECT_EQ(DoubleProperty(parts.stream.get(), "maxKeyFrameInterval"), c.keyInterval);
    EXPECT_EQ(DoubleProperty(parts.stream.get(), "maxStartupLatency"), 2.5);
    EXPECT_EQ(UIntProperty(parts.stream.get(), "quality"), 60u);
    EXPECT_EQ(BoolProperty(parts.stream.get(), "enableLossProtection"), 1);
    EXPECT_EQ(StringProperty(parts.media.get(), "videoMode"), c.mode);
    for (const char* flag : {"disableAudio", "disableEvents", "disableImageMaps"})
      EXPECT_EQ(BoolProperty(parts.media.get(), flag), 1) << flag;
    EXPECT_EQ(StringProperty(parts.audience.get(), "name"), "Quenby's Audience");
    EXPECT_EQ(UIntProperty(parts.audience.get(), "avgBitrate"), 150000u);
    EXPECT_EQ(UIntProperty(parts.audience.get(), "maxBitrate"), 300000u);
    EXPECT_EQ(StringProperty(parts.destination.get(), "pluginName"), "rn-file-realmedia");
    EXPECT_EQ(StringProperty(parts.destination.get(), "filename"), path);
    EXPECT_EQ(writer->GetFileName(), path) << "the file the SDK says it writes";
    // Open also stores the interval it worked out in the settings, replacing whatever was there.
    EXPECT_EQ(s.keyFrameInterval, static_cast<float>(c.keyInterval));
    writer->Close();
    EXPECT_EQ(rm->Job(), nullptr);
  }
  EXPECT_TRUE(ui_.messages.empty()) << ::testing::PrintToString(ui_.messages);
}

TEST_F(RealMediaTest, OnlyTheMoviesNonEmptyTextsBecomeMetadata) {
  struct Case {
    bool withInfo;
    MovieInfo info;
    std::vector<std::string> names;  // properties of the metadata container
  };
  // The first row has all four texts but passes no info to Open, so nothing may be written. The
  // second shows that each text is judged by itself: only the author is set, and only "Author"
  // appears. The names are compared in the container's order, here alphabetical, not in the order
  // of the MovieInfo fields.
  const Case cases[] = {
      {false, {"T", "A", "C", "D"}, {}},
      {true, {"", "A", "", ""}, {"Author"}},
      {true, {"T", "A", "C", "D"}, {"Author", "Copyright", "Description", "Title"}},
      {true, {}, {}},
  };
  for (const Case& c : cases) {
    MovieWriterPtr writer = Writer();
    MovieInfo info = c.info;
    ASSERT_TRUE(writer->Open(FrameFormat(64, 48, 32), dir_.File("meta.rm"), c.withInfo ? &info : nullptr));
    JobParts parts(static_cast<RealMediaWriter*>(writer.get())->Job());
    std::uint32_t count = 0;
    parts.metadata->GetPropertyCount(&count);
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < count; ++i) {
      const char* name = nullptr;
      parts.metadata->GetPropertyName(i, &name);
      names.emplace_back(name);
    }
    EXPECT_EQ(names, c.names);
    // The value is looked up only where an author was passed; each case that has one uses "A".
    if (c.withInfo && !c.info.Author.empty()) {
      EXPECT_EQ(StringProperty(parts.metadata.get(), "Author"), "A");
    }
    writer->Close();
  }
}

TEST_F(RealMediaTest, TwoRecordingsWithOneWriterBothStartAtTimeZero) {
  WriterParams params;
  params.FrameRate = 15;
  // One writer makes both files, so the frame number behind the sample times has to start over
  // with each Open. If it ran on, the second file would begin at 6 / 15 = 0.4 seconds.
  MovieWriterPtr writer = Writer(params);
  const FrameFormat format(96, 64, 24);
  for (const char* name : {"first.rm", "second.rm"}) {
    ASSERT_TRUE(writer->Open(format, dir_.File(name), nullptr));
    for (int n = 0; n < 6; ++n) {
      const auto bits = MakeFrame(format, n);
      ASSERT_TRUE(writer->WriteFrame(bits.data(), static_cast<std::uint32_t>(bits.size())));
    }
    // Read before Close, while the recording is still open.
    EXPECT_EQ(writer->GetFrameCount(), 6u);
    writer->Close();
  }
  for (const char* name : {"first.rm", "second.rm"}) {
    QProcess ffprobe;
    // Asks for the time of each video packet, one bare number to a line.
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of",
                              "csv=p=0", QString::fromStdString(dir_.File(name))});
    ASSERT_TRUE(ffprobe.waitForFinished(60000));
    // The output ends with a line break, which without trimming would split off an empty seventh
    // entry.
    const QStringList times = QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed().split('\n');
    ASSERT_EQ(times.size(), 6) << name;
    // 15 frames a second: 0, 66.7, 133.3 ms ... as the file's milliseconds.
    EXPECT_EQ(times[0].toDouble(), 0.0) << name;
    // The writer cuts 66.67 ms down to 66, which is 0.001 away from the 0.067 expected here; the
    // tolerance is just wide enough for that.
    EXPECT_NEAR(times[1].toDouble(), 0.067, 0.0011) << name;
    EXPECT_NEAR(times[2].toDouble(), 0.133, 0.0011) << name;
    EXPECT_NEAR(times[5].toDouble(), 0.333, 0.0011) << name;
  }
  EXPECT_TRUE(ui_.messages.empty()) << ::testing::PrintToString(ui_.messages);
}

TEST_F(RealMediaTest, ARecordingOfNoFramesStillFinishes) {
  MovieWriterPtr writer = Writer();
  const std::string path = dir_.File("empty.rm");
  ASSERT_TRUE(writer->Open(FrameFormat(64, 48, 24), path, nullptr));
  // Close has to bring the job to its end although no sample was ever delivered, and without a
  // message to the user.
  writer->Close();
  EXPECT_TRUE(ui_.messages.empty()) << ::testing::PrintToString(ui_.messages);
  auto probe = StartProbe(path);
  const ProbeResult p = FinishProbe(*probe);
  EXPECT_TRUE(p.ok) << p.error;
  // ffprobe's own name for the RealVideo G2 stream that the SDK knows as "rvg2svt".
  EXPECT_EQ(p.codec, "rv20");
  EXPECT_EQ(p.frames, 0);
}

TEST_F(RealMediaTest, RecordsEveryFrameWithItsKeyFrames) {
  WriterParams params;
  params.FrameRate = 10;
  params.EnableKeyframes = 1;
  // An interval of 1 second at 10 frames a second puts a key frame on every tenth frame, so the 25
  // frames have theirs at 0, 10 and 20.
  params.KeyframeRate = 1;
  MovieWriterPtr writer = Writer(params);
  const std::string path = dir_.File("keys.rm");
  // Both depths go through the same writer and the same path, so the second round also replaces a
  // finished movie.
  for (unsigned depth : {24u, 32u}) {
    const FrameFormat format(160, 120, depth);
    ASSERT_TRUE(writer->Open(format, path, nullptr));
    for (int n = 0; n < 25; ++n) {
      const auto bits = MakeFrame(format, n);
      ASSERT_TRUE(writer->WriteFrame(bits.data(), static_cast<std::uint32_t>(bits.size())));
    }
    writer->Close();
    // The probe may start only after Close, which finishes the file.
    auto probe = StartProbe(path);
    const ProbeResult p = FinishProbe(*probe);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.frames, 25) << depth;
    EXPECT_EQ(p.width, 160);
    EXPECT_EQ(p.height, 120);
    EXPECT_EQ(p.rate, "10/1");
    EXPECT_EQ(p.keyFrames, (std::vector<int>{0, 10, 20})) << depth;
  }
}

TEST_F(RealMediaTest, AFrameFormatThePinCannotTakeFailsTheStart) {
  MovieWriterPtr writer = Writer();
  FrameFormat odd(64, 48, 16);
  odd.masks[0] = 0x001F;  // blue in the top bits: no colour format of the pin
  EXPECT_FALSE(writer->Open(odd, dir_.File("odd.rm"), nullptr));
  // A refused format gives one message, while a file that cannot be created gives two, the first
  // of them naming the file.
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_NE(ui_.messages[0].find("Error code 8004000e."), std::string::npos) << ui_.messages[0];
  // Both 16-bit layouts are taken, by the same writer (what the failed start
  // left is let go first).
  for (unsigned depth : {15u, 16u}) {
    const FrameFormat format(64, 48, depth);
    ASSERT_TRUE(writer->Open(format, dir_.File("16.rm"), nullptr)) << depth;
    const auto bits = MakeFrame(format, 0);
    EXPECT_TRUE(writer->WriteFrame(bits.data(), static_cast<std::uint32_t>(bits.size()))) << depth;
    writer->Close();
    auto probe = StartProbe(dir_.File("16.rm"));
    EXPECT_EQ(FinishProbe(*probe).frames, 1) << depth;
  }
  // Still the one message of the refused format: the two good recordings added none.
  EXPECT_EQ(ui_.messages.size(), 1u) << ::testing::PrintToString(ui_.messages);
}

TEST_F(RealMediaTest, AnOldFileThatCannotGoStopsTheRecording) {
  // A folder where the file would be: it cannot be deleted as a file.
  const std::string path = dir_.File("taken.rm");
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  // With something inside, the folder also withstands a call that would remove an empty one.
  std::ofstream(path + "/inside") << "x";
  MovieWriterPtr writer = Writer();
  EXPECT_FALSE(writer->Open(FrameFormat(64, 48, 24), path, nullptr));
  // The first message names the file and the second carries the error code. The same pair is
  // expected for each of the three refusals in this test.
  ASSERT_EQ(ui_.messages.size(), 2u) << ::testing::PrintToString(ui_.messages);
  EXPECT_NE(ui_.messages[0].find("Cannot create RealMedia file \"" + path + "\""), std::string::npos);
  // Only the first four digits are checked, so the test does not depend on which reason the system
  // gives for refusing the deletion.
  EXPECT_NE(ui_.messages[1].find("Error code 8007"), std::string::npos) << ui_.messages[1];
  // Close is allowed after a failed Open and must leave what is at the path alone. The same writer
  // then goes on to the next attempts.
  writer->Close();
  EXPECT_TRUE(std::filesystem::is_directory(path));

  // A file the SDK cannot create: the same two messages.
  ui_.messages.clear();
  const std::string nowhere = dir_.File("no/such/folder.rm");
  EXPECT_FALSE(writer->Open(FrameFormat(64, 48, 24), nowhere, nullptr));
  ASSERT_EQ(ui_.messages.size(), 2u) << ::testing::PrintToString(ui_.messages);
  EXPECT_NE(ui_.messages[0].find("Cannot create RealMedia file \"" + nowhere + "\""), std::string::npos);
  EXPECT_NE(ui_.messages[1].find("Error code 80070003."), std::string::npos) << ui_.messages[1];
  writer->Close();

  // A movie marked read-only is kept as it is, even where the folder would let it go.
  const std::string kept = dir_.File("kept.rm");
  // The stream is a temporary, so the text is written and the file closed by the end of this
  // statement, before the mode is changed.
  std::ofstream(kept) << "a protected movie";
  // On a Unix system deleting a file asks for write permission on its folder, not on the file.
  // This folder is writable, so a plain delete would succeed, and the refusal has to come from
  // looking at the file's own mode.
  ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
  ui_.messages.clear();
  EXPECT_FALSE(writer->Open(FrameFormat(64, 48, 24), kept, nullptr));
  ASSERT_EQ(ui_.messages.size(), 2u) << ::testing::PrintToString(ui_.messages);
  EXPECT_NE(ui_.messages[0].find("Cannot create RealMedia file \"" + kept + "\""), std::string::npos);
  EXPECT_NE(ui_.messages[1].find("Error code 8007"), std::string::npos) << ui_.messages[1];
  writer->Close();
  // Reading the text back shows that the file was neither emptied nor replaced before Open gave
  // up.
  std::ifstream in(kept);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "a protected movie");

  // An old file that can go is replaced.
  const std::string old = dir_.File("old.rm");
  // The text is no movie, so a successful probe proves that the new recording took its place.
  std::ofstream(old) << "not a movie";
  ui_.messages.clear();
  ASSERT_TRUE(writer->Open(FrameFormat(64, 48, 24), old, nullptr));
  writer->Close();
  auto probe = StartProbe(old);
  EXPECT_TRUE(FinishProbe(*probe).ok);
}

TEST_F(RealMediaTest, AFrameWithoutARecordingIsRefused) {
  MovieWriterPtr writer = Writer();
  // The size of a full 64 x 48 frame at 24 bits, 9216 bytes, so that the missing recording and not
  // a short buffer is the reason for the refusal.
  const std::uint8_t bits[64 * 48 * 3] = {};
  EXPECT_FALSE(writer->WriteFrame(bits, sizeof bits));
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_NE(ui_.messages[0].find("Error code 80040007."), std::string::npos) << ui_.messages[0];
  writer->End();  // nothing open: nothing happens
}

TEST(RealEncoderLibrary, LoadsOnlyAWholeSdk) {
  TempDir dir;
  const std::filesystem::path sdk = std::filesystem::path(REELWRIGHT_BIN_DIR) / "helix";
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    HX_RESULT result;
  };
  namespace fs = std::filesystem;
  // Each case builds its own folder from the SDK. A missing or unsuitable library gives FAIL; a
  // missing common folder gives INVALID_PATH even though the libraries are all there.
  const Case cases[] = {
      {"an empty folder", [](const fs::path&) {}, hxr::FAIL},
      {"the run-time library alone",
       [&](const fs::path& to) { fs::copy(sdk / "libpncrt.so", to / "libpncrt.so"); }, hxr::FAIL},
      {"an encoder library without the exports",
       [&](const fs::path& to) {
         // The whole SDK is copied first and the encoder library then overwritten with the
         // run-time library, a real library that lacks the encoder's exports. Without
         // overwrite_existing the second copy would throw, because the target exists.
         fs::copy(sdk, to, fs::copy_options::recursive);
         fs::copy(sdk / "libpncrt.so", to / "tools/librmse3290.so", fs::copy_options::overwrite_existing);
       },
       hxr::FAIL},
      {"no common folder",
       [&](const fs::path& to) {
         fs::copy(sdk, to, fs::copy_options::recursive);
         fs::remove_all(to / "common");
       },
       hxr::INVALID_PATH},
      {"the whole SDK", [&](const fs::path& to) { fs::copy(sdk, to, fs::copy_options::recursive); }, hxr::OK},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A numbered folder for each case, so that no case finds files left by the one before.
    const fs::path base = fs::path(dir.path()) / std::to_string(n++);
    fs::create_directories(base);
    c.make(base);
    RealEncoderLibrary library;
    EXPECT_EQ(library.Load(nullptr, RealEncoderLibrary::kToolsEncoderName, base.c_str()), c.result) << c.what;
    // The factory must exist exactly when Load succeeded; a load that failed part of the way
    // leaves none behind.
    EXPECT_EQ(library.GetFactory() != nullptr, c.result == hxr::OK) << c.what;
    if (c.result == hxr::OK) {
      // The four entries, each ended by a NUL, and the empty entry.
      const std::string b = base.string() + "/";
      // The NULs are added as single characters, since a NUL inside a string literal would end the
      // text being appended.
      const std::string want = "DT_Plugins=" + b + "plugins" + '\0' + "DT_Codecs=" + b + "codecs" + '\0' +
                               "DT_EncSDK=" + b + "tools" + '\0' + "DT_Common=" + b + "common" + '\0' + '\0';
      // The size has to be passed along, as a string made from the pointer alone would end after
      // the first entry. It also counts the NUL of the empty entry.
      EXPECT_EQ(std::string(library.PathList(), library.PathListSize()), want);
      EXPECT_EQ(library.Load(), hxr::OK) << "a loaded library answers at once";
      library.Unload();
      EXPECT_EQ(library.GetFactory(), nullptr);
      EXPECT_EQ(library.PathList(), nullptr);
    }
  }
  EXPECT_TRUE(RealEncoderLibrary::IsPresent()) << "the SDK beside the tests";
}

TEST(EncodingEventSink, CountsSignalsAndAnswersOnlyItsInterface) {
  EncodingEventSink* sink = EncodingEventSink::Create();
  // A new sink starts with a count of 0. This makes it 1, the one successful query below makes it
  // 2, and the two Release calls take it to 1 and then 0.
  sink->AddRef();
  // Starts as something other than null, so that finding null afterwards proves the refused query
  // cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(sink->QueryInterface(iid::Unknown, &out), hxr::NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(sink->QueryInterface(iid::EncodingJob, &out), hxr::NOINTERFACE);
  EXPECT_EQ(sink->QueryInterface(iid::EventSink, nullptr), hxr::POINTER);
  ASSERT_EQ(sink->QueryInterface(iid::EventSink, &out), hxr::OK);
  EXPECT_EQ(out, static_cast<IEventSink*>(sink));
  EXPECT_EQ(sink->Release(), 1u) << "the query took a reference";

  EXPECT_FALSE(sink->WaitStarted(0));
  EXPECT_FALSE(sink->WaitFinished(10));
  EXPECT_EQ(sink->HandleEvent(7, 1, 2, 3), hxr::OK);
  EXPECT_FALSE(sink->WaitStarted(0)) << "other codes are ignored";
  // The events come from a second thread, so the wait below has to be woken across threads.
  // Started is sent before finished, so once the finish is seen the start is set as well.
  std::thread sdk([sink] {
    sink->HandleEvent(EVENT_ENCODING_STARTED, 0, 0, 0);
    sink->HandleEvent(EVENT_ENCODING_FINISHED, 0, 0, 0);
  });
  EXPECT_TRUE(sink->WaitFinished(EncodingEventSink::kNoLimit));
  // The thread uses the bare pointer without a reference of its own, so it must have ended before
  // the last Release.
  sdk.join();
  EXPECT_TRUE(sink->WaitStarted(0));
  EXPECT_TRUE(sink->WaitFinished(0)) << "the signals stay set";
  EXPECT_EQ(sink->Release(), 0u);
}

}  // namespace
