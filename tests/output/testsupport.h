// Shared pieces of the output tests: a scratch folder, a user interface that
// records messages instead of showing them, synthetic frames, and ffprobe.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/base/userinterface.h"
#include "output/movieformat.h"
#include "registry/registry.h"

namespace testsupport {

class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rw-output-XXXXXX").string();
    // mkdtemp replaces the six X in the buffer with characters that make the name unique, which is
    // why it needs writable memory, and creates the folder.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // end the test program from within a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Only joins the names; nothing is created on disk.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// Points the user hive at a fresh folder for the life of the object.
class ScratchRegistry {
public:
  // The variable is set first and the registry reset after it, so that the state built up from the
  // earlier place is dropped. dir_ is a member and therefore exists before this body runs.
  ScratchRegistry() {
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    registry::RegResetForTesting();
  }
  // The body runs before dir_ is destroyed, so the registry lets go of its state while the folder
  // is still there.
  ~ScratchRegistry() { registry::RegResetForTesting(); }

private:
  TempDir dir_;
};

// Installs itself as the application's only user interface, so one at a time may be alive: the
// destructor leaves null behind, not the one before. A text and its icon share the same index in
// the two lists.
class RecordingUI : public UserInterface {
public:
  RecordingUI() { SetAppUI(this); }
  ~RecordingUI() override { SetAppUI(nullptr); }
  Answer MessageBox(const std::string& text, Icon icon, Buttons) override {
    messages.push_back(text);
    icons.push_back(icon);
    // Answers at once, so code that asks the user does not hold up the test.
    return Answer::Ok;
  }
  std::vector<std::string> messages;
  std::vector<Icon> icons;
};

// Frame n of a moving test picture at the format's depth, rows bottom-up.
inline std::vector<std::uint8_t> MakeFrame(const FrameFormat& format, int n) {
  std::vector<std::uint8_t> bits(format.ImageSize());
  const int w = format.biWidth, h = format.biHeight;
  // Rows are placed by the format's stride rather than by width times pixel size, and padding
  // bytes keep the zero they were created with.
  const std::uint32_t stride = format.RowStride();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Counted from the top of the picture, stored bottom-up.
      const int top = h - 1 - y;
      // A yellow square, a quarter of the width and height, moves 4 pixels to the right with each
      // frame. At 160 x 120, frame 10 has it at x 40 to 79 and 30 to 59 rows from the top. Near
      // the right edge it is cut off, and it starts again at the left when n * 4 reaches the
      // width.
      const bool square = x >= (n * 4) % w && x < (n * 4) % w + w / 4 && top >= h / 4 && top < h / 2;
      const int r = square ? 255 : (x * 255) / w;
      const int g = square ? 255 : (top * 255) / h;
      // The blue pattern shifts by 8 with each frame, so the background changes as well as the
      // square.
      const int b = square ? 0 : ((x + top + n * 8) & 0xFF);
      std::uint8_t* p = bits.data() + static_cast<std::size_t>(y) * stride;
      if (format.biBitCount == 16) {
        // Five bits of red, six of green and five of blue: the square's 255, 255, 0 becomes
        // 0xFFE0.
        const std::uint16_t v = static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        p[x * 2] = static_cast<std::uint8_t>(v & 0xFF);
        p[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
      } else {
        const int bpp = format.biBitCount / 8;
        // The bytes of a pixel lie in the order blue, green, red; at 32 bits a fourth follows, set
        // to zero.
        p[x * bpp] = static_cast<std::uint8_t>(b);
        p[x * bpp + 1] = static_cast<std::uint8_t>(g);
        p[x * bpp + 2] = static_cast<std::uint8_t>(r);
        if (bpp == 4) p[x * bpp + 3] = 0;
      }
    }
  }
  return bits;
}

// ok turns true only when ffprobe ended normally and reported a video stream. Until then the
// numbers are the zeros set here.
struct ProbeResult {
  bool ok = false;
  std::string codec;
  std::string pixelFormat;
  int width = 0, height = 0;
  std::string rate;  // "num/den"
  int frames = 0;    // decoded frames
  std::vector<int> keyFrames;  // packet numbers flagged as key frames
  int packets = 0;
  std::string error;
};

// ffprobe runs as its own process; start several and collect them, so the
// movies of a test are read side by side.
inline std::unique_ptr<QProcess> StartProbe(const std::string& file) {
  // The process is still running when it is returned, so the caller has to keep the pointer until
  // FinishProbe is done with it.
  auto ffprobe = std::make_unique<QProcess>();
  ffprobe->start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames",
                             "-show_entries",
                             "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames:packet=flags",
                             "-of", "json", QString::fromStdString(file)});
  return ffprobe;
}

inline ProbeResult FinishProbe(QProcess& ffprobe) {
  ProbeResult result;
  if (!ffprobe.waitForFinished(60000)) {
    result.error = "ffprobe did not finish";
    return result;
  }
  // Taken before the exit code is looked at, so that a failed probe still carries ffprobe's own
  // words.
  result.error = ffprobe.readAllStandardError().toStdString();
  // The exit code means something only after a normal exit, hence the order of the two checks.
  if (ffprobe.exitStatus() != QProcess::NormalExit || ffprobe.exitCode() != 0) return result;
  const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
  const QJsonArray streams = root.value("streams").toArray();
  if (streams.isEmpty()) return result;
  const QJsonObject stream = streams.at(0).toObject();
  result.codec = stream.value("codec_name").toString().toStdString();
  result.pixelFormat = stream.value("pix_fmt").toString().toStdString();
  result.width = stream.value("width").toInt();
  result.height = stream.value("height").toInt();
  result.rate = stream.value("r_frame_rate").toString().toStdString();
  // ffprobe writes this count as a JSON string, unlike width and height, so it goes through text
  // first. A count that is missing comes out as 0.
  result.frames = stream.value("nb_read_frames").toString().toInt();
  const QJsonArray packets = root.value("packets").toArray();
  result.packets = static_cast<int>(packets.size());
  // The index is the packet's place in the output, and a flags text that starts with K marks a key
  // frame.
  for (int i = 0; i < packets.size(); ++i)
    if (packets.at(i).toObject().value("flags").toString().startsWith('K')) result.keyFrames.push_back(i);
  result.ok = true;
  return result;
}

// The temporary pointer lives to the end of the full expression, so the process outlasts
// FinishProbe.
inline ProbeResult Probe(const std::string& file) { return FinishProbe(*StartProbe(file)); }

// Decoding frames `first` and `last` of a movie to top-down BGR24 rows.
inline std::unique_ptr<QProcess> StartDecode(const std::string& file, int first, int last) {
  auto ffmpeg = std::make_unique<QProcess>();
  // The two eq terms are added, so a frame is kept when its number matches either one; with first
  // equal to last that is a single frame. The commas are escaped because a bare one would separate
  // filters, and -vsync 0 keeps ffmpeg from repeating frames to fill the gap between the two.
  ffmpeg->start("ffmpeg", {"-v", "error", "-i", QString::fromStdString(file), "-vf",
                           QString("select=eq(n\\,%1)+eq(n\\,%2)").arg(first).arg(last),
                           "-vsync", "0", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
  return ffmpeg;
}

// The decoded frames, each of `frameBytes`.
inline std::vector<std::vector<std::uint8_t>> FinishDecode(QProcess& ffmpeg, std::size_t frameBytes) {
  std::vector<std::vector<std::uint8_t>> frames;
  // A frame size of zero has to leave here, as the loop below would then never advance.
  if (!ffmpeg.waitForFinished(60000) || frameBytes == 0) return frames;
  const QByteArray bytes = ffmpeg.readAllStandardOutput();
  // Only whole frames are taken; bytes left over at the end are dropped.
  for (qsizetype at = 0; at + static_cast<qsizetype>(frameBytes) <= bytes.size(); at += static_cast<qsizetype>(frameBytes))
    frames.emplace_back(bytes.begin() + at, bytes.begin() + at + static_cast<qsizetype>(frameBytes));
  return frames;
}

// Mean absolute difference per channel between a bottom-up frame of the
// format and top-down BGR24 pixels.
inline double MeanDifference(const FrameFormat& format, const std::vector<std::uint8_t>& bottomUp,
                             const std::vector<std::uint8_t>& topDown) {
  const int w = format.biWidth, h = format.biHeight;
  // Pixels of the wrong size, such as an empty decode, give a difference far above any real one,
  // which is 255 at most, instead of reading past the end.
  if (topDown.size() != static_cast<std::size_t>(w) * h * 3) return 1e9;
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    // Picture row y counts from the top, while the frame stores its last row first, so row 0 is
    // found at h - 1.
    const std::uint8_t* row = bottomUp.data() + static_cast<std::size_t>(h - 1 - y) * format.RowStride();
    for (int x = 0; x < w; ++x) {
      int b, g, r;
      if (format.biBitCount == 16) {
        const int v = row[x * 2] | (row[x * 2 + 1] << 8);
        // Widens the five or six bits back to the full range, so 31 becomes 255 and 16 becomes
        // 131.
        r = ((v >> 11) & 31) * 255 / 31;
        g = ((v >> 5) & 63) * 255 / 63;
        b = (v & 31) * 255 / 31;
      } else {
        const int bpp = format.biBitCount / 8;
        b = row[x * bpp];
        g = row[x * bpp + 1];
        r = row[x * bpp + 2];
      }
      // The decoded rows follow each other without padding, so the place comes from the width
      // alone and not from the stride.
      const std::uint8_t* q = topDown.data() + (static_cast<std::size_t>(y) * w + x) * 3;
      sum += std::abs(q[0] - b) + std::abs(q[1] - g) + std::abs(q[2] - r);
    }
  }
  return sum / (static_cast<double>(w) * h * 3);
}

}  // namespace testsupport
