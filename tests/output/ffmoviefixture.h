// What the tests of the formats written through FFmpeg share: a new, initialised
// format of each kind, and a file's bytes.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "output/animated/animatedformat.h"
#include "output/mkv/mkvformat.h"
#include "output/mp4/mp4format.h"
#include "output/webm/webmformat.h"

namespace ffmoviefixture {

enum class Kind { Mp4, Webm, Mkv, Animated };

inline MovieFormatPtr MakeFormat(Kind kind) {
  MovieFormat* f = nullptr;
  switch (kind) {
    case Kind::Mp4: f = new Mp4Format("MPEG-4 Movie"); break;
    case Kind::Webm: f = new WebmFormat("WebM"); break;
    case Kind::Mkv: f = new MatroskaFormat("Matroska"); break;
    case Kind::Animated: f = new AnimatedImageFormat("Animated Image"); break;
  }
  MovieFormatPtr format(f);
  format->Initialize();
  return format;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace ffmoviefixture
