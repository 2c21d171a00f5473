#include "output/ffmovie/ffcodecs.h"

namespace ffmovie {

namespace {

Setting Presets(std::size_t defaultChoice) {
  Setting s{"preset", IDS_SETTING_SPEED, {}, {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium",
                                              "slow", "slower", "veryslow"},
            defaultChoice};
  for (unsigned i = 0; i < 9; ++i) s.choiceIds.push_back(IDS_CHOICE_FIRST_PRESET + i);
  return s;
}

}  // namespace

CodecDef H264Codec() {
  CodecDef d{};
  d.name = "H.264";
  d.encoders = {"libx264"};
  d.pixels = Pixels::Yuv420;
  d.sizeMultiple = 2;
  d.quality = Quality::Crf;
  d.worst = 40;
  d.best = 16;
  d.defaultQuality = 7500;
  d.interFrame = true;
  d.settings = {Presets(5),
                {"tune", IDS_SETTING_CONTENT, {IDS_CHOICE_ANY, IDS_CHOICE_FILM, IDS_CHOICE_ANIMATION, IDS_CHOICE_STILL},
                 {"", "film", "animation", "stillimage"}, 0}};
  // Key frames that start a group, so a player can start at any of them.
  d.fixed = {{"forced-idr", "1"}, {"profile", "high"}};
  // Frame threads: the writer takes packets as they come and flushes at the end.
  d.threads = 16;
  return d;
}

CodecDef H265Codec() {
  CodecDef d{};
  d.name = "H.265";
  d.encoders = {"libx265"};
  d.pixels = Pixels::Yuv420;
  d.sizeMultiple = 2;
  d.quality = Quality::Crf;
  d.worst = 40;
  d.best = 18;
  d.defaultQuality = 7500;
  d.interFrame = true;
  d.settings = {Presets(5)};
  d.fixed = {{"forced-idr", "1"}, {"x265-params", "log-level=error"}};
  d.codecTag = 'h' | 'v' << 8 | 'c' << 16 | '1' << 24;
  return d;
}

std::vector<CodecDef> Av1Codecs() {
  CodecDef aom{};
  aom.name = "AV1";
  aom.encoders = {"libaom-av1"};
  aom.pixels = Pixels::Yuv420;
  aom.sizeMultiple = 2;
  aom.quality = Quality::Crf;
  aom.worst = 60;
  aom.best = 18;
  aom.defaultQuality = 7500;
  aom.interFrame = true;
  aom.settings = {{"cpu-used", IDS_SETTING_SPEED, {IDS_CHOICE_FASTEST, IDS_CHOICE_FAST, IDS_CHOICE_BALANCED, IDS_CHOICE_SMALLEST},
                   {"8", "6", "4", "2"}, 1}};
  // Rows on threads of their own, and two columns of tiles for more of them (a frame
  // narrower than two tiles keeps one).
  aom.fixed = {{"row-mt", "1"}, {"tile-columns", "1"}};
  CodecDef svt = aom;
  svt.encoders = {"libsvtav1"};
  svt.settings = {{"preset", IDS_SETTING_SPEED, {IDS_CHOICE_FASTEST, IDS_CHOICE_FAST, IDS_CHOICE_BALANCED, IDS_CHOICE_SMALLEST},
                   {"12", "10", "8", "6"}, 1}};
  svt.fixed = {};
  return {aom, svt};
}

CodecDef Mpeg4Part2Codec() {
  CodecDef d{};
  d.name = "MPEG-4 Part 2";
  d.encoders = {"mpeg4"};
  d.pixels = Pixels::Yuv420;
  d.sizeMultiple = 2;
  d.quality = Quality::QScale;
  d.worst = 31;
  d.best = 2;
  d.defaultQuality = 7500;
  d.interFrame = true;
  return d;
}

}  // namespace ffmovie
