// The AVI writer's failures and recoveries, and its options entries'
// settings in the registry.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "app/base/regkey.h"
#include "output/avi/aviformat.h"
#include "output/movieformats.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// Drives the AVI writer through failures such as a missing folder, a refused size, a stop in
// mid-frame, a full disk and a compressor that will not open. The usual path is WriterFor, Open,
// WriteFrame until done or refused, then Close, after which the recorded messages and the probed
// file must agree with what the calls returned. Further tests follow saved settings from the
// registry through an entry into a movie and back. Registry, message list and folder are new for
// each test, while the Qt application is shared.
int argc = 1;
char name[] = "output_aviwriter_test";
// QCoreApplication goes on referring to argc and argv for as long as it lives, so they have static
// storage. The null pointer ends the list as it does in main().
char* argv[] = {name, nullptr};

class AviWriterTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Qt allows one application object per process, hence the check before creating it.
    if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
  }
  // CreateWriter takes no entry, it works from the format's current one, so SetCurrent has to come
  // first. An unknown name is recorded as a test failure.
  MovieWriterPtr WriterFor(const std::string& entry, WriterParams params = WriterParams{}) {
    FormatOptions* options = avi_->FindByName(entry);
    EXPECT_TRUE(options) << entry;
    avi_->SetCurrent(options);
    return avi_->CreateWriter(params);
  }
  static QCoreApplication* app_;
  ScratchRegistry registry_;
  RecordingUI ui_;
  TempDir dir_;
  MovieFormatPtr avi_ = CreateMovieFormat(FORMAT_AVI);
};
QCoreApplication* AviWriterTest::app_ = nullptr;

// The parent folders do not exist and the writer must not create them. A failed Open leaves the
// file name empty and gives exactly one message; the Close that follows must be harmless and leave
// no file.
TEST_F(AviWriterTest, UnwritableFolderReportsTheFileAndLeavesTheWriterClosed) {
  MovieWriterPtr writer = WriterFor("None");
  const std::string path = dir_.File("missing/folder/movie.avi");
  EXPECT_FALSE(writer->Open(FrameFormat(64, 48, 24), path, nullptr));
  EXPECT_EQ(writer->GetFileName(), "");
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0], "An error occured while making the movie.\nCannot create AVI file \"" + path + "\"");
  EXPECT_EQ(ui_.icons[0], UserInterface::Icon::Exclamation);
  writer->Close();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(AviWriterTest, CompressorThatCannotTakeTheSizeRefusesToStart) {
  MovieWriterPtr writer = WriterFor("Cinepak");
  // Cinepak codes blocks of four pixels; 66 x 50 is not a whole number of them.
  EXPECT_FALSE(writer->Open(FrameFormat(66, 50, 24), dir_.File("odd.avi"), nullptr));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("odd.avi")));  // no empty file left behind
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0],
            "An error occured while making the movie.\nCodec compression error.\n\nThis codec may be "
            "unable to support the requested frame size, or there may be a hardware or memory problem.");
  // Closing after the refused Open must leave the same writer fit for another one. 64 x 48 is 16 x
  // 12 blocks of four pixels, so this size is accepted.
  writer->Close();
  // The writer is usable again with a size the compressor takes.
  ui_.messages.clear();
  const FrameFormat format(64, 48, 24);
  ASSERT_TRUE(writer->Open(format, dir_.File("even.avi"), nullptr));
  const auto bits = MakeFrame(format, 0);
  EXPECT_TRUE(writer->WriteFrame(bits.data(), format.ImageSize()));
  writer->Close();
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_EQ(Probe(dir_.File("even.avi")).frames, 1);
}

TEST_F(AviWriterTest, ShortFramesAreRefusedSilentlyAndEndIsSafeAnyTime) {
  MovieWriterPtr writer = WriterFor("Motion JPEG");
  writer->Close();  // never begun
  writer->Close();
  const FrameFormat format(64, 48, 24);
  const std::string path = dir_.File("short.avi");
  ASSERT_TRUE(writer->Open(format, path, nullptr));
  // A second Begin without End keeps the open file.
  EXPECT_TRUE(writer->Begin(format, path, nullptr));
  const auto bits = MakeFrame(format, 0);
  // A 64 x 48 frame at 24 bits takes 64 * 3 * 48 = 9216 bytes. 9215 is refused without a message
  // and without ending the recording; 9216 and 9316 are both accepted, which makes the two frames
  // probed below.
  EXPECT_FALSE(writer->WriteFrame(bits.data(), format.ImageSize() - 1));
  EXPECT_TRUE(writer->WriteFrame(bits.data(), format.ImageSize()));
  EXPECT_TRUE(writer->WriteFrame(bits.data(), format.ImageSize() + 100));
  writer->Close();
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_EQ(Probe(path).frames, 2);
}

TEST_F(AviWriterTest, UncompressedThirtyTwoBitFramesKeepTheirPixels) {
  MovieWriterPtr writer = WriterFor("None");
  const FrameFormat format(48, 32, 32);
  const std::string path = dir_.File("raw32.avi");
  ASSERT_TRUE(writer->Open(format, path, nullptr));
  std::vector<std::vector<std::uint8_t>> frames;
  for (int n = 0; n < 3; ++n) {
    frames.push_back(MakeFrame(format, n));
    ASSERT_TRUE(writer->WriteFrame(frames.back().data(), format.ImageSize()));
  }
  writer->Close();
  const ProbeResult probe = Probe(path);
  EXPECT_EQ(probe.frames, 3);
  EXPECT_EQ(probe.keyFrames, (std::vector<int>{0, 1, 2}));
  // The decoded pictures have three bytes per pixel, 48 * 32 * 3 = 4608 in all, so the fourth byte
  // of the source pixels is not part of the comparison. The range 0 to 2 gives back its two ends,
  // so decoded[1] is frame 2.
  const auto decoded = FinishDecode(*StartDecode(path, 0, 2), 48 * 32 * 3);
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(MeanDifference(format, frames[0], decoded[0]), 0.0);
  EXPECT_EQ(MeanDifference(format, frames[2], decoded[1]), 0.0);
}

// Stop pressed while a frame is being compressed: the frame is dropped
// without a message, the file stays open until the next End, and what was
// written before is a complete movie.
TEST_F(AviWriterTest, EndDuringCompressionAbortsTheFrameAndClosesLater) {
  auto writer = WriterFor("MPEG-4 Part 2");
  // IsOpen is asked of the concrete writer, because the test must tell "stopped" from "closed".
  auto* avi = dynamic_cast<AviWriter*>(writer.get());
  ASSERT_TRUE(avi);
  const FrameFormat format(64, 48, 24);
  const std::string path = dir_.File("stopped.avi");
  ASSERT_TRUE(writer->Open(format, path, nullptr));
  for (int n = 0; n < 4; ++n) {
    const auto bits = MakeFrame(format, n);
    ASSERT_TRUE(writer->WriteFrame(bits.data(), format.ImageSize()));
  }
  bool endCalled = false;
  // The timer is armed after the four good frames, so it cannot interrupt them. No event loop runs
  // in this test: the callback can fire only if WriteFrame itself processes events while
  // compressing, which endCalled then proves. End therefore runs with WriteFrame still on the
  // stack, and the file has to stay open until the later Close.
  QTimer::singleShot(0, [&] {
    endCalled = true;
    writer->End();
  });
  const auto bits = MakeFrame(format, 4);
  EXPECT_FALSE(writer->WriteFrame(bits.data(), format.ImageSize()));
  EXPECT_TRUE(endCalled);
  EXPECT_TRUE(avi->IsOpen());
  EXPECT_TRUE(ui_.messages.empty());
  writer->Close();
  EXPECT_FALSE(avi->IsOpen());
  EXPECT_EQ(Probe(path).frames, 4);
}

// A recording that fills the disk shows the error, stops, and leaves a movie
// ffprobe reads to its last whole frame.
TEST_F(AviWriterTest, FullDiskStopsWithTheErrorAndKeepsAPlayableFile) {
  const std::string mountPoint = dir_.File("small");
  std::filesystem::create_directory(mountPoint);
  // Mounting needs privileges that an ordinary account or container may lack, so a refusal skips
  // the test instead of failing it.
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=3m") != 0)
    GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno) << ")";
  // A failing ASSERT returns from the test at once, so the unmounting is left to a destructor. It
  // runs before the fixture's folder is destroyed, and MNT_DETACH lets it succeed even while a
  // file there is still in use.
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint};

  for (const char* entry : {"None", "Ut Video"}) {
    SCOPED_TRACE(entry);
    ui_.messages.clear();
    MovieWriterPtr writer = WriterFor(entry);
    const FrameFormat format(160, 120, 24);
    const std::string path = mountPoint + "/full.avi";
    ASSERT_TRUE(writer->Open(format, path, nullptr));
    int written = 0;
    // The bound only keeps the loop finite. A raw frame is 160 * 3 * 120 = 57600 bytes, so 3 MB
    // (3145728 bytes) holds at most 54 of them, far short of 2000.
    for (int n = 0; n < 2000; ++n) {
      const auto bits = MakeFrame(format, n);
      if (!writer->WriteFrame(bits.data(), format.ImageSize())) break;
      ++written;
    }
    writer->Close();
    ASSERT_LT(written, 2000) << "the disk never filled";
    ASSERT_GT(written, 0);
    // One message in total: the Close after the failed frame must not report the same error again.
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_EQ(ui_.messages[0], "An error occured while making the movie.\nError code 80070070. No space left on device.");
    const ProbeResult probe = Probe(path);
    ASSERT_TRUE(probe.ok) << probe.error;
    // The refused frame may have been partly written, yet neither the index nor the packets may
    // show it.
    EXPECT_EQ(probe.frames, written);
    EXPECT_EQ(probe.packets, written);
    EXPECT_EQ(probe.error, "");  // index and headers complete
    // Both entries use the same path, and the second needs the space back.
    std::filesystem::remove(path);
  }
}

// A file-size limit (a quota, or RLIMIT_FSIZE with SIGXFSZ ignored) refuses
// writes while space could still be allocated beyond the end. The recording
// stops with the error; what stays is a movie of exactly the frames counted,
// whole images only, or no file at all when not even the start fits. Each
// case records in a child process, so the limit never touches this one.
TEST_F(AviWriterTest, SizeLimitLeavesWholeFramesOrNoFile) {
  // One recording under a limit in bytes. With starts false, Open itself must fail; with
  // someFrames false, Open succeeds but the first frame is already refused.
  struct Case {
    FormatIndex format;
    const char* entry;
    rlim_t limit;
    bool starts;
    bool someFrames;  // whole frames before the limit
  };
  // A raw frame takes 57600 bytes, so 300000 leaves room for at most five (288000), while 5000 is
  // too little even to open the AVI file. For the image sequences the limit applies to each image
  // file, and 3000 bytes do not hold one picture.
  const Case cases[] = {
      {FORMAT_AVI, "None", 300000, true, true},
      {FORMAT_AVI, "Motion JPEG", 60000, true, true},
      {FORMAT_AVI, "None", 5000, false, false},
      {FORMAT_IMAGE_SEQUENCE, "JPEG", 3000, true, false},
      {FORMAT_IMAGE_SEQUENCE, "BMP", 3000, true, false},
  };
  const std::string fullDisk = "An error occured while making the movie.\nError code 80070070. No space left on device.";
  const std::string tooLarge =
      "An error occured while making the movie.\n\nCodec compression error.\n\n" + std::string(std::strerror(EFBIG));
  const FrameFormat frameFormat(160, 120, 24);
  constexpr int kFrames = 200;
  // Travels through the pipe as raw bytes, so it holds fixed arrays: a std::string would carry a
  // pointer that means nothing in the parent. At about 1 KB it fits the pipe's buffer, so the
  // child can write it in one go without waiting for the reader. A counted value of -1 means that
  // the file was not opened.
  struct Outcome {
    int opened = 0;
    int written = 0;
    int counted = -1;
    char file[512] = {0};
    char message[512] = {0};
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " limit " + std::to_string(c.limit));
    MovieFormatPtr format = CreateMovieFormat(c.format);
    FormatOptions* options = format->FindByName(c.entry);
    ASSERT_TRUE(options);
    format->SetCurrent(options);
    MovieWriterPtr writer = format->CreateWriter(WriterParams{});
    ASSERT_TRUE(writer);
    const std::string path = dir_.File(std::string("limited-") + c.entry + (c.format == FORMAT_AVI ? ".avi" : ""));
    std::vector<std::vector<std::uint8_t>> frames;
    for (int n = 0; n < kFrames; ++n) frames.push_back(MakeFrame(frameFormat, n));

    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(channel[0]);
      // By default SIGXFSZ kills the process when a write passes the limit. Ignored, the write
      // fails with EFBIG instead, and the writer gets to handle the error.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      Outcome out;
      ui_.messages.clear();
      out.opened = writer->Open(frameFormat, path, nullptr) ? 1 : 0;
      if (out.opened) {
        // For an image sequence this name is the folder the images go to, which the parent lists
        // later.
        std::snprintf(out.file, sizeof out.file, "%s", writer->GetFileName().c_str());
        while (out.written < kFrames && writer->WriteFrame(frames[static_cast<std::size_t>(out.written)].data(),
                                                           frameFormat.ImageSize()))
          ++out.written;
        out.counted = static_cast<int>(writer->GetFrameCount());
      }
      // Close comes before the message is copied, so an error reported while finishing the file is
      // caught too.
      writer->Close();
      if (!ui_.messages.empty()) std::snprintf(out.message, sizeof out.message, "%s", ui_.messages[0].c_str());
      const bool sent = write(channel[1], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
      // _exit leaves without running destructors or exit handlers, so the child does not clean up
      // the fixture that the parent is still using.
      _exit(sent ? 0 : 1);
    }
    // The parent must close its copy of the write end. Otherwise the read below would wait forever
    // if the child died before sending anything.
    close(channel[1]);
    Outcome out;
    const ssize_t got = read(channel[0], &out, sizeof out);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the recording child failed: " << status;
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof out));

    EXPECT_EQ(out.message, c.format == FORMAT_AVI ? fullDisk : tooLarge);
    ASSERT_EQ(out.opened != 0, c.starts);
    if (!c.starts) {
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    EXPECT_LT(out.written, kFrames);
    // The writer's own count must match the frames it accepted, so the refused one is not
    // included.
    EXPECT_EQ(out.counted, out.written);
    EXPECT_EQ(out.written > 0, c.someFrames);
    if (c.format == FORMAT_AVI) {
      const ProbeResult probe = Probe(path);
      ASSERT_TRUE(probe.ok) << probe.error;
      EXPECT_EQ(probe.frames, out.written);
      EXPECT_EQ(probe.packets, out.written);
      EXPECT_EQ(probe.error, "");
      EXPECT_LE(std::filesystem::file_size(path), c.limit);
    } else {
      // Only whole images: as many as counted, each one read to the end.
      int images = 0;
      for (const auto& image : std::filesystem::directory_iterator(out.file)) {
        ++images;
        const ProbeResult probe = Probe(image.path().string());
        EXPECT_TRUE(probe.ok && probe.frames == 1 && probe.error.empty()) << image.path() << probe.error;
      }
      EXPECT_EQ(images, out.written);
    }
  }
}

// None has no encoder, and the writer takes a null handle as a request for uncompressed frames.
// Quality and configuration are separate abilities: HuffYUV has a dialog but no quality setting.
// Entries without quality answer 10000 as their default, and releasing a null handle must be
// allowed.
TEST_F(AviWriterTest, CompressorEntriesAnswerTheirCapabilityQuestions) {
  FormatOptions* none = avi_->FindByName("None");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->GetCapabilities(), 0x106u);
  EXPECT_FALSE(none->SupportsQuality());
  EXPECT_FALSE(none->HasConfigureDialog());
  EXPECT_EQ(none->GetDefaultQuality(), 10000u);
  EXPECT_EQ(none->AcquireEncoder(), nullptr);

  struct Case {
    const char* name;
    std::uint32_t capabilities;
    bool quality;
    std::uint32_t defaultQuality;
    bool configure;
  };
  const Case cases[] = {
      {"Motion JPEG", 0x107, true, 7500, true},
      {"HuffYUV", 0x106, false, 10000, true},
      {"Microsoft Video 1", 0x101, false, 10000, false},
      {"H.264 (x264)", 0x107, true, 7500, true},
  };
  for (const Case& c : cases) {
    FormatOptions* entry = avi_->FindByName(c.name);
    ASSERT_TRUE(entry) << c.name;
    EXPECT_EQ(entry->GetCapabilities(), c.capabilities) << c.name;
    EXPECT_EQ(entry->SupportsQuality(), c.quality) << c.name;
    EXPECT_EQ(entry->GetDefaultQuality(), c.defaultQuality) << c.name;
    EXPECT_EQ(entry->HasConfigureDialog(), c.configure) << c.name;
    EncoderHandle h = entry->AcquireEncoder();
    EXPECT_NE(h, nullptr);
    entry->ReleaseEncoder(h);
    entry->ReleaseEncoder(nullptr);
  }
}

// An entry whose compressor has gone since it was listed.
TEST_F(AviWriterTest, EntryWhoseCompressorCannotOpenFallsBackQuietly) {
  vfw::HIC query = vfw::ICOpen(vfw::ICTYPE_VIDEO, vfw::mmioFOURCC('M', 'J', 'P', 'G'), vfw::ICMODE_QUERY);
  ASSERT_TRUE(query);
  vfw::ICINFO info{};
  vfw::ICGetInfo(query, &info, sizeof info);
  // The description stays that of a real compressor, but its handler code now names one that is
  // not installed, so opening it later fails.
  info.fccHandler = vfw::mmioFOURCC('g', 'o', 'n', 'e');
  AviOptions gone(query, info, CAP_DEPTH24);
  // The query handle is closed before the entry is used, so the entry has to open its own encoder
  // from the stored description.
  vfw::ICClose(query);
  EXPECT_EQ(gone.AcquireEncoder(), nullptr);
  EXPECT_EQ(gone.GetDefaultQuality(), 10000u);
  EXPECT_FALSE(gone.Configure(0, nullptr));
  // Without an encoder the writer records the frames uncompressed.
  AviWriter writer(WriterParams{}, &gone);
  const FrameFormat format(64, 48, 24);
  ASSERT_TRUE(writer.Open(format, dir_.File("gone.avi"), nullptr));
  const auto bits = MakeFrame(format, 0);
  EXPECT_TRUE(writer.WriteFrame(bits.data(), format.ImageSize()));
  writer.Close();
  EXPECT_EQ(Probe(dir_.File("gone.avi")).codec, "rawvideo");
  EXPECT_TRUE(ui_.messages.empty());
}

// Settings saved under "AVI Movie\<key name>\Settings" reach the encoder.
TEST_F(AviWriterTest, SavedCompressorSettingsReachTheMovie) {
  {
    // Creating this key also creates its parent "AVI Movie", which is why the parent is opened
    // below without asking for creation. The inner block closes both keys before anything is
    // loaded.
    RegKey key(registry::HKEY_CURRENT_USER, "SOFTWARE\\Marrowline\\Reelwright\\AVI Movie\\mjpeg", true);
    const std::string state = "chroma=+0000000002\nhuffman=+0000000001\n";
    ASSERT_TRUE(key.SetBinary("Settings", state.data(), static_cast<std::uint32_t>(state.size())));
    RegKey format(registry::HKEY_CURRENT_USER, "SOFTWARE\\Marrowline\\Reelwright\\AVI Movie", false);
    ASSERT_TRUE(format.SetString("Compression", "Motion JPEG"));
  }
  RegKey app(registry::HKEY_CURRENT_USER, "SOFTWARE\\Marrowline\\Reelwright", false);
  avi_->Load(app);
  ASSERT_TRUE(avi_->GetCurrent());
  EXPECT_EQ(avi_->GetCurrent()->GetName(), "Motion JPEG");
  auto* mjpeg = dynamic_cast<AviOptions*>(avi_->GetCurrent());
  ASSERT_TRUE(mjpeg);
  EXPECT_FALSE(mjpeg->GetState().empty());

  MovieWriterPtr writer = avi_->CreateWriter(WriterParams{});
  const FrameFormat format(64, 48, 24);
  ASSERT_TRUE(writer->Open(format, dir_.File("444.avi"), nullptr));
  const auto bits = MakeFrame(format, 0);
  ASSERT_TRUE(writer->WriteFrame(bits.data(), format.ImageSize()));
  writer->Close();
  // The 4:4:4 pixel format shows that the saved chroma value got through the entry to the encoder.
  EXPECT_EQ(Probe(dir_.File("444.avi")).pixelFormat, "yuvj444p");

  // Saving writes the state back; an entry without state removes its key.
  avi_->Save(app);
  RegKey saved(app, "AVI Movie\\mjpeg", false);
  ASSERT_FALSE(saved.IsNull());
  // The buffer takes its size from the state in memory, so the comparison covers all of the bytes
  // the entry holds.
  std::vector<char> back(mjpeg->GetState().size());
  ASSERT_TRUE(saved.GetBinary("Settings", back.data(), static_cast<std::uint32_t>(back.size())));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), mjpeg->GetState().begin()));
  {
    // This value is planted after Load, so the HuffYUV entry has not read it and still holds no
    // state when Save runs.
    RegKey stray(app, "AVI Movie\\huffyuv", true);
    stray.SetBinary("Settings", "x", 1);
  }
  avi_->Save(app);  // HuffYUV has no state: its key goes
  RegKey gone(app, "AVI Movie\\huffyuv", false);
  EXPECT_TRUE(gone.IsNull());
}

TEST_F(AviWriterTest, OversizedSavedStateFromADamagedHiveIsIgnored) {
  {
    RegKey key(registry::HKEY_CURRENT_USER, "SOFTWARE\\Marrowline\\Reelwright\\AVI Movie\\mjpeg", true);
    // 200000 bytes is more than the entry accepts as saved state. Load must drop the value whole,
    // not cut it short, and leave the entry usable with an empty state.
    const std::vector<char> huge(200000, 'x');
    ASSERT_TRUE(key.SetBinary("Settings", huge.data(), static_cast<std::uint32_t>(huge.size())));
  }
  RegKey app(registry::HKEY_CURRENT_USER, "SOFTWARE\\Marrowline\\Reelwright", false);
  avi_->Load(app);
  auto* mjpeg = dynamic_cast<AviOptions*>(avi_->FindByName("Motion JPEG"));
  ASSERT_TRUE(mjpeg);
  EXPECT_TRUE(mjpeg->GetState().empty());
}

// The path goes in and out: without a dialog the given name is accepted, ".avi" is added to a name
// that has no extension, and the open flag keeps its value.
TEST_F(AviWriterTest, ChooseOutputFileWithoutDialogNamesAnAviFile) {
  MovieWriterPtr writer = WriterFor("None");
  std::string path = dir_.File("Scene");
  bool open = true;
  EXPECT_TRUE(writer->ChooseOutputFile(path, nullptr, &open));
  EXPECT_EQ(path, dir_.File("Scene.avi"));
  EXPECT_TRUE(open);
}

}  // namespace

namespace {

// Past 2 GB an AVI file needs the OpenDML extension. Writing that much takes
// a while, so this runs only when REELWRIGHT_LARGE_TESTS is set.
TEST_F(AviWriterTest, MoviesPastTwoGigabytesStayReadable) {
  if (!std::getenv("REELWRIGHT_LARGE_TESTS")) GTEST_SKIP() << "set REELWRIGHT_LARGE_TESTS=1 to write a 2.2 GB movie";
  MovieWriterPtr writer = WriterFor("None");
  const FrameFormat format(1920, 1080, 32);
  const std::string path = dir_.File("large.avi");
  ASSERT_TRUE(writer->Open(format, path, nullptr));
  constexpr int kFrames = 270;  // 8.3 MB each
  std::vector<std::vector<std::uint8_t>> frames;
  // Four different pictures are written in turn, so about 33 MB of source frames stay in memory
  // instead of 2.2 GB.
  for (int n = 0; n < 4; ++n) frames.push_back(MakeFrame(format, n * 40));
  for (int n = 0; n < kFrames; ++n)
    ASSERT_TRUE(writer->WriteFrame(frames[static_cast<std::size_t>(n % 4)].data(), format.ImageSize())) << n;
  writer->Close();
  EXPECT_TRUE(ui_.messages.empty());
  // 270 frames of 1920 * 1080 * 4 = 8294400 bytes make 2239488000 bytes of pixels, which is above
  // 2^31.
  EXPECT_GT(std::filesystem::file_size(path), 2200000000u);
  const ProbeResult probe = Probe(path);
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.frames, kFrames);
  EXPECT_EQ(probe.packets, kFrames);
  // The last frame, far past the first RIFF piece, decodes to what was written.
  const auto decoded = FinishDecode(*StartDecode(path, kFrames - 2, kFrames - 1), 1920u * 1080u * 3u);
  ASSERT_EQ(decoded.size(), 2u);
  // decoded[1] is frame 269, and 269 % 4 = 1, so it is compared with the second of the four
  // pictures. Raw frames must match exactly.
  EXPECT_EQ(MeanDifference(format, frames[(kFrames - 1) % 4], decoded[1]), 0.0);
}

}  // namespace
