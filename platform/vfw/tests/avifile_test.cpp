// AVI files: streams, formats and frames written through the file calls,
// read back with ffprobe.
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vfw/vfw.h"

using namespace vfw;

namespace {

// Writes small uncompressed movies through the AVI file calls into a temporary folder, then has
// ffprobe read them back and searches its text output. The tests follow one order: open the file,
// create its stream, set the format, write frames from 0 upwards, release both handles. Calls made
// out of that order, or with values the writer cannot take, are expected to return particular
// error codes. The finished file is probed only after both handles are released, since the last
// release completes it.
class Folder {
public:
  Folder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer; the local
    // string gives it one.
    std::string pattern = (std::filesystem::temp_directory_path() / "rw-vfw-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  std::string File(const char* name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// "key=value" lines of ffprobe's flat output for the first video stream.
std::string Probe(const std::string& file, const char* entries) {
  QProcess ffprobe;
  // The error level keeps ffprobe's banner out of the output. Counting frames makes it read the
  // whole stream, which nb_read_frames depends on, and dropping the wrappers leaves plain lines
  // that can be searched.
  ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                            entries, "-of", "default=noprint_wrappers=1", QString::fromStdString(file)});
  ffprobe.waitForFinished(30000);
  // Error text is appended, so a failed expectation prints it and a test can also search for it.
  // If ffprobe does not start, the result holds no keys and the searches for them fail.
  return ffprobe.readAllStandardOutput().toStdString() + ffprobe.readAllStandardError().toStdString();
}

// The frame rate is rate divided by scale: 30000 and 1001 give about 29.97 frames a second, 25 and
// 1 give exactly 25. Fields not set here stay zero.
AVISTREAMINFOA VideoInfo(DWORD rate, DWORD scale) {
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = mmioFOURCC('M', 'S', 'V', 'C');
  info.dwRate = rate;
  info.dwScale = scale;
  std::snprintf(info.szName, sizeof info.szName, "%s", "Pavonix Movie");
  return info;
}

// A positive height means bottom-up rows, and the compression field stays zero, which is plain
// RGB. At 24 bits a row of 32 pixels takes 96 bytes, already a multiple of four, so a 32 by 16
// frame is 1536 bytes without padding.
BITMAPINFOHEADER RawHeader(int w, int h) {
  BITMAPINFOHEADER bi{};
  bi.biSize = 40;
  bi.biWidth = w;
  bi.biHeight = h;
  bi.biPlanes = 1;
  bi.biBitCount = 24;
  return bi;
}

TEST(AviFile, WritesRateNameAndFramesAndFinishesOnTheLastRelease) {
  Folder folder;
  const std::string path = folder.File("raw.avi");
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
  PAVISTREAM stream = nullptr;
  const AVISTREAMINFOA info = VideoInfo(30000, 1001);
  ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), AVIERR_OK);
  PAVISTREAM second = nullptr;
  EXPECT_EQ(AVIFileCreateStreamA(file, &second, &info), AVIERR_UNSUPPORTED);  // one video stream
  std::vector<std::uint8_t> frame(32 * 3 * 16, 0x80);
  EXPECT_EQ(AVIStreamWrite(stream, 0, 1, frame.data(), static_cast<LONG>(frame.size()), 0, nullptr, nullptr),
            AVIERR_BADFORMAT);  // no format yet
  // The information list: texts before the header, the last one of a kind
  // winning; unknown chunks and texts with zeros inside refused.
  const char first[] = "first";
  const char part[] = "part 0-4 of 10";
  // sizeof counts the closing zero, so six bytes go in for "first". A zero at the end is accepted;
  // only one inside the text is refused, as with the three bytes a, zero, b below.
  EXPECT_EQ(AVIFileWriteData(file, ckidINFO_COMMENT, first, sizeof first), AVIERR_OK);
  EXPECT_EQ(AVIFileWriteData(file, ckidINFO_COMMENT, part, sizeof part), AVIERR_OK);
  EXPECT_EQ(AVIFileWriteData(file, mmioFOURCC('I', 'X', 'Y', 'Z'), part, sizeof part), AVIERR_UNSUPPORTED);
  EXPECT_EQ(AVIFileWriteData(file, ckidINFO_NAME, "a\0b", 3), AVIERR_BADPARAM);
  const BITMAPINFOHEADER bi = RawHeader(32, 16);
  ASSERT_EQ(AVIStreamSetFormat(stream, 0, &bi, sizeof bi), AVIERR_OK);
  EXPECT_EQ(AVIStreamSetFormat(stream, 0, &bi, sizeof bi), AVIERR_UNSUPPORTED);  // fixed once set
  // This same call succeeded before the format was set, so texts have to be written ahead of
  // AVIStreamSetFormat.
  EXPECT_EQ(AVIFileWriteData(file, ckidINFO_COMMENT, first, sizeof first), AVIERR_UNSUPPORTED);
  for (LONG n = 0; n < 5; ++n) {
    LONG samples = 0, bytes = 0;
    ASSERT_EQ(AVIStreamWrite(stream, n, 1, frame.data(), static_cast<LONG>(frame.size()), 0, &samples, &bytes),
              AVIERR_OK);
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(bytes, static_cast<LONG>(frame.size()));
  }
  // Releasing the file first leaves it open for the stream; the stream's
  // release finishes it.
  EXPECT_EQ(AVIFileRelease(file), 1u);
  EXPECT_EQ(AVIStreamRelease(stream), 0u);
  // The releases return only counts, and both handles are gone by now, so the result of finishing
  // the file is asked for without a handle.
  EXPECT_EQ(AVIFileLastError(), AVIERR_OK);
  const std::string probe = Probe(path, "stream=codec_name,width,height,r_frame_rate,nb_read_frames:stream_tags=title");
  EXPECT_NE(probe.find("codec_name=rawvideo"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=32\nheight=16"), std::string::npos) << probe;
  EXPECT_NE(probe.find("r_frame_rate=30000/1001"), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=5"), std::string::npos) << probe;
  // The title comes from szName in the stream information, whereas the comment below belongs to
  // the file as a whole and is therefore asked for as a format tag.
  EXPECT_NE(probe.find("TAG:title=Pavonix Movie"), std::string::npos) << probe;
  const std::string tags = Probe(path, "format_tags=comment");
  EXPECT_NE(tags.find("TAG:comment=part 0-4 of 10"), std::string::npos) << tags;
}

TEST(AviFile, RefusesWhatItCannotWrite) {
  Folder folder;
  PAVIFILE file = nullptr;
  // The folders above the file do not exist; opening does not create them, and the handle must
  // stay null.
  EXPECT_EQ(AVIFileOpenA(&file, folder.File("no/such/folder.avi").c_str(), OF_WRITE | OF_CREATE, nullptr),
            HResultFromSystem(3));
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(AVIFileOpenA(&file, folder.File("read.avi").c_str(), 0, nullptr), AVIERR_UNSUPPORTED);

  ASSERT_EQ(AVIFileOpenA(&file, folder.File("bad.avi").c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
  PAVISTREAM stream = nullptr;
  // A rate of zero gives no frame rate. The refused call must not use up the file's single video
  // stream, because the next one has to succeed.
  const AVISTREAMINFOA noRate = VideoInfo(0, 1);
  EXPECT_EQ(AVIFileCreateStreamA(file, &stream, &noRate), AVIERR_BADFORMAT);
  const AVISTREAMINFOA info = VideoInfo(25, 1);
  ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), AVIERR_OK);
  BITMAPINFOHEADER unknown = RawHeader(32, 16);
  unknown.biCompression = mmioFOURCC('?', '?', '?', '?');
  EXPECT_EQ(AVIStreamSetFormat(stream, 0, &unknown, sizeof unknown), AVIERR_BADFORMAT);
  BITMAPINFOHEADER eightBit = RawHeader(32, 16);
  eightBit.biBitCount = 8;
  EXPECT_EQ(AVIStreamSetFormat(stream, 0, &eightBit, sizeof eightBit), AVIERR_BADFORMAT);
  // Twenty bytes cannot hold the 40-byte header. The answer differs from the one for the wrong
  // depth, so the length is judged before the contents.
  EXPECT_EQ(AVIStreamSetFormat(stream, 0, &eightBit, 20), AVIERR_BADPARAM);
  // A refused format leaves nothing behind: a good one still makes a good file.
  const BITMAPINFOHEADER good = RawHeader(32, 16);
  ASSERT_EQ(AVIStreamSetFormat(stream, 0, &good, sizeof good), AVIERR_OK);
  std::vector<std::uint8_t> frame(32 * 3 * 16, 0x40);
  for (LONG n = 0; n < 2; ++n)
    ASSERT_EQ(AVIStreamWrite(stream, n, 1, frame.data(), static_cast<LONG>(frame.size()), 0, nullptr, nullptr),
              AVIERR_OK);
  // The refused write must add nothing: the probe below still expects two frames.
  EXPECT_EQ(AVIStreamWrite(stream, 2, 2, frame.data(), static_cast<LONG>(frame.size()), 0, nullptr, nullptr),
            AVIERR_BADPARAM);  // one frame at a time
  AVIStreamRelease(stream);
  AVIFileRelease(file);
  const std::string probe = Probe(folder.File("bad.avi"), "stream=nb_streams,nb_read_frames");
  EXPECT_NE(probe.find("nb_read_frames=2"), std::string::npos) << probe;
  // Leaving out the first letter matches both "Error" and "error".
  EXPECT_EQ(probe.find("rror"), std::string::npos) << probe;
}

// A file that never got its header is no movie: released, it goes again,
// unless it was there before the open.
TEST(AviFile, AFileWithoutItsHeaderIsRemovedUnlessItWasThereBefore) {
  Folder folder;
  const std::string fresh = folder.File("fresh.avi"), existing = folder.File("existing.avi");
  std::FILE* out = std::fopen(existing.c_str(), "wb");
  ASSERT_TRUE(out);
  std::fputs("the user's", out);
  std::fclose(out);
  for (const std::string& path : {fresh, existing}) {
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK) << path;
    PAVISTREAM stream = nullptr;
    const AVISTREAMINFOA info = VideoInfo(25, 1);
    // No format is set on this stream, so no header is ever written for either path.
    ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), AVIERR_OK);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
  }
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::exists(existing));
}

}  // namespace
