// Lengths of sound and movie files: read from the container (or a MIDI file's
// events), sent as duration_changed, and ending a clip that does not loop.
#include <fstream>
#include <iterator>

#include "pavonix/vrml/mediaprobe.h"
#include "test_util.h"

namespace pavonix {
namespace {

using test::RecordingEngine;
using test::TempDir;
using test::TestWorld;
using test::Vrml;

void Le(std::string& s, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Be(std::string& s, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A PCM WAV file: mono, 16 bits, `samples` samples at `rate`.
std::string Wav(std::uint32_t rate, std::uint32_t samples) {
  std::string s = "RIFF";
  Le(s, 36 + samples * 2, 4);
  s += "WAVEfmt ";
  Le(s, 16, 4);
  Le(s, 1, 2);         // PCM
  Le(s, 1, 2);         // channels
  Le(s, rate, 4);
  Le(s, rate * 2, 4);  // bytes a second
  Le(s, 2, 2);         // block
  Le(s, 16, 2);        // bits
  s += "data";
  Le(s, samples * 2, 4);
  s.append(samples * 2, '\0');
  return s;
}

// A Standard MIDI File of format 1: a tempo track and a note track.
std::string Midi(std::uint16_t division, const std::string& tempoTrack, const std::string& noteTrack) {
  std::string s = "MThd";
  Be(s, 6, 4);
  Be(s, 1, 2);
  Be(s, 2, 2);
  Be(s, division, 2);
  for (const std::string* t : {&tempoTrack, &noteTrack}) {
    s += "MTrk";
    Be(s, static_cast<std::uint32_t>(t->size()), 4);
    s += *t;
  }
  return s;
}

std::string ReadData(const std::string& name) {
  std::ifstream in(std::string(REELWRIGHT_TEST_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MediaDuration, ReadFromTheFile) {
  // Tempo: a quarter note lasts 1 s for 96 ticks, then 0.5 s; the note track runs
  // 192 ticks (the second quarter with running status): 1.5 s.
  std::string tempo = std::string("\x00\xFF\x51\x03\x0F\x42\x40", 7) + std::string("\x60\xFF\x51\x03\x07\xA1\x20", 7) +
                      std::string("\x00\xFF\x2F\x00", 4);
  std::string notes = std::string("\x00\x90\x3C\x40", 4) + std::string("\x60\x3C\x00", 3) +
                      std::string("\x00\x3E\x40", 3) + std::string("\x60\x80\x3E\x00", 4) +
                      std::string("\x00\xFF\x2F\x00", 4);
  struct Case {
    const char* what;
    std::string bytes;
    double seconds;  // -1: unreadable
  } cases[] = {
      {"WAV", Wav(8000, 4000), 0.5},
      {"MIDI with a tempo change", Midi(96, tempo, notes), 1.5},
      {"MIDI at the default tempo", Midi(96, std::string("\x00\xFF\x2F\x00", 4), notes), 1.0},
      {"MPEG-1 movie", ReadData("clip.mpg"), 1.5},
      {"text", "this is no sound at all, just some words", -1},
      {"damaged MIDI", std::string("MThd\x00\x00\x00\x06\x00\x01\x00\x01\x00\x00", 14), -1},
      {"empty", "", -1},
  };
  for (const Case& c : cases) {
    std::string why;
    double d = ProbeMediaDuration(c.bytes.data(), c.bytes.size(), &why);
    if (c.seconds < 0) {
      EXPECT_EQ(d, -1) << c.what;
      EXPECT_FALSE(why.empty()) << c.what;
    } else {
      EXPECT_NEAR(d, c.seconds, 0.05) << c.what << ": " << why;
    }
  }
}

TEST(MediaDuration, SentAsDurationChangedAndEndsTheClip) {
  TempDir dir;
  dir.write("tone.wav", Wav(8000, 8000));  // 1 s
  dir.write("bad.wav", "RIFF....not really");
  TestWorld tw;
  tw.world.loadString(Vrml("DEF A AudioClip { url \"tone.wav\" pitch 2 startTime 1 }\n"
                           "DEF B AudioClip { url \"bad.wav\" }\n"
                           "DEF S Script { eventIn SFTime a eventIn SFTime b eventIn SFBool on }\n"
                           "ROUTE A.duration_changed TO S.a ROUTE B.duration_changed TO S.b\n"
                           "ROUTE A.isActive TO S.on\n"),
                      "file://" + dir.path.string() + "/main.wrl");
  RecordingEngine& eng = tw.useEngine();
  tw.world.advanceTo(0);
  tw.pump();
  auto* a = tw.node<AudioClipNode>("A");
  auto* b = tw.node<AudioClipNode>("B");
  EXPECT_DOUBLE_EQ(a->duration, 1);
  ASSERT_EQ(eng.events("a").size(), 1u) << test::Messages(tw.world);
  EXPECT_DOUBLE_EQ(std::get<double>(eng.events("a")[0].value), 1);
  EXPECT_EQ(b->duration, -1);
  EXPECT_TRUE(eng.events("b").empty());
  EXPECT_NE(test::Messages(tw.world).find("bad.wav\" has no readable length"), std::string::npos)
      << test::Messages(tw.world);

  // Played at twice the speed, the second of sound lasts from 1 to 1.5.
  tw.world.advanceTo(1.2);
  EXPECT_TRUE(a->isActive);
  tw.world.advanceTo(1.6);
  EXPECT_FALSE(a->isActive);
  ASSERT_EQ(eng.events("on").size(), 2u);

  // A new url reads the new file; the unreadable one goes back to -1.
  tw.world.sendEvent(b, "set_url", FieldValue(MFString{"tone.wav"}));
  tw.pump();
  ASSERT_EQ(eng.events("b").size(), 1u);
  EXPECT_DOUBLE_EQ(std::get<double>(eng.events("b")[0].value), 1);
  tw.world.sendEvent(b, "set_url", FieldValue(MFString{"missing.wav"}));
  tw.pump();
  ASSERT_EQ(eng.events("b").size(), 2u);
  EXPECT_DOUBLE_EQ(std::get<double>(eng.events("b")[1].value), -1);
}

TEST(MediaDuration, MovieTextureReadsItsMovie) {
  TestWorld tw("DEF M MovieTexture { url \"clip.mpg\" }\n",
               "file://" + std::string(REELWRIGHT_TEST_DATA) + "/main.wrl");
  tw.pump();
  EXPECT_NEAR(tw.node<MovieTextureNode>("M")->duration, 1.5, 0.05) << test::Messages(tw.world);
}

}  // namespace
}  // namespace pavonix
