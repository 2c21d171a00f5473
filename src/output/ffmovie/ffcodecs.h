// The codecs more than one FFmpeg format writes: H.264, H.265, AV1 and MPEG-4 Part 2
// (MPEG-4 Movie and Matroska hold them all; WebM holds AV1).
#pragma once

#include "output/ffmovie/ffmovie.h"

namespace ffmovie {

CodecDef H264Codec();
CodecDef H265Codec();
// One definition per AV1 encoder, in the order they are preferred: the format keeps
// the first one installed.
std::vector<CodecDef> Av1Codecs();
CodecDef Mpeg4Part2Codec();

// String ids of the settings' labels and choices.
constexpr unsigned IDS_SETTING_SPEED = 25640;
constexpr unsigned IDS_SETTING_CONTENT = 25641;
constexpr unsigned IDS_SETTING_LOSSLESS = 25642;
constexpr unsigned IDS_SETTING_DITHER = 25643;
constexpr unsigned IDS_CHOICE_FIRST_PRESET = 25650;  // 9 presets, ultra fast to very slow
constexpr unsigned IDS_CHOICE_ANY = 25660;
constexpr unsigned IDS_CHOICE_FILM = 25661;
constexpr unsigned IDS_CHOICE_ANIMATION = 25662;
constexpr unsigned IDS_CHOICE_STILL = 25663;
constexpr unsigned IDS_CHOICE_FASTEST = 25664;
constexpr unsigned IDS_CHOICE_FAST = 25665;
constexpr unsigned IDS_CHOICE_BALANCED = 25666;
constexpr unsigned IDS_CHOICE_SMALLEST = 25667;
constexpr unsigned IDS_CHOICE_NO = 25668;
constexpr unsigned IDS_CHOICE_YES = 25669;
constexpr unsigned IDS_CHOICE_ORDERED = 25670;

}  // namespace ffmovie
