// Reading movies back with ffprobe, and recording one through the toolbox
// the way a program does: a graphics world, a compression sequence, a movie
// file with one track, one sample a frame.
#pragma once

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quicktime/QuickTime.h"

namespace qttest {

// Records a painted test movie through the toolbox and reads it back with ffprobe, so tests can
// compare what was asked for with what was stored. A test takes a path from its temporary folder,
// passes it with a request to Record, and gives the same path to ProbeMovie. Record repaints one
// surface for each frame, compresses it and adds it as a sample, keeping the first error instead
// of throwing. The Toolbox fixture starts the toolbox first, since the movie calls fail without
// it, and the folder is deleted with its contents at the end.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rw-qt-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~Folder() {
    // With an error code, a removal that fails is ignored; an exception leaving a destructor would
    // end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const char* name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Probe {
  // Set last, so a timeout, a failing exit code or a file without a video stream leaves it false.
  // ffprobe can exit normally and still print decoding errors, so a test for a sound movie looks
  // at the error text as well.
  bool ok = false;
  std::string codec, tag, timeBase, error;
  int width = 0, height = 0, frames = 0, packets = 0;
  double duration = 0;
  std::vector<int> keyFrames;
  std::map<std::string, std::string> tags;  // of the file
};

inline Probe ProbeMovie(const std::string& file) {
  Probe p;
  QProcess ffprobe;
  // Counting frames makes ffprobe decode the stream, while packets are just the stored samples.
  // Equal numbers therefore show that no sample was lost in decoding.
  ffprobe.start("ffprobe",
                {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                 "stream=codec_name,codec_tag_string,width,height,time_base,duration,nb_read_frames:"
                 "packet=flags:format_tags",
                 "-of", "json", QString::fromStdString(file)});
  if (!ffprobe.waitForFinished(60000)) return p;
  p.error = ffprobe.readAllStandardError().toStdString();
  if (ffprobe.exitCode() != 0) return p;
  const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
  const QJsonArray streams = root.value("streams").toArray();
  if (streams.isEmpty()) return p;
  const QJsonObject s = streams.at(0).toObject();
  p.codec = s.value("codec_name").toString().toStdString();
  p.tag = s.value("codec_tag_string").toString().toStdString();
  p.width = s.value("width").toInt();
  p.height = s.value("height").toInt();
  p.timeBase = s.value("time_base").toString().toStdString();
  // ffprobe writes the duration and the frame count as JSON strings, and a direct number
  // conversion would give 0. Width and height are real JSON numbers.
  p.duration = s.value("duration").toString().toDouble();
  p.frames = s.value("nb_read_frames").toString().toInt();
  const QJsonArray packets = root.value("packets").toArray();
  p.packets = static_cast<int>(packets.size());
  for (int i = 0; i < packets.size(); ++i)
    if (packets.at(i).toObject().value("flags").toString().startsWith('K')) p.keyFrames.push_back(i);
  const QJsonObject tags = root.value("format").toObject().value("tags").toObject();
  for (auto it = tags.begin(); it != tags.end(); ++it)
    p.tags[it.key().toStdString()] = it.value().toString().toStdString();
  p.ok = true;
  return p;
}

// A moving picture: a square that travels, over a gradient.
inline void Paint(std::vector<std::uint8_t>& bgra, int w, int h, int n) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      // In a 64x48 picture, frame 5 has its square at x 15..30 and y 12..23. Near the right edge
      // it is cut off rather than wrapped: frame 20 starts at 60 and shows 4 columns.
      const bool square = x >= (n * 3) % w && x < (n * 3) % w + w / 4 && y >= h / 4 && y < h / 2;
      p[0] = static_cast<std::uint8_t>(square ? 0 : (x + y + n * 5) & 0xFF);
      p[1] = static_cast<std::uint8_t>(square ? 255 : y * 255 / h);
      p[2] = static_cast<std::uint8_t>(square ? 255 : x * 255 / w);
      // Painted alpha is 0, so an opaque decoded pixel does not owe its alpha to this picture.
      p[3] = 0;
    }
}

// Both lists grow together, and only after a sample was added, so their length is the number of
// whole samples even when a later frame fails.
struct Recording {
  OSErr beginError = noErr;  // the first failing call before the first frame
  OSErr frameError = noErr;
  std::vector<int> similarities;
  std::vector<int> sizes;
};

struct RecordingRequest {
  CodecType type = FOUR_CHAR_CODE('j', 'p', 'e', 'g');
  int width = 64, height = 48, frames = 10;
  TimeScale rate = 10;
  std::int32_t keyFrameRate = 0;
  CodecQ quality = codecNormalQuality;
  Handle settings = nullptr;  // handed to the compressor instance when set
  std::vector<std::pair<OSType, std::string>> texts;
};

// Null means that the list could not be had or that the type is not in it, which lets tests skip
// compressors the system lacks.
inline Component FindComponent(CodecType type) {
  CodecNameSpecListPtr list = nullptr;
  if (GetCodecNameList(&list, 1) != noErr) return nullptr;
  Component found = nullptr;
  for (int i = 0; i < list->count; ++i)
    if (list->list[i].cType == type) found = list->list[i].codec;
  DisposeCodecNameList(list);
  return found;
}

inline Recording Record(const std::string& path, const RecordingRequest& r) {
  Recording out;
  const Component component = FindComponent(r.type);
  if (!component) {
    out.beginError = noCodecErr;
    return out;
  }
  ComponentInstance instance = OpenComponent(component);
  if (r.settings) ImageCodecSetSettings(instance, r.settings);
  std::vector<std::uint8_t> surface(static_cast<std::size_t>(r.width) * r.height * 4);
  // A Rect runs top, left, bottom, right, so the height comes before the width.
  const Rect bounds{0, 0, static_cast<std::int16_t>(r.height), static_cast<std::int16_t>(r.width)};
  GWorldPtr world = nullptr;
  NewGWorldFromPtr(&world, k32BGRAPixelFormat, &bounds, nullptr, nullptr, 0,
                   reinterpret_cast<Ptr>(surface.data()), r.width * 4);
  PixMapHandle pixMap = GetGWorldPixMap(world);
  std::int32_t maxSize = 0;
  OSErr error = GetMaxCompressionSize(pixMap, &bounds, 0, r.quality, r.type, instance, &maxSize);
  ImageDescriptionHandle desc = reinterpret_cast<ImageDescriptionHandle>(NewHandle(86));
  Handle buffer = NewHandle(maxSize);
  // The frames are compressed through the raw pointer *buffer, so the block must not move until
  // the loop is over.
  HLock(buffer);
  ImageSequence seq = 0;
  if (error == noErr)
    error = CompressSequenceBegin(&seq, pixMap, nullptr, &bounds, nullptr, 0, r.type, instance, r.quality, 0,
                                  r.keyFrameRate, nullptr, codecFlagUpdatePrevious, desc);
  FSSpec spec;
  std::int16_t refNum = 0;
  Movie movie = nullptr;
  Track track = nullptr;
  Media media = nullptr;
  if (error == noErr) {
    std::string p = path;
    NativePathNameToFSSpec(p.data(), &spec, 0);
    error = CreateMovieFile(&spec, FOUR_CHAR_CODE('T', 'V', 'O', 'D'), -2,
                            createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &refNum, &movie);
  }
  if (error == noErr) {
    UserData ud = GetMovieUserData(movie);
    for (const auto& [type, text] : r.texts) {
      Handle h = NewHandle(static_cast<Size>(text.size()));
      std::memcpy(*h, text.data(), text.size());
      AddUserDataText(ud, h, type, 1, static_cast<std::int16_t>(GetScriptManagerVariable(smRegionCode)));
      DisposeHandle(h);
    }
    // Track dimensions are 16.16 fixed point: 64 becomes 64 << 16, or 4194304.
    track = NewMovieTrack(movie, r.width << 16, r.height << 16, 0);
    // The rate is the time scale and each sample lasts 1 unit, so 30 frames at rate 15 play for 2
    // seconds.
    media = track ? NewTrackMedia(track, VideoMediaType, r.rate, nullptr, 0) : nullptr;
    error = media ? BeginMediaEdits(media) : GetMoviesError();
  }
  // Taken before the loop, so a failing frame shows up in frameError alone. A setup error also
  // keeps the loop from running.
  out.beginError = error;
  for (int n = 0; error == noErr && n < r.frames; ++n) {
    Paint(surface, r.width, r.height, n);
    std::int32_t size = 0;
    UInt8 similarity = 0;
    error = CompressSequenceFrame(seq, pixMap, &bounds, codecFlagUpdatePrevious, *buffer, &size, &similarity,
                                  nullptr);
    // Similarity 0 marks a key frame, which is stored as a sync sample; any other value flags the
    // sample as depending on earlier ones.
    if (error == noErr)
      error = AddMediaSample(media, buffer, 0, static_cast<std::uint32_t>(size), 1,
                             reinterpret_cast<SampleDescriptionHandle>(desc), 1,
                             similarity ? mediaSampleNotSync : 0, nullptr);
    if (error != noErr) {
      out.frameError = error;
      break;
    }
    out.similarities.push_back(similarity);
    out.sizes.push_back(size);
  }
  // Runs after a failed frame as well, so the samples added before it still become a playable
  // movie.
  if (media && EndMediaEdits(media) == noErr) {
    // Samples in the media have no place in the track until this insert puts their whole duration
    // at time 0, so it must precede writing the movie resource.
    InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), fixed1);
    std::int16_t resId = movieInDataForkResID;
    AddMovieResource(movie, refNum, &resId, nullptr);
  }
  if (refNum) CloseMovieFile(refNum);
  if (movie) DisposeMovie(movie);
  if (seq) CDSequenceEnd(seq);
  DisposeHandle(reinterpret_cast<Handle>(desc));
  HUnlock(buffer);
  DisposeHandle(buffer);
  DisposeGWorld(world);
  CloseComponent(instance);
  return out;
}

// InitializeQTML and EnterMovies for the life of a test.
class Toolbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitializeQTML(kInitializeQTMLUseGDIFlag | kInitializeQTMLDisableDirectSound), noErr);
    ASSERT_EQ(EnterMovies(), noErr);
  }
  // Undoes SetUp in reverse order, bringing both counts back to where they were for the next test.
  void TearDown() override {
    ExitMovies();
    TerminateQTML();
  }
  Folder folder_;
};

}  // namespace qttest
