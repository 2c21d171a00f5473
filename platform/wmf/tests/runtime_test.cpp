// The Windows Media runtime through its own interfaces: codec lists, the writer's
// files read back with FFmpeg, the indexer's stages and its safe replacement.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "wmfmovie.h"

using namespace wmftest;
namespace fs = std::filesystem;

namespace {

// Owns one fresh directory for a test. Cleanup sits in the destructor, so a failed ASSERT that
// leaves the test early still removes the directory and all it holds.
class TempDir {
public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/wmf_test_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Counts direct entries of any kind. The indexer tests expect exactly 1, the movie itself, which
  // shows that no working copy stayed beside it.
  std::size_t Count() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(path_), fs::directory_iterator()));
  }

private:
  std::string path_;
};

// The GUIDs of the file's top-level objects after the data object, as bytes.
bool HasIndexObject(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both GUIDs are held in the byte order the file stores, so memcmp can compare them without
  // swapping fields.
  static const unsigned char kData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static const unsigned char kSimpleIndex[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                                 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
  std::size_t at = 0;
  bool afterData = false;
  // Each object starts with 24 bytes: a 16-byte GUID and a 64-bit size that counts the header too.
  // With fewer than 24 bytes left there is no further object to read.
  while (at + 24 <= bytes.size()) {
    std::uint64_t size = 0;
    // The size is little-endian, so the loop starts at the highest byte (at + 23) and shifts down
    // to at + 16. Bytes 1E 00 00 00 00 00 00 00 give 30.
    for (int i = 7; i >= 0; --i) size = (size << 8) | bytes[at + 16 + static_cast<std::size_t>(i)];
    // A size below 24 would stall the walk (0 would loop forever), and one past the end would
    // leave the buffer. Comparing with the bytes left, instead of adding to `at`, keeps a huge
    // size from wrapping round.
    if (size < 24 || size > bytes.size() - at) return false;
    // An index GUID counts only once the data object has been passed; one that came before it is
    // stepped over.
    if (std::memcmp(&bytes[at], kData, 16) == 0) afterData = true;
    else if (afterData && std::memcmp(&bytes[at], kSimpleIndex, 16) == 0) return true;
    // Moving by whole objects means that media bytes which happen to look like a GUID are not
    // examined.
    at += size;
  }
  return false;
}

// A file that cannot be opened gives an empty vector, so a comparison with a movie's original
// bytes fails instead of passing by accident.
std::vector<char> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Frame n's sample time as the program computes it: whole milliseconds.
QWORD SampleTime(int n, int fps) { return static_cast<QWORD>(n * 1000 / fps) * 10000; }

// Writes `frames` frames with one-second pieces of silence the way the program does.
HRESULT WriteMovie(const std::string& path, const MovieShape& shape, int frames) {
  // The order is fixed: Setup, BeginWriting, samples, Flush, EndWriting. The first failure is
  // returned at once, so after an error the file has not been ended.
  wmftest::MovieWriter movie(shape);
  HRESULT hr = movie.Setup(path);
  if (Failed(hr)) return hr;
  if (Failed(hr = movie.Writer()->BeginWriting())) return hr;
  const std::vector<BYTE> frame = TwoColourFrame(shape);
  // The time in 100 ns units up to which silence has been accepted, and so the start of the next
  // piece.
  QWORD audioClock = 0;
  auto silence = [&](QWORD v) {
    // Nothing is due until the video is a full second (10000000 units) ahead of the audio clock.
    // Without an audio stream it is never due, and that counts as success.
    if (!shape.audio || v < audioClock + 10000000) return S_OK;
    const QWORD ms = (v - audioClock) / 10000;
    // The input is 8000 one-byte samples a second, so a millisecond takes 8 bytes and a one-second
    // piece 8000.
    const HRESULT r = movie.WriteSilence(audioClock, static_cast<DWORD>(ms * 8));
    // The clock moves only when the piece was taken, and by exactly the milliseconds written, so
    // the pieces join without gap or overlap.
    if (Succeeded(r)) audioClock += ms * 10000;
    return r;
  };
  for (int n = 0; n < frames; ++n) {
    if (Failed(hr = movie.WriteVideo(SampleTime(n, shape.fps), frame))) return hr;
    if (Failed(hr = silence(SampleTime(n, shape.fps)))) return hr;
  }
  // The end time of the last frame gives the final piece its chance. For 30 frames at 10 fps the
  // loop writes silence at 0 s and 1 s, and this call writes the piece at 2 s. A tail shorter than
  // a second stays without audio.
  if (Failed(hr = silence(SampleTime(frames, shape.fps)))) return hr;
  if (Failed(hr = movie.Writer()->Flush())) return hr;
  return movie.Writer()->EndWriting();
}

// Collects an indexer's reports.
class Status final : public IWMStatusCallback {
public:
  // Each interface handed out carries its own reference, as COM requires; the caller balances it
  // with Release.
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IWMStatusCallback) {
      AddRef();
      *out = this;
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Does not delete at zero, because the object belongs to the test's stack frame. The count only
  // shows whether someone else still holds it.
  ULONG Release() override { return --refs; }
  // Reports arrive while the test waits in its own thread, so the plain fields are written under
  // the mutex, and each report wakes the waiter to check again.
  HRESULT OnStatus(WMT_STATUS status, HRESULT result, WMT_ATTR_DATATYPE, BYTE* value, void*) override {
    std::lock_guard lock(mutex);
    if (status == WMT_INDEX_PROGRESS) {
      DWORD p = 0;
      std::memcpy(&p, value, sizeof p);
      progress.push_back(p);
      // A hold parks the indexer inside its own callback at the first report of holdAt or more,
      // until the test clears `hold`. The wait gives up the mutex meanwhile, otherwise the test
      // could neither see `held` nor end the hold. With holdAt at -1 this is skipped.
      if (holdAt >= 0 && static_cast<int>(p) >= holdAt) {
        held = true;
        changed.notify_all();
        changed.wait(mutex, [&] { return !hold; });
      }
    }
    if (status == WMT_ERROR) error = result;
    // Flag and result change under the same lock, so a waiter that sees `closed` also sees the
    // matching result.
    if (status == WMT_CLOSED) closed = true, closedResult = result;
    changed.notify_all();
    return S_OK;
  }
  // After the closing report the indexer lets its reference go; only then may this
  // object (on the test's stack) end.
  bool WaitClosed() {
    // Two waits follow: up to 60 seconds for the closing report, then as long again for the last
    // outside reference. False means one of them timed out.
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return closed; })) return false;
    // The lock must go before the polling, or a callback needing the mutex could never finish and
    // drop its reference.
    lock.unlock();
    // Release wakes nobody, so the count is polled, 6000 times 10 ms at most. It is back at 1 when
    // only the test's own reference is left.
    for (int i = 0; i < 6000 && refs > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return refs == 1;
  }

  // Atomic because AddRef and Release change it without taking the mutex. It starts at 1 for the
  // test itself.
  std::atomic<ULONG> refs{1};
  std::mutex mutex;
  // The _any variant is needed because OnStatus waits on the bare mutex, while the tests wait with
  // a unique_lock.
  std::condition_variable_any changed;
  std::vector<DWORD> progress;
  HRESULT error = S_OK;
  HRESULT closedResult = S_OK;
  bool closed = false;
  // Set this and `hold` before StartIndexing; otherwise the report to stop at may already have
  // gone by.
  int holdAt = -1;
  bool hold = false;
  bool held = false;
};

}  // namespace

TEST(WmfCodecs, VideoCodecsAreWmv7AndWmv8WithVideoInfoFormats) {
  ComPtr<IWMProfileManager> manager;
  ASSERT_EQ(WMCreateProfileManager(manager.put()), S_OK);
  auto info = manager.As<IWMCodecInfo2>(IID_IWMCodecInfo2);
  ASSERT_TRUE(info);
  DWORD count = 0;
  ASSERT_EQ(info->GetCodecInfoCount(WMMEDIATYPE_Video, &count), S_OK);
  ASSERT_EQ(count, 2u);
  // The position is the codec index, so this checks the order of the list as well as its names.
  const char16_t* names[] = {u"Windows Media Video 7", u"Windows Media Video 8"};
  for (DWORD i = 0; i < count; ++i) {
    DWORD length = 0;
    // The first call passes no buffer and only asks for the length; the second fills a string of
    // that size.
    ASSERT_EQ(info->GetCodecName(WMMEDIATYPE_Video, i, nullptr, &length), S_OK);
    std::u16string name(length, u'\0');
    ASSERT_EQ(info->GetCodecName(WMMEDIATYPE_Video, i, name.data(), &length), S_OK);
    // The reported length includes the closing null: 21 characters give 22.
    EXPECT_EQ(length, std::u16string(names[i]).size() + 1);
    // `name` was sized with that null inside it; going through c_str() cuts it off before the
    // comparison.
    EXPECT_EQ(std::u16string(name.c_str()), names[i]);
    ComPtr<IWMStreamConfig> config;
    ASSERT_EQ(info->GetCodecFormat(WMMEDIATYPE_Video, i, 0, config.put()), S_OK);
    std::vector<BYTE> type = MediaTypeOf(config.As<IWMMediaProps>(IID_IWMMediaProps).get());
    ASSERT_GE(type.size(), sizeof(WM_MEDIA_TYPE) + sizeof(WMVIDEOINFOHEADER));
    const auto* mt = reinterpret_cast<const WM_MEDIA_TYPE*>(type.data());
    EXPECT_TRUE(mt->formattype == WMFORMAT_VideoInfo);
    EXPECT_TRUE(config.As<IWMVideoMediaProps>(IID_IWMVideoMediaProps));
  }
  ComPtr<IWMStreamConfig> none;
  // Indexes start at zero, so codec 2 is one past the last of two, and format 1 is one past a
  // video codec's single format.
  EXPECT_EQ(info->GetCodecFormat(WMMEDIATYPE_Video, 2, 0, none.put()), E_INVALIDARG);
  EXPECT_EQ(info->GetCodecFormat(WMMEDIATYPE_Video, 0, 1, none.put()), E_INVALIDARG);
}

TEST(WmfCodecs, AudioFormatsAreRealWmaChoicesWithOneCheapest) {
  ComPtr<IWMProfileManager> manager;
  WMCreateProfileManager(manager.put());
  auto info = manager.As<IWMCodecInfo2>(IID_IWMCodecInfo2);
  DWORD codecs = 0;
  ASSERT_EQ(info->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecs), S_OK);
  ASSERT_EQ(codecs, 2u);
  std::vector<DWORD> rates;
  for (DWORD c = 0; c < codecs; ++c) {
    DWORD formats = 0;
    info->GetCodecFormatCount(WMMEDIATYPE_Audio, c, &formats);
    EXPECT_GE(formats, 2u);
    for (DWORD f = 0; f < formats; ++f) {
      ComPtr<IWMStreamConfig> config;
      ASSERT_EQ(info->GetCodecFormat(WMMEDIATYPE_Audio, c, f, config.put()), S_OK);
      std::vector<BYTE> type = MediaTypeOf(config.As<IWMMediaProps>(IID_IWMMediaProps).get());
      const auto* mt = reinterpret_cast<const WM_MEDIA_TYPE*>(type.data());
      ASSERT_TRUE(mt->formattype == WMFORMAT_WaveFormatEx);
      const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
      // The format block is the fixed header plus exactly cbSize extra bytes, with nothing after
      // them.
      EXPECT_EQ(mt->cbFormat, sizeof(WAVEFORMATEX) + wave->cbSize);
      EXPECT_EQ(wave->wFormatTag, c == 0 ? WAVE_FORMAT_MSAUDIO1 : WAVE_FORMAT_WMAUDIO2);
      EXPECT_GT(wave->nBlockAlign, 0);
      DWORD rate = 0;
      config->GetBitrate(&rate);
      // The stream counts bits a second and the wave header bytes, so the two must differ by a
      // factor of 8.
      EXPECT_EQ(rate, wave->nAvgBytesPerSec * 8);
      rates.push_back(rate);
    }
  }
  // Sorting brings the two lowest rates to the front. If they differ, CheapestAudio's choice does
  // not depend on the order in which formats are listed.
  std::sort(rates.begin(), rates.end());
  EXPECT_LT(rates[0], rates[1]);  // the cheapest is a real choice, not a tie
}

TEST(WmfWriter, SampleTimesSilenceAndAttributesReadBack) {
  TempDir dir;
  const std::string path = dir.File("movie.wmv");
  MovieShape shape;
  // At 10 fps a frame lasts exactly 100 ms, so no rounding enters the expected times.
  shape.fps = 10;
  shape.title = u"Clock";
  ASSERT_EQ(WriteMovie(path, shape, 30), S_OK);
  const FileInfo file = ReadFile(path);
  ASSERT_TRUE(file.opened);
  EXPECT_EQ(file.format, "asf");
  ASSERT_EQ(file.codecs.size(), 2u);
  EXPECT_EQ(file.codecs[0], "wmv2");
  EXPECT_EQ(file.codecs[1], "wmav2");
  EXPECT_EQ(file.width, 64);
  EXPECT_EQ(file.height, 48);
  EXPECT_EQ(file.title, "Clock");
  std::vector<std::int64_t> video;
  std::int64_t audioEnd = 0;
  for (const Packet& p : file.packets) {
    // FFmpeg counts streams from 0, so 0 is the video that the profile numbers 1.
    if (p.stream == 0) video.push_back(p.ptsMs);
    else audioEnd = std::max(audioEnd, p.ptsMs);
  }
  ASSERT_EQ(video.size(), 30u);
  for (int n = 0; n < 30; ++n) EXPECT_EQ(video[static_cast<std::size_t>(n)], n * 100) << n;
  // Decoding can only begin at a key frame, so the first packet has to be one.
  EXPECT_TRUE(file.packets.front().key);
  // Three seconds of silence in pieces at 0, 1 and 2 s: the last packet starts in the third second.
  EXPECT_GE(audioEnd, 2000);
  EXPECT_LT(audioEnd, 3100);
  // The writer leaves the index to the indexer.
  EXPECT_FALSE(HasIndexObject(path));
}

TEST(WmfWriter, EveryInputDepthKeepsColoursAndOrientation) {
  for (int depth : {15, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    TempDir dir;
    const std::string path = dir.File("colours.wmv");
    MovieShape shape;
    shape.depth = depth;
    shape.audio = false;
    shape.bitrate = 2000000;
    ASSERT_EQ(WriteMovie(path, shape, 2), S_OK);
    int w = 0, h = 0;
    const std::vector<BYTE> rgb = FirstPicture(path, w, h);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 48);
    // Rows 8 and 40 lie well inside the two halves of the 48 rows, away from the colour edge. With
    // w at 64, the top pixel starts at byte (8 * 64 + 32) * 3 = 1632.
    const BYTE* top = &rgb[static_cast<std::size_t>((8 * w + 32) * 3)];
    const BYTE* bottom = &rgb[static_cast<std::size_t>((40 * w + 32) * 3)];
    // Bytes 0 and 2 are red and blue. The wide limits allow for lossy coding, yet a flipped
    // picture, or red and blue exchanged, would miss them.
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    EXPECT_LT(bottom[0], 60);
    EXPECT_GT(bottom[2], 200);
  }
}

TEST(WmfWriter, CodecRefusesOddFrameSizeAtTheVideoInput) {
  for (const char16_t* codec : {u"Windows Media Video 7", u"Windows Media Video 8"}) {
    TempDir dir;
    MovieShape shape;
    shape.codec = codec;
    shape.width = 65;
    wmftest::MovieWriter movie(shape);
    EXPECT_EQ(movie.Setup(dir.File("odd.wmv")), NS_E_VIDEO_CODEC_ERROR);
    // The failed setup sticks: the writer repeats the codec's error here, not the
    // NS_E_INVALID_REQUEST that a writer without any profile gives.
    EXPECT_EQ(movie.Writer()->BeginWriting(), NS_E_VIDEO_CODEC_ERROR);
  }
}

TEST(WmfWriter, CallsOutOfOrderAreRefused) {
  ComPtr<IWMWriter> writer;
  ASSERT_EQ(WMCreateWriter(nullptr, writer.put()), S_OK);
  EXPECT_EQ(writer->BeginWriting(), NS_E_INVALID_REQUEST);
  EXPECT_EQ(writer->EndWriting(), NS_E_INVALID_REQUEST);
  EXPECT_EQ(writer->Flush(), NS_E_INVALID_REQUEST);
  ComPtr<INSSBuffer> sample;
  writer->AllocateSample(16, sample.put());
  // The sample comes from this same writer, so the refusal is about the writer not having begun.
  EXPECT_EQ(writer->WriteSample(0, 0, 0, sample.get()), NS_E_INVALID_REQUEST);
  // A missing folder is reported when the name is set, before any writing begins.
  EXPECT_EQ(writer->SetOutputFilename(u"/nonexistent-folder/x.wmv"), HRESULT_FILE_NOT_FOUND);
  ComPtr<IWMWriter> other;
  EXPECT_EQ(WMCreateWriter(writer.get(), other.put()), E_INVALIDARG);
}

TEST(WmfWriter, ASecondFileFromTheSameWriterStartsAtZero) {
  TempDir dir;
  MovieShape shape;
  shape.audio = false;
  wmftest::MovieWriter movie(shape);
  ASSERT_EQ(movie.Setup(dir.File("one.wmv")), S_OK);
  const std::vector<BYTE> frame = TwoColourFrame(shape);
  ASSERT_EQ(movie.Writer()->BeginWriting(), S_OK);
  for (int n = 0; n < 5; ++n) ASSERT_EQ(movie.WriteVideo(SampleTime(n, 25), frame), S_OK);
  ASSERT_EQ(movie.Writer()->EndWriting(), S_OK);
  // A new name is all the second file needs; the profile and input formats from Setup still hold.
  ASSERT_EQ(movie.Writer()->SetOutputFilename(U16(dir.File("two.wmv")).c_str()), S_OK);
  ASSERT_EQ(movie.Writer()->BeginWriting(), S_OK);
  for (int n = 0; n < 3; ++n) ASSERT_EQ(movie.WriteVideo(SampleTime(n, 25), frame), S_OK);
  ASSERT_EQ(movie.Writer()->EndWriting(), S_OK);
  const FileInfo one = ReadFile(dir.File("one.wmv")), two = ReadFile(dir.File("two.wmv"));
  ASSERT_EQ(one.packets.size(), 5u);
  ASSERT_EQ(two.packets.size(), 3u);
  EXPECT_EQ(two.packets[0].ptsMs, 0);
  // Frame 2 at 25 fps lies at 80 ms. Had the first file's clock run on, these times would start
  // beyond its last frame at 160 ms.
  EXPECT_EQ(two.packets[2].ptsMs, 80);
}

TEST(WmfWriter, AFullDiskIsAnErrorNotASuccess) {
  MovieShape shape;
  wmftest::MovieWriter movie(shape);
  // This device opens normally and then fails each write for lack of space, so Setup succeeds and
  // the error has to come later.
  ASSERT_EQ(movie.Setup("/dev/full"), S_OK);
  HRESULT hr = movie.Writer()->BeginWriting();
  const std::vector<BYTE> frame = TwoColourFrame(shape);
  // The loop keeps the first failure in `hr`. Buffering decides whether it shows in BeginWriting,
  // in a frame or only in EndWriting, so the checks below accept either place.
  for (int n = 0; n < 100 && Succeeded(hr); ++n) hr = movie.WriteVideo(SampleTime(n, 25), frame);
  const HRESULT end = movie.Writer()->EndWriting();
  EXPECT_TRUE(Failed(hr) || Failed(end));
  EXPECT_TRUE(hr == HRESULT_DISK_FULL || end == HRESULT_DISK_FULL) << std::hex << hr << " " << end;
}

TEST(WmfWriter, AFileCutShortByItsSizeLimitStaysReadableUpToTheLastFrame) {
  TempDir dir;
  const std::string path = dir.File("cut.wmv");
  // A file size limit binds the whole process, so only a child takes it on. It leaves through
  // _exit, which skips TempDir's destructor and keeps the directory for the parent.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The signal's default action would kill the child; once it is ignored, the write past the
    // limit returns an error instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024 * 1024, 1024 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    MovieShape shape;
    shape.width = 320;
    shape.height = 240;
    shape.bitrate = 8000000;
    shape.audio = false;
    wmftest::MovieWriter movie(shape);
    if (Failed(movie.Setup(path)) || Failed(movie.Writer()->BeginWriting())) _exit(2);
    std::vector<BYTE> frame(movie.FrameSize());
    unsigned seed = 1;
    HRESULT hr = S_OK;
    int accepted = 0;
    for (int n = 0; n < 2000 && Succeeded(hr); ++n) {
      // Noise hardly compresses, so the file really grows. At the target rate a frame takes about
      // 8000000 / 25 / 8 = 40000 bytes, and 1 MiB is reached after some 26 frames. The fixed seed
      // makes every run use the same pictures.
      for (auto& b : frame) b = static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 24);
      hr = movie.WriteVideo(SampleTime(n, 25), frame);
      if (Succeeded(hr)) ++accepted;
    }
    // The frame that did not fit is refused whole; the ones before it are finished.
    const HRESULT again = movie.WriteVideo(SampleTime(accepted + 1, 25), frame);
    const HRESULT end = movie.Writer()->EndWriting();
    // An exit status is too small for a frame count, so the count travels in a file. The limit
    // applies to each file alone, so this one can still be written.
    std::FILE* count = std::fopen((path + ".count").c_str(), "w");
    if (count) std::fprintf(count, "%d", accepted), std::fclose(count);
    // Exit 2 means the movie never started, 1 that a check failed. `again == hr` shows that the
    // refusal lasts.
    _exit(hr == static_cast<HRESULT>(0x800700DFu) && again == hr && Succeeded(end) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);  // refused with "file too large", later frames too, and finished
  // No packet count equals -1, so a missing or unreadable count file fails the comparison.
  int accepted = -1;
  if (std::FILE* count = std::fopen((path + ".count").c_str(), "r")) {
    if (std::fscanf(count, "%d", &accepted) != 1) accepted = -1;
    std::fclose(count);
  }
  const FileInfo file = ReadFile(path);
  ASSERT_TRUE(file.opened);
  ASSERT_GT(file.packets.size(), 3u);
  EXPECT_EQ(static_cast<int>(file.packets.size()), accepted) << "the file keeps exactly the frames taken";
  for (std::size_t i = 0; i < file.packets.size(); ++i) EXPECT_EQ(file.packets[i].ptsMs, static_cast<std::int64_t>(i) * 40);
}

TEST(WmfIndexer, IndexesWithProgressAndReplacesTheFileWhole) {
  TempDir dir;
  const std::string path = dir.File("movie.wmv");
  MovieShape shape;
  shape.title = u"Indexed";
  ASSERT_EQ(WriteMovie(path, shape, 75), S_OK);
  const FileInfo before = ReadFile(path);
  ComPtr<IWMIndexer> indexer;
  ASSERT_EQ(WMCreateIndexer(indexer.put()), S_OK);
  Status status;
  ASSERT_EQ(indexer->StartIndexing(U16(path).c_str(), &status, nullptr), S_OK);
  // Until this returns, the indexer may still write to `status`; the fields are read without the
  // lock only afterwards.
  ASSERT_TRUE(status.WaitClosed());
  indexer.reset();
  EXPECT_EQ(status.error, S_OK);
  EXPECT_EQ(status.closedResult, S_OK);
  ASSERT_FALSE(status.progress.empty());
  EXPECT_TRUE(std::is_sorted(status.progress.begin(), status.progress.end()));
  EXPECT_EQ(status.progress.back(), 100u);
  EXPECT_TRUE(HasIndexObject(path));
  EXPECT_EQ(dir.Count(), 1u);  // no copy left behind
  const FileInfo after = ReadFile(path);
  // The same packets of each stream, in the same order (the streams may interleave differently).
  for (int stream : {0, 1}) {
    std::vector<std::pair<std::int64_t, bool>> a, b;
    for (const Packet& p : before.packets)
      if (p.stream == stream) a.emplace_back(p.ptsMs, p.key);
    for (const Packet& p : after.packets)
      if (p.stream == stream) b.emplace_back(p.ptsMs, p.key);
    // Two empty lists would compare equal, so the stream must first be shown to have packets.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b) << stream;
  }
  EXPECT_EQ(after.title, "Indexed");
  EXPECT_EQ(after.codecs, before.codecs);
}

TEST(WmfIndexer, CancelAndBadFilesLeaveTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.File("movie.wmv");
  MovieShape shape;
  shape.width = 320;
  shape.height = 240;
  ASSERT_EQ(WriteMovie(path, shape, 250), S_OK);
  const std::vector<char> original = Bytes(path);
  {
    ComPtr<IWMIndexer> indexer;
    WMCreateIndexer(indexer.put());
    Status status;
    status.holdAt = 1;
    status.hold = true;
    ASSERT_EQ(indexer->StartIndexing(U16(path).c_str(), &status, nullptr), S_OK);
    {
      std::unique_lock lock(status.mutex);
      // From here the indexer is stopped inside its callback, so the cancel is certain to reach a
      // job that is under way.
      ASSERT_TRUE(status.changed.wait_for(lock, std::chrono::seconds(30), [&] { return status.held; }));
      // The test holds status.mutex during this call, so Cancel must neither report through
      // OnStatus nor wait for the parked indexer; either would deadlock.
      EXPECT_EQ(indexer->Cancel(), S_OK);
      status.hold = false;
      status.changed.notify_all();
    }
    ASSERT_TRUE(status.WaitClosed());
    EXPECT_EQ(status.closedResult, E_ABORT);
    EXPECT_EQ(status.error, S_OK);  // a cancel is no error
  }
  EXPECT_EQ(Bytes(path), original);
  EXPECT_EQ(dir.Count(), 1u);

  // Not a Windows Media file: an error, then the close; the file is untouched.
  const std::string text = dir.File("notes.wmv");
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // indexing starts.
  std::ofstream(text) << "not a movie at all, just some words";
  ComPtr<IWMIndexer> indexer;
  WMCreateIndexer(indexer.put());
  Status status;
  ASSERT_EQ(indexer->StartIndexing(U16(text).c_str(), &status, nullptr), S_OK);
  ASSERT_TRUE(status.WaitClosed());
  EXPECT_EQ(status.error, NS_E_INVALID_DATA);
  EXPECT_EQ(Bytes(text).size(), 35u);
  // A missing file fails in the call itself, unlike the unreadable content above, where the start
  // succeeds and the error comes through the callback.
  EXPECT_EQ(indexer->StartIndexing(u"/nonexistent/x.wmv", &status, nullptr), HRESULT_FILE_NOT_FOUND);
}

TEST(WmfIndexer, AFileSystemThatCannotTakeTheCopyLeavesTheMovieAsItWas) {
  TempDir dir;
  const std::string path = dir.File("movie.wmv");
  MovieShape shape;
  ASSERT_EQ(WriteMovie(path, shape, 75), S_OK);
  const std::vector<char> original = Bytes(path);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The copy may grow to the movie's size but not by its index.
    signal(SIGXFSZ, SIG_IGN);
    // Sixteen spare bytes are fewer than the 24 an object's header needs, so no index can fit
    // behind a full copy.
    const rlim_t limit = static_cast<rlim_t>(original.size()) + 16;
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    // Created after the fork on purpose: fork carries over only the calling thread, so an indexer
    // with a thread of its own has to start in the child.
    ComPtr<IWMIndexer> indexer;
    WMCreateIndexer(indexer.put());
    Status status;
    if (Failed(indexer->StartIndexing(U16(path).c_str(), &status, nullptr)) || !status.WaitClosed()) _exit(2);
    // An error was reported, and the close came after it.
    _exit(Failed(status.error) && status.closed ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Bytes(path), original);
  EXPECT_EQ(dir.Count(), 1u);  // the partial copy is gone
  EXPECT_FALSE(HasIndexObject(path));
  EXPECT_TRUE(ReadFile(path).opened);
}
