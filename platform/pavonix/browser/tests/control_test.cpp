/*
 * Drives a whole control through its public interfaces, as a host program would, and judges it by
 * rendered pixels, returned codes and the order of recorded callbacks. The fixture builds a new
 * control for each test that uses it; a test then loads a scene, lets the event loop run or calls
 * Refresh for one frame, and reads pixels back. Frame and time callbacks collect in a shared
 * recorder and scene events in a shared log, so tests clear them, or note a count, just before the
 * step they check. Expected colours depend on the small scene files the tests load and on the
 * extent set at the start.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSpinBox>
#include <QWidget>

#include <chrono>
#include <fstream>
#include <sstream>

#include "host.h"

namespace pavonix::testing {
namespace {

// Opens in binary so that the bytes reach the stream loader unchanged on platforms that translate
// line ends. A file that can't be opened gives an empty string, not an error, so a wrong path
// shows up later as a failed load.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Holds one control and the interfaces most tests need. Members are built anew for each test, so
// no scene, event or recorded call carries over from one test to the next.
class ControlTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so tests use scene, browser and
  // events without checking them for null. The loader goes in before any address is set, because
  // Load pumps this same loader while it waits.
  void SetUp() override {
    App();
    void* p = nullptr;
    ASSERT_EQ(PavonixCreateObject(ClassId::Control, &p), hr::S_OK);
    control = ComPtr<IControl>::Attach(static_cast<IControl*>(p));
    loader = ComPtr<IResourceLoader>::Attach(CreateLocalResourceLoader());
    scene = Service<ISceneService>(control.get(), iid::SceneService);
    ASSERT_TRUE(scene);
    scene->SetResourceLoader(loader.get());
    control->GetBrowser(browser.put());
    ASSERT_TRUE(browser);
    events = ComPtr<EventLog>::Attach(new EventLog);
    control->Advise(events.get());
    // Fixes the frame at 64 by 48. Center, the corner checks and the click positions in the tests
    // are worked out for this size, so a change here shifts them all.
    control->SetExtent(64, 48);
  }

  // Loads through SceneUrl and waits for the scene-changed event.
  bool Load(const std::string& file) {
    // The count is taken before the address is set because events can fire inside SetSceneUrl
    // itself, without pumping. Counted afterwards, such an event would be missed and the wait
    // would run to its timeout.
    std::size_t before = events->events.size();
    control->SetSceneUrl(Data(file.c_str()).c_str());
    return PumpUntil(loader.get(), [&] {
      // Scans what was added since the call instead of only the last entry: replacing a scene logs
      // "unloaded" and then "changed(true)". The prefix also matches "changed(false)", so true
      // means that loading has ended, not that it succeeded. Load("no-such-file.wrl") returns
      // true.
      for (std::size_t i = before; i < events->events.size(); ++i)
        if (events->events[i].rfind("changed", 0) == 0) return true;
      return false;
    });
  }

  // Half of 64 by 48. Tests that make a window and still use this resize the window to the same 64
  // by 48 first; at another size the point is no longer the middle.
  bool Center(Pixel* px) { return PixelAt(control.get(), 32, 24, px); }

  // C++ destroys members in reverse order, so this goes last. Several tests end with the recorder
  // still advised as a frame sink, by plain pointer, and depend on that order.
  Recorder recorder;  // declared first: outlives the control that holds it
  ComPtr<IControl> control;
  ComPtr<IResourceLoader> loader;
  ComPtr<ISceneService> scene;
  ComPtr<IBrowser> browser;
  ComPtr<EventLog> events;
};

::testing::AssertionResult Near(const Pixel& p, int r, int g, int b, int tolerance = 6) {
  // The tolerance counts per channel and includes its ends: 102 with the default of 6 accepts 96
  // to 108, and 255 with 40 accepts 215 and up. The result prints the pixel when an assertion
  // fails, and it also converts to bool for use in wait conditions.
  if (std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel r=" << p.r << " g=" << p.g << " b=" << p.b
                                       << ", expected " << r << " " << g << " " << b;
}

TEST_F(ControlTest, TimeSourceIsAskedBeforeEachFrameAndSinkToldAfter) {
  // An answer must be ready before the load, since the scene-changed handler below makes the
  // recorder the time source while Load is still pumping, and the control may ask before the test
  // body goes on.
  recorder.answers = {1002};
  events->onSceneChanged = [&](bool loaded) {
    if (!loaded) return;
    // As a host does on a loaded scene: its time source, then its frame sink.
    browser->SetTimeSource(&recorder);
    auto source = Service<IEventSource>(control.get(), iid::EventSource);
    ASSERT_TRUE(source);
    // The recorder serves as both time source and frame sink. The cast picks the sink base, and
    // Unadvise at the end passes the same cast so that the same pointer is looked up.
    source->Advise(iid::FrameSink, static_cast<IFrameSink*>(&recorder));
  };
  ASSERT_TRUE(Load("timecolor.wrl"));
  ASSERT_EQ(events->events.back(), "changed(true)");

  // Drops what the load itself recorded, so that the lists below hold the calls of the three
  // Refresh calls only. The three answers are one for each of them.
  recorder.calls.clear();
  recorder.proposals.clear();
  recorder.answers = {1002, 1005, 1007.5};
  std::vector<Pixel> seen;
  // Reads the pixel from inside the sink call, which proves that the frame is already in the
  // target when the sink is told. A failed ASSERT leaves only this lambda, not the test, which is
  // why the number of pixels seen is checked later.
  recorder.onFrame = [&] {
    Pixel p;
    ASSERT_TRUE(Center(&p));
    seen.push_back(p);
  };
  // The two clock readings bracket the refreshes. The time proposed to the source must lie between
  // them, with 10 ms to spare, even though the answers are near 1000: a host's answer doesn't
  // become the base of the next proposal.
  double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(control->Refresh(), hr::S_OK);
  double after = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"time", "frame", "time", "frame", "time", "frame"}));
  ASSERT_EQ(recorder.proposals.size(), 3u);
  for (double p : recorder.proposals) {
    EXPECT_GE(p, before - 0.01);
    EXPECT_LE(p, after + 0.01);
  }
  // The panel's colour is the interpolator's at the answered time, not the clock's:
  // fractions 0.2, 0.5, 0.75 of red to blue, through magenta (colours interpolate in HSV).
  ASSERT_EQ(seen.size(), 3u);
  // Hue runs from 360 (red) down to 240 (blue). At 0.2 it is 336, so blue is 24/60 of 255 = 102.
  // At 0.5 it is 300, full magenta. At 0.75 it is 270, so red is 30/60 of 255, about 128. Plain
  // RGB mixing would give 204, 0, 51 for the first.
  EXPECT_TRUE(Near(seen[0], 255, 0, 102));
  EXPECT_TRUE(Near(seen[1], 255, 0, 255));
  EXPECT_TRUE(Near(seen[2], 128, 0, 255));

  browser->SetTimeSource(nullptr);
  auto source = Service<IEventSource>(control.get(), iid::EventSource);
  EXPECT_EQ(source->Unadvise(iid::FrameSink, static_cast<IFrameSink*>(&recorder)), hr::S_OK);
  // Cleared only after both roles are given up, so anything recorded by the next Refresh would
  // come from a registration that was still alive.
  recorder.calls.clear();
  control->Refresh();
  EXPECT_TRUE(recorder.calls.empty());
}

// Returns a different bracketed text for each step that fails. The second viewpoint's description
// is expected to be empty, and an empty result on failure would let that check pass without the
// field having been read.
std::string Description(INode* vp) {
  ComPtr<IFieldCollection> fields;
  if (hr::Failed(vp->GetFields(fields.put()))) return "<no fields>";
  ComPtr<IField> f;
  if (hr::Failed(fields->Item("description", f.put()))) return "<no description>";
  auto s = Query<IStringField>(f.get(), iid::StringField);
  std::string text;
  if (!s || hr::Failed(s->GetValue(&text))) return "<not a string>";
  return text;
}

TEST_F(ControlTest, ViewpointListBindingAndDescriptions) {
  ASSERT_TRUE(Load("viewpoints.wrl"));
  ASSERT_EQ(control->Refresh(), hr::S_OK);

  ComPtr<INodeList> list;
  ASSERT_EQ(browser->GetViewpoints(list.put()), hr::S_OK);
  int count = 0;
  list->GetCount(&count);
  ASSERT_EQ(count, 3);
  // List indices start at 1, so slot 0 of the array stays empty and vp[i] matches Item(i). With
  // three viewpoints, 0 and 4 are the nearest indices outside the range, and both must fail.
  ComPtr<INode> vp[4], again, none;
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(list->Item(i, vp[i].put()), hr::S_OK);
  EXPECT_TRUE(hr::Failed(list->Item(0, none.put())));
  EXPECT_TRUE(hr::Failed(list->Item(4, none.put())));
  list->Item(2, again.put());
  // Identity matters beyond this line: the loop below recognises the bound viewpoint by comparing
  // pointers, which works only if the list and GetBoundViewpoint hand out the same object for the
  // same viewpoint.
  EXPECT_EQ(again.get(), vp[2].get()) << "the same viewpoint is the same object";

  EXPECT_EQ(Description(vp[1].get()), "Red");
  EXPECT_EQ(Description(vp[2].get()), "");
  EXPECT_EQ(Description(vp[3].get()), "Blue");
  // Only string fields answer the string-field interface.
  ComPtr<IField> position;
  ASSERT_EQ(vp[1]->GetField("position", position.put()), hr::S_OK);
  EXPECT_FALSE(Query<IStringField>(position.get(), iid::StringField));

  // A bind of 0 means that nothing is bound by the host: the case checks that the first viewpoint
  // is bound after loading. The last case returns to viewpoint 1 after 2 and 3, so a bind that
  // worked only once would be caught.
  struct Case {
    int bind;
    int r, g, b;
  } cases[] = {{0, 255, 0, 0}, {2, 0, 255, 0}, {3, 0, 0, 255}, {1, 255, 0, 0}};
  for (const Case& c : cases) {
    if (c.bind) {
      ASSERT_EQ(browser->BindViewpoint(vp[c.bind].get()), hr::S_OK);
    }
    ASSERT_EQ(control->Refresh(), hr::S_OK);
    ComPtr<INode> bound;
    ASSERT_EQ(browser->GetBoundViewpoint(bound.put()), hr::S_OK);
    EXPECT_EQ(bound.get(), vp[c.bind ? c.bind : 1].get()) << "bind " << c.bind;
    Pixel p;
    ASSERT_TRUE(Center(&p));
    EXPECT_TRUE(Near(p, c.r, c.g, c.b)) << "bind " << c.bind;
  }
  EXPECT_EQ(browser->BindViewpoint(nullptr), hr::E_INVALIDARG);

  // A new scene: the old viewpoint objects no longer bind.
  ASSERT_TRUE(Load("static.wrl"));
  // The test still holds references to the old viewpoints, so the objects are alive and the
  // refusal is about their world. GetBoundViewpoint then answers S_FALSE, a success code that
  // means none is bound.
  EXPECT_TRUE(hr::Failed(browser->BindViewpoint(vp[1].get())));
  ComPtr<INode> bound;
  control->Refresh();
  EXPECT_EQ(browser->GetBoundViewpoint(bound.put()), hr::S_FALSE);
}

TEST_F(ControlTest, SceneUrlEvents) {
  // With nothing loaded before, a failed load reports only "changed(false)"; "unloaded" comes only
  // when there was a scene to take away.
  ASSERT_TRUE(Load("no-such-file.wrl"));
  EXPECT_EQ(events->events, (std::vector<std::string>{"changed(false)"}));
  ASSERT_TRUE(Load("static.wrl"));
  std::string url;
  control->GetSceneUrl(&url);
  EXPECT_EQ(url, Data("static.wrl"));
  events->events.clear();
  // An address of one blank removes the scene. Both events are in the log as soon as the call
  // returns, with no pumping, and the call succeeds although the second event says false: no scene
  // is loaded now.
  ASSERT_EQ(control->SetSceneUrl(" "), hr::S_OK);
  EXPECT_EQ(events->events, (std::vector<std::string>{"unloaded", "changed(false)"}));
  // Replacing a loaded scene unloads it first.
  ASSERT_TRUE(Load("static.wrl"));
  events->events.clear();
  ASSERT_TRUE(Load("viewpoints.wrl"));
  EXPECT_EQ(events->events, (std::vector<std::string>{"unloaded", "changed(true)"}));
}

TEST_F(ControlTest, SceneFromStream) {
  auto world = Service<IWorld>(control.get(), iid::World);
  ASSERT_TRUE(world);
  void* p = nullptr;
  ASSERT_EQ(PavonixCreateObject(ClassId::MemoryStream, &p), hr::S_OK);
  auto stream = ComPtr<IStream>::Attach(static_cast<IStream*>(p));
  std::string text = ReadFile(Data("static.wrl"));
  ASSERT_EQ(stream->Write(text.data(), static_cast<std::uint32_t>(text.size())), hr::S_OK);
  // Writing leaves the position at the end, so without this the loader would start reading after
  // the last byte.
  ASSERT_EQ(stream->Seek(0), hr::S_OK);

  ASSERT_EQ(world->PrepareLoad(), hr::S_OK);
  // The size goes in as the buffer's capacity and comes back as the room needed: 5 letters and the
  // zero make 6, more than the 4 given. The call that follows uses the same stream without another
  // Seek or PrepareLoad, so a title buffer that is too small must leave the load repeatable.
  char small[4] = {};
  std::uint32_t size = sizeof small;
  ASSERT_EQ(world->LoadFromStream(stream.get(), small, &size), kErrorBufferTooSmall);
  ASSERT_EQ(size, 6u);  // "Still" and its zero
  char title[256] = {};
  // The failed call overwrote the size with 6, so it has to be set to the new capacity again. The
  // same holds before each later load that reuses the variable.
  size = sizeof title;
  ASSERT_EQ(world->LoadFromStream(stream.get(), title, &size), hr::S_OK);
  EXPECT_STREQ(title, "Still");
  EXPECT_TRUE(events->events.empty()) << "a stream load fires no event";

  ASSERT_EQ(control->Refresh(), hr::S_OK);
  Pixel px;
  ASSERT_TRUE(Center(&px));
  EXPECT_TRUE(Near(px, 255, 255, 255));

  // Bad streams fail and say why on the console.
  ASSERT_EQ(PavonixCreateObject(ClassId::MemoryStream, &p), hr::S_OK);
  auto junk = ComPtr<IStream>::Attach(static_cast<IStream*>(p));
  // 11 is the length of the text without its closing zero.
  junk->Write("not a scene", 11);
  junk->Seek(0);
  ASSERT_EQ(world->PrepareLoad(), hr::S_OK);
  size = sizeof title;
  EXPECT_EQ(world->LoadFromStream(junk.get(), title, &size), hr::E_FAIL);
  ASSERT_EQ(world->PrepareLoad(), hr::S_OK);
  size = sizeof title;
  // The stream isn't rewound after the first attempt, so this load finds no bytes left. That is a
  // different failure from unreadable text, but it must give the same code.
  EXPECT_EQ(world->LoadFromStream(junk.get(), title, &size), hr::E_FAIL) << "an exhausted stream";
  auto console = Service<IConsole>(control.get(), iid::Console);
  ASSERT_TRUE(console);
  std::string log;
  console->GetText(&log);
  EXPECT_NE(log.find("error"), std::string::npos) << log;
}

TEST_F(ControlTest, RendersOnlyWhenTheWorldHasWork) {
  control->SetQuietErrors(true);
  auto source = Service<IEventSource>(control.get(), iid::EventSource);
  source->Advise(iid::FrameSink, static_cast<IFrameSink*>(&recorder));
  // Counts only "frame" entries, because once a time source is set the recorder also logs its
  // "time" questions in the same list.
  auto frames = [&] { return std::count(recorder.calls.begin(), recorder.calls.end(), "frame"); };

  // Nothing moves: the frame after the load, then sleep.
  ASSERT_TRUE(Load("static.wrl"));
  ASSERT_TRUE(PumpUntil(loader.get(), [&] { return frames() >= 1; }));
  // Waiting for the first frame is not enough for a baseline, since another may still be on its
  // way. The short pump lets those arrive; the longer one after it must then add none.
  Pump(100);
  long settled = frames();
  Pump(300);
  EXPECT_EQ(frames(), settled) << "no frames while nothing moves";
  // A request renders once more.
  control->SetBackColor(0x00FF00);
  ASSERT_TRUE(PumpUntil(nullptr, [&] { return frames() > settled; }, 1000));

  // An animation renders on the control's own clock.
  ASSERT_TRUE(Load("timecolor.wrl"));
  long start = frames();
  Pump(300);
  // The default pacing of 16 ms would allow about 18 frames in 300 ms. Asking for only 3 keeps the
  // check valid on a slow machine while still telling a running animation from a sleeping control.
  EXPECT_GE(frames() - start, 3) << "an animated world keeps rendering";

  // With a time source the host's time drives frames: none while it stands still.
  recorder.answers = {5000};
  browser->SetTimeSource(&recorder);
  // Changing to the host's clock is itself a jump in time and may cost a frame. That frame is let
  // through here, before the count that must not change is taken.
  Pump(100);
  long still = frames();
  Pump(300);
  EXPECT_EQ(frames(), still) << "the host's time stands still";
  recorder.answers = {5001};
  // Nothing else asks for a frame here: only the answer has moved, from 5000 to 5001. The control
  // must therefore keep asking for the time while it renders nothing, or it would never notice the
  // step.
  ASSERT_TRUE(PumpUntil(nullptr, [&] { return frames() > still; }, 1000));
  EXPECT_EQ(frames(), still + 1) << "one frame for one new time";
  browser->SetTimeSource(nullptr);
}

TEST_F(ControlTest, ASensorWaitingToStartWakesTheControlAtItsStart) {
  control->SetQuietErrors(true);
  auto source = Service<IEventSource>(control.get(), iid::EventSource);
  source->Advise(iid::FrameSink, static_cast<IFrameSink*>(&recorder));
  auto frames = [&] { return std::count(recorder.calls.begin(), recorder.calls.end(), "frame"); };
  // Microseconds divided by a million give seconds with a fraction, on the same 1970 base as the
  // control's own clock, so the value can be written straight into the scene as a start time.
  auto wallClock = [] {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
  };
  // On the control's own clock (seconds since 1970) the sensor starts 3 s from now
  // (room for a sanitizer build on a busy machine to load the scene first).
  double start = wallClock() + 3;
  std::ostringstream text;
  // The default of 6 digits would print a time such as 1700000003.25 as 1.7e+09 and move the start
  // by seconds. 17 significant digits bring any double back exactly.
  text.precision(17);
  // The sensor doesn't loop, so it is active for 0.4 s only. At 16 ms a frame that is about 25
  // frames, well above the 3 waited for below.
  text << "#VRML V2.0 utf8\n"
          "DEF Clock TimeSensor { cycleInterval 0.4 startTime " << start << " }\n"
          "DEF Fade ColorInterpolator { key [ 0 1 ] keyValue [ 1 0 0, 0 0 1 ] }\n"
          "Shape { appearance Appearance { material DEF M Material {} } geometry Box {} }\n"
          "ROUTE Clock.fraction_changed TO Fade.set_fraction\n"
          "ROUTE Fade.value_changed TO M.set_emissiveColor\n";
  auto world = Service<IWorld>(control.get(), iid::World);
  void* p = nullptr;
  ASSERT_EQ(PavonixCreateObject(ClassId::MemoryStream, &p), hr::S_OK);
  auto stream = ComPtr<IStream>::Attach(static_cast<IStream*>(p));
  std::string bytes = text.str();
  ASSERT_EQ(stream->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), hr::S_OK);
  ASSERT_EQ(stream->Seek(0), hr::S_OK);
  ASSERT_EQ(world->PrepareLoad(), hr::S_OK);
  char title[64] = {};
  std::uint32_t size = sizeof title;
  ASSERT_EQ(world->LoadFromStream(stream.get(), title, &size), hr::S_OK);

  // The load's frame (the world starts there), then sleep while the sensor waits.
  ASSERT_TRUE(PumpUntil(nullptr, [&] { return frames() >= 1; }, 1000));
  // The two pumps take half a second of the 3 s margin. The first lets late frames of the load
  // arrive, and the second is the span in which the control has to sleep.
  Pump(200);
  long waiting = frames();
  Pump(300);
  // Checked after the quiet span, which shows that the whole span lay before the start. If the
  // load had used up the margin, frames would be right and the next check would blame the control
  // wrongly.
  ASSERT_LT(wallClock(), start) << "the machine is too slow for this test's margin";
  EXPECT_EQ(frames(), waiting) << "no frames before the start";
  // At its start the control wakes by itself, and frames come while it runs.
  ASSERT_TRUE(PumpUntil(nullptr, [&] { return frames() >= waiting + 3; }, 6000))
      << "the control slept through the sensor's start";
  EXPECT_GE(wallClock(), start);
}

TEST_F(ControlTest, EveryTimeQuestionLeadsToOneFrameWhileTheHostsTimeMoves) {
  // A host stepping its time by a fixed amount per question (as a seek does) gets
  // exactly one frame per question: no question is wasted, none asked twice.
  ASSERT_TRUE(Load("static.wrl"));
  // Times from 100 to 119.95 in steps of 0.05. There are far more answers than the 20 recorded
  // calls waited for, so the host's time doesn't run out and stand still during the check.
  for (int i = 0; i < 400; ++i) recorder.answers.push_back(100 + 0.05 * i);
  auto source = Service<IEventSource>(control.get(), iid::EventSource);
  source->Advise(iid::FrameSink, static_cast<IFrameSink*>(&recorder));
  browser->SetTimeSource(&recorder);
  ASSERT_TRUE(PumpUntil(nullptr, [&] { return recorder.calls.size() >= 20; }));
  browser->SetTimeSource(nullptr);
  // Walks the log in pairs of question and frame. The bound of i + 1 leaves out a last question
  // whose frame had not come when the source was removed.
  for (std::size_t i = 0; i + 1 < recorder.calls.size(); i += 2) {
    EXPECT_EQ(recorder.calls[i], "time") << i;
    EXPECT_EQ(recorder.calls[i + 1], "frame") << i;
  }
}

// A host's hook that forwards to the control's own with the frame-pass bit cleared.
struct ForwardingHook final : ComObject<IRenderHook> {
  // The control's own hook, which does the drawing; it must be set before the first pass, since
  // Render calls it without a check.
  ComPtr<IRenderHook> inner;
  std::vector<std::uint32_t> flags;
  HResult Render(std::uint32_t f) override {
    // Stores the flags as they arrived, before the bit is cleared for the inner hook, so the test
    // sees what the world sent and not what was passed on.
    flags.push_back(f);
    return inner->Render(f & ~kHookFramePass);
  }
};

TEST_F(ControlTest, RenderHookSwapAndExtraPasses) {
  ASSERT_TRUE(Load("static.wrl"));
  auto source = Service<IEventSource>(control.get(), iid::EventSource);
  source->Advise(iid::FrameSink, static_cast<IFrameSink*>(&recorder));
  auto world = Service<IWorld>(control.get(), iid::World);
  auto view = Service<IRenderView>(control.get(), iid::RenderView);
  auto own = Query<IRenderHook>(control.get(), iid::RenderHook);
  ASSERT_TRUE(world && view && own);

  std::uint32_t flags = 1;
  view->GetFlags(&flags);
  EXPECT_EQ(flags & kViewAccumulate, 0u);
  view->SetFlags(kViewAccumulate, kViewAccumulate);
  view->GetFlags(&flags);
  EXPECT_EQ(flags, kViewAccumulate);

  auto hook = ComPtr<ForwardingHook>::Attach(new ForwardingHook);
  hook->inner = own;
  // The own hook is taken out before the forwarding one goes in, so that passes reach it through
  // the forwarder alone. Reached directly as well, it would get the frame bit and tell the sink.
  ASSERT_EQ(world->RemoveRenderHook(own.get()), hr::S_OK);
  ASSERT_EQ(world->AddRenderHook(hook.get()), hr::S_OK);
  recorder.calls.clear();
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  ASSERT_EQ(hook->flags.size(), 1u);
  // Refresh sets the frame bit, and the accumulate bit follows from the flag set on the view
  // above. RenderPass below carries the second without the first, which is how a hook tells an
  // extra pass from a frame.
  EXPECT_EQ(hook->flags[0] & (kHookFramePass | kHookAccumulate), kHookFramePass | kHookAccumulate);
  EXPECT_TRUE(recorder.calls.empty()) << "a pass without the frame bit tells no sink";

  ASSERT_EQ(world->RenderPass(view.get(), nullptr, nullptr), hr::S_OK);
  ASSERT_EQ(hook->flags.size(), 2u);
  EXPECT_EQ(hook->flags[1], kHookAccumulate);

  // The headlight pass: a DirectionalLight that is on lights the pass.
  ComPtr<INode> light;
  ASSERT_EQ(scene->CreateNode("DirectionalLight", 1, light.put()), hr::S_OK);
  ASSERT_EQ(world->RenderPass(view.get(), nullptr, light.get()), hr::S_OK);
  EXPECT_EQ(hook->flags[2], kHookAccumulate | kHookHeadlight);
  ComPtr<INode> notALight;
  scene->CreateNode("Box", 1, notALight.put());
  // A node of the wrong type is refused with an argument error, not ignored, so a host can't
  // believe that its light was used.
  EXPECT_EQ(world->RenderPass(view.get(), nullptr, notALight.get()), hr::E_INVALIDARG);

  ASSERT_EQ(world->RemoveRenderHook(hook.get()), hr::S_OK);
  ASSERT_EQ(world->AddRenderHook(own.get()), hr::S_OK);
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  // The list was last cleared before the first hooked Refresh. One entry therefore shows two
  // things: the restored hook tells the sink again, and none of the passes in between did.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"frame"}));
}

TEST_F(ControlTest, HostBackgroundNodeBindsAndRenders) {
  ASSERT_TRUE(Load("static.wrl"));
  auto world = Service<IWorld>(control.get(), iid::World);
  ComPtr<INode> bound;
  EXPECT_EQ(world->GetBoundBackground(bound.put()), hr::S_FALSE);

  ComPtr<INode> bg, bad;
  EXPECT_EQ(scene->CreateNode("NoSuchNode", 1, bad.put()), hr::E_INVALIDARG);
  ASSERT_EQ(scene->CreateNode("Background", 1, bg.put()), hr::S_OK);
  ComPtr<IField> sky, bind;
  ASSERT_EQ(bg->GetField("skyColor", sky.put()), hr::S_OK);
  // The first argument is the index of the colour and the next three are red, green and blue, so
  // this makes the sky green. The value is only set on the field here; Commit below brings it into
  // the world.
  ASSERT_EQ(sky->SetColor(0, 0, 1, 0), hr::S_OK);
  ASSERT_EQ(bg->GetField("set_bind", bind.put()), hr::S_OK);
  bool on = true;
  // Reads false before and true after Commit, though SetBool comes in between: the new node starts
  // unbound, and the bind takes effect with the commit.
  ASSERT_EQ(bind->GetBool(&on), hr::S_OK);
  EXPECT_FALSE(on);
  ASSERT_EQ(bind->SetBool(true), hr::S_OK);
  EXPECT_TRUE(hr::Failed(sky->SetBool(true))) << "a colour field takes no bool";
  ASSERT_EQ(bg->Commit(), hr::S_OK);
  ASSERT_EQ(bind->GetBool(&on), hr::S_OK);
  EXPECT_TRUE(on);

  ASSERT_EQ(world->GetBoundBackground(bound.put()), hr::S_OK);
  EXPECT_EQ(bound.get(), bg.get());
  auto view = Service<IRenderView>(control.get(), iid::RenderView);
  ASSERT_EQ(world->RenderPass(view.get(), bg.get(), nullptr), hr::S_OK);
  Pixel corner;
  // One pixel in from the corner shows the sky, because the scene's box covers only the middle of
  // the view.
  ASSERT_TRUE(PixelAt(control.get(), 1, 1, &corner));
  EXPECT_TRUE(Near(corner, 0, 255, 0));

  // A pass draws the Background it is given, bound or not: the world's own Background
  // is bound now (red), the host's stays unbound (blue).
  ASSERT_TRUE(Load("background.wrl"));
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  ASSERT_TRUE(PixelAt(control.get(), 1, 1, &corner));
  ASSERT_TRUE(Near(corner, 255, 0, 0));
  ComPtr<INode> own, box;
  ASSERT_EQ(scene->CreateNode("Background", 1, own.put()), hr::S_OK);
  ASSERT_EQ(own->GetField("skyColor", sky.put()), hr::S_OK);
  ASSERT_EQ(sky->SetColor(0, 0, 0, 1), hr::S_OK);
  // Committed without touching set_bind, so the node is in the world but the file's own Background
  // stays bound. The comparison of the two pointers below makes sure of that before the colours
  // are judged.
  ASSERT_EQ(own->Commit(), hr::S_OK);
  ASSERT_EQ(world->GetBoundBackground(bound.put()), hr::S_OK);
  ASSERT_NE(bound.get(), own.get());
  ASSERT_EQ(world->RenderPass(view.get(), own.get(), nullptr), hr::S_OK);
  ASSERT_TRUE(PixelAt(control.get(), 1, 1, &corner));
  EXPECT_TRUE(Near(corner, 0, 0, 255)) << "the given Background";
  ASSERT_TRUE(PixelAt(control.get(), 32, 24, &corner));
  EXPECT_TRUE(Near(corner, 255, 255, 255, 40)) << "the scene is drawn over it";
  ASSERT_EQ(world->RenderPass(view.get(), nullptr, nullptr), hr::S_OK);
  ASSERT_TRUE(PixelAt(control.get(), 1, 1, &corner));
  EXPECT_TRUE(Near(corner, 255, 0, 0)) << "none given: the bound one";
  // Draws with the host's Background once more right before a normal frame, so the red corner
  // after Refresh proves that a given Background applies to its one pass and leaves nothing
  // behind.
  ASSERT_EQ(world->RenderPass(view.get(), own.get(), nullptr), hr::S_OK);
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  ASSERT_TRUE(PixelAt(control.get(), 1, 1, &corner));
  EXPECT_TRUE(Near(corner, 255, 0, 0)) << "the next frame is the world's again";
  scene->CreateNode("Box", 1, box.put());
  EXPECT_EQ(world->RenderPass(view.get(), box.get(), nullptr), hr::E_INVALIDARG) << "not a Background";

  // The node belonged to the world that went away: it can't be committed into the next.
  ASSERT_TRUE(Load("viewpoints.wrl"));
  // Loading another file takes the node's world away. The objects are still held and can be
  // called, but fields and Commit answer E_UNEXPECTED, and a pass refuses the node as an argument.
  EXPECT_EQ(bind->SetBool(true), hr::E_UNEXPECTED);
  EXPECT_EQ(bg->Commit(), hr::E_UNEXPECTED);
  EXPECT_EQ(world->RenderPass(view.get(), bg.get(), nullptr), hr::E_INVALIDARG);
}

TEST_F(ControlTest, NavigationWordsAndUpdateLock) {
  ASSERT_TRUE(Load("timecolor.wrl"));  // NavigationInfo: EXAMINE, ANY; no headlight
  std::string s;
  control->GetNavigationTypes(&s);
  // The types come in the file's order, and ANY adds the ones not yet named: EXAMINE, then WALK
  // and FLY, with NONE at the end. The first entry is the current type. For static.wrl the default
  // of WALK, ANY gives WALK, FLY, EXAMINE, NONE by the same rule.
  EXPECT_EQ(s, "EXAMINE|WALK|FLY|NONE");
  control->GetNavigationType(&s);
  EXPECT_EQ(s, "EXAMINE");
  control->GetNavigationStyles(&s);
  EXPECT_EQ(s, "pan|turn|roll");
  control->GetNavigationStyle(&s);
  EXPECT_EQ(s, "pan");
  // Starts with the opposite of the expected value, so a call that wrote nothing would fail the
  // check. The second reading relies on the false left by the first.
  bool headlight = true;
  control->GetHeadlight(&headlight);
  EXPECT_FALSE(headlight);
  // A style is valid only for the current navigation type: "plan" is refused under EXAMINE but is
  // in the list once the type is WALK. Under NONE the list is empty.
  EXPECT_EQ(control->SetNavigationStyle("plan"), hr::E_INVALIDARG) << "EXAMINE has no plan";
  EXPECT_EQ(control->SetNavigationType("SWIM"), hr::E_INVALIDARG);
  ASSERT_EQ(control->SetNavigationType("WALK"), hr::S_OK);
  control->GetNavigationStyles(&s);
  EXPECT_EQ(s, "plan|pan|turn|roll");
  ASSERT_EQ(control->SetNavigationStyle("roll"), hr::S_OK);
  ASSERT_EQ(control->SetNavigationType("NONE"), hr::S_OK);
  control->GetNavigationStyles(&s);
  EXPECT_EQ(s, "");

  ASSERT_TRUE(Load("static.wrl"));  // no NavigationInfo: the standard's default
  control->GetNavigationTypes(&s);
  EXPECT_EQ(s, "WALK|FLY|EXAMINE|NONE");
  control->GetNavigationType(&s);
  EXPECT_EQ(s, "WALK");
  control->GetHeadlight(&headlight);
  EXPECT_TRUE(headlight);

  EXPECT_EQ(control->CameraCommand("zoom"), hr::E_INVALIDARG);

  // The update lock holds property changes back until it opens.
  auto source = Service<IEventSource>(control.get(), iid::EventSource);
  source->Advise(iid::FrameSink, static_cast<IFrameSink*>(&recorder));
  // Lets frames still owed by the load come before the list is cleared; otherwise one of them
  // could look like a change that slipped past the lock.
  Pump(100);
  recorder.calls.clear();
  auto lock = Query<IUpdateLock>(control.get(), iid::UpdateLock);
  ASSERT_TRUE(lock);
  int old = -1;
  // Gives back the previous state, here 1 for open, and the caller restores that value instead of
  // assuming it. The restoring call passes null because it has no use for the old state.
  lock->SetUpdates(0, &old);
  EXPECT_EQ(old, 1);
  control->SetBackColor(0x0000FF);
  control->SetHeadlight(false);
  Pump(100);
  EXPECT_TRUE(recorder.calls.empty());
  lock->SetUpdates(old, nullptr);
  ASSERT_TRUE(PumpUntil(nullptr, [&] { return !recorder.calls.empty(); }, 1000));
  // The wait above ends at the first frame. This pump leaves time for a second one, which would
  // mean that the two held changes were rendered separately.
  Pump(100);
  EXPECT_EQ(recorder.calls.size(), 1u) << "the changes render once";
}

TEST_F(ControlTest, CameraCommandsFitAlignAndRestore) {
  // The default viewpoint looks at a 2 m box from 10 m: it fills the middle of the view.
  ASSERT_TRUE(Load("static.wrl"));
  // The wide tolerance of 40 accepts shaded white from 215 up. Like the other pixel readers it
  // looks at the last frame, so a camera command shows here only after a Refresh.
  auto white = [&](int x, int y) {
    Pixel p;
    EXPECT_TRUE(PixelAt(control.get(), x, y, &p));
    return Near(p, 255, 255, 255, 40);
  };
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  ASSERT_TRUE(white(32, 24));
  // The box's front face is 9 m away, where the default view angle shows about 3.7 m to either
  // side of the middle. Half the box, 1 m, is then about 6 of the 24 pixels from middle to edge.
  // Row 10 lies 14 pixels above the middle, so it is outside until the box is fitted.
  EXPECT_FALSE(white(32, 10));
  ASSERT_EQ(control->CameraCommand("fit"), hr::S_OK);
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  EXPECT_TRUE(white(32, 10)) << "fitted, the box fills the view";
  EXPECT_TRUE(white(32, 24));
  ASSERT_EQ(control->CameraCommand("align"), hr::S_OK);  // already level: stays fitted
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  EXPECT_TRUE(white(32, 10));
  ASSERT_EQ(control->CameraCommand("restore"), hr::S_OK);
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  EXPECT_FALSE(white(32, 10)) << "back at the viewpoint";
  EXPECT_TRUE(white(32, 24));

  // An empty world has nothing to fit.
  control->SetSceneUrl(" ");
  // S_FALSE rather than an error: the command is known and valid, unlike "zoom" in the navigation
  // test, but there is no geometry to move to.
  EXPECT_EQ(control->CameraCommand("fit"), hr::S_FALSE);
}

TEST_F(ControlTest, WindowShowsTheFrameAtItsSizeAndReportsClicks) {
  QWidget parent;
  QWidget* window = nullptr;
  ASSERT_EQ(control->CreateControlWindow(&parent, &window), hr::S_OK);
  ASSERT_NE(window, nullptr);
  auto target = Service<IRenderTarget>(control.get(), iid::RenderTarget);
  QWidget* fromTarget = nullptr;
  target->GetWindow(&fromTarget);
  EXPECT_EQ(fromTarget, window);
  // The window's size now sets the frame's size in place of the extent from SetUp. That is why the
  // frame is checked for 80 by 60 and a stride of 320, which is 80 pixels of 4 bytes.
  window->resize(80, 60);
  ASSERT_TRUE(Load("viewpoints.wrl"));
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  const std::uint8_t* bits = nullptr;
  int stride = 0, w = 0, h = 0, bpp = 0;
  ASSERT_EQ(target->GetFrame(&bits, &stride, &w, &h, &bpp), hr::S_OK);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 60);
  EXPECT_EQ(stride, 320);
  // Grabbing makes the widget paint itself into a pixmap even though it was never shown, so this
  // checks the painting path and not just the render target.
  QImage shown = window->grab().toImage();
  ASSERT_EQ(shown.size(), QSize(80, 60));
  QColor c = shown.pixelColor(40, 30);
  // Pixel is filled in the order blue, green, red, so the colour's parts are given in that order
  // to match the named members that Near reads.
  EXPECT_TRUE(Near({c.blue(), c.green(), c.red()}, 255, 0, 0));

  // Sends both halves straight to the window, so the control has handled them when the call
  // returns and the log can be read without pumping. The release carries no pressed buttons, as in
  // a real event.
  auto click = [&](QPoint from, QPoint to) {
    QMouseEvent press(QEvent::MouseButtonPress, from, window->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, to, window->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
  };
  events->events.clear();
  click({10, 10}, {10, 10});
  click({10, 10}, {40, 40});  // a drag is no click
  EXPECT_EQ(events->events, (std::vector<std::string>{"click"}));
}

TEST_F(ControlTest, ConsoleListsMessagesAndOpensOnErrorsUnlessQuiet) {
  auto console = Service<IConsole>(control.get(), iid::Console);
  ASSERT_TRUE(console);
  control->SetQuietErrors(true);
  ASSERT_TRUE(Load("broken.wrl"));
  // Starts true so that the expected false must have been written by the call.
  bool visible = true;
  console->IsVisible(&visible);
  EXPECT_FALSE(visible);
  std::string text;
  console->GetText(&text);
  EXPECT_NE(text.find("broken.wrl:3"), std::string::npos) << text;

  control->SetQuietErrors(false);
  ASSERT_TRUE(Load("broken.wrl"));
  console->IsVisible(&visible);
  EXPECT_TRUE(visible);
  short state = 0;
  control->GetConsoleState(&state);
  EXPECT_EQ(state, kConsoleShown);

  console->SetCaption("Reelwright Console");
  auto window = Query<IWindow>(console.get(), iid::Window);
  QWidget* w = nullptr;
  ASSERT_TRUE(window && hr::Succeeded(window->GetWindow(&w)));
  EXPECT_EQ(w->windowTitle(), "Reelwright Console");
  // Opened, it shows the newest message at the bottom and each line from its start.
  w->resize(240, 100);  // narrower and lower than the messages
  // Each load of the broken file adds messages. The two checks of the scroll ranges below need
  // this overflow: with a range of 0, value and maximum would be equal and the test would pass
  // without any scrolling.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(Load("broken.wrl"));
  // The console is already open from the error above, so it has to be hidden first for the next
  // line to open it again. The pending events are then processed before the scroll bars are read.
  control->SetConsoleState(kConsoleHidden);
  control->SetConsoleState(kConsoleShown);
  QCoreApplication::processEvents();
  auto* list = w->findChild<QPlainTextEdit*>();
  ASSERT_NE(list, nullptr);
  ASSERT_GT(list->horizontalScrollBar()->maximum(), 0) << "lines wider than the window";
  ASSERT_GT(list->verticalScrollBar()->maximum(), 0) << "more lines than the window holds";
  EXPECT_EQ(list->horizontalScrollBar()->value(), 0) << "not scrolled sideways";
  EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum()) << "the newest line shows";
  control->SetConsoleState(kConsoleHidden);
  console->IsVisible(&visible);
  EXPECT_FALSE(visible);
  EXPECT_EQ(control->SetConsoleState(3), hr::E_INVALIDARG);
}

TEST_F(ControlTest, ScriptNodesRunInTheControlsWorld) {
#ifndef PAVONIX_TEST_HAVE_SCRIPT
  // The skip returns from the test at this point. The rest is still compiled in a build without
  // the engine, so it can't use anything that exists only with it.
  GTEST_SKIP() << "the library is built without the ECMAScript engine";
#endif
  control->SetQuietErrors(true);
  ASSERT_TRUE(Load("script.wrl"));
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  Pixel p;
  ASSERT_TRUE(Center(&p));
  EXPECT_TRUE(Near(p, 0, 255, 0)) << "the script's initialize() coloured the panel";
}

struct PageSite final : ComObject<IPropertyPageSite> {
  // Counts reports instead of keeping a flag, so the test can tell whether a second edit on a page
  // that is already dirty is reported too.
  int dirtyReports = 0;
  HResult OnStatusChange(std::uint32_t flags) override {
    if (flags & kPageDirty) ++dirtyReports;
    return hr::S_OK;
  }
};

ComPtr<IPropertyPage> MakePage(ClassId cls) {
  void* p = nullptr;
  // Any failure gives an empty pointer, which callers must check before use; the tests do so with
  // an assertion right after the call.
  if (hr::Failed(PavonixCreateObject(cls, &p)) || !p) return {};
  return ComPtr<IPropertyPage>::Attach(static_cast<IPropertyPage*>(p));
}

TEST_F(ControlTest, SettingsPagesWriteIntoTheControlOnApply) {
  ASSERT_TRUE(Load("timecolor.wrl"));
  QWidget sheet;
  auto site = ComPtr<PageSite>::Attach(new PageSite);
  IUnknown* objects[] = {control.get()};

  auto page = MakePage(ClassId::BrowserPage);
  ASSERT_TRUE(page);
  PageInfo info;
  ASSERT_EQ(page->GetPageInfo(&info), hr::S_OK);
  EXPECT_EQ(info.title, "Browser");
  EXPECT_GT(info.width, 0);
  // A page needs its control before it can be shown. The order that works is site, objects, then
  // activation; with the site set first, the page can report edits from the start.
  EXPECT_EQ(page->Activate(&sheet), hr::E_UNEXPECTED) << "no control given yet";
  void* p = nullptr;
  ASSERT_EQ(PavonixCreateObject(ClassId::MemoryStream, &p), hr::S_OK);
  auto stream = ComPtr<IStream>::Attach(static_cast<IStream*>(p));
  IUnknown* notAControl[] = {stream.get()};
  // The memory stream is a real object of the library but no control, so the page has to ask what
  // it was given instead of trusting the pointer.
  EXPECT_EQ(page->SetObjects(1, notAControl), hr::E_INVALIDARG);
  page->SetPageSite(site.get());
  ASSERT_EQ(page->SetObjects(1, objects), hr::S_OK);
  ASSERT_EQ(page->Activate(&sheet), hr::S_OK);
  QWidget* w = nullptr;
  ASSERT_EQ(page->GetWindow(&w), hr::S_OK);
  // Filling the boxes from the control also changes their values, but that must not count as an
  // edit by the user.
  EXPECT_EQ(page->IsPageDirty(), hr::S_FALSE);

  auto* headlight = w->findChild<QCheckBox*>("headlight");
  auto* navigation = w->findChild<QComboBox*>("navigation");
  ASSERT_TRUE(headlight && navigation);
  EXPECT_FALSE(headlight->isChecked()) << "filled from the control";
  EXPECT_EQ(navigation->currentData().toString(), "EXAMINE");
  EXPECT_EQ(navigation->currentText(), "Examine") << "the type by its name, not its word";
  QStringList shown;
  for (int i = 0; i < navigation->count(); ++i) shown << navigation->itemText(i);
  // The comparison is case-sensitive, so the entry "Examine" passes and the raw word "EXAMINE"
  // would fail.
  for (const char* word : {"WALK", "FLY", "EXAMINE", "NONE"}) EXPECT_FALSE(shown.contains(word)) << shown.join(',').toStdString();
  // The label names its key instead of showing the ampersand.
  bool labelled = false;
  // Finds the label through its buddy and not by its text, so a wrong text is reported as such. In
  // Qt the ampersand marks the shortcut key, which moves the focus only when the label has a
  // buddy.
  for (QLabel* label : w->findChildren<QLabel*>())
    if (label->buddy() == navigation) labelled = label->text() == "&Navigation:";
  EXPECT_TRUE(labelled) << "the Navigation label is the list's buddy";
  headlight->setChecked(true);
  // The entry is looked up by the word stored as its data, so the test doesn't depend on the order
  // of the list, which differs from scene to scene.
  navigation->setCurrentIndex(navigation->findData("FLY"));
  EXPECT_EQ(navigation->currentText(), "Fly");
  EXPECT_EQ(page->IsPageDirty(), hr::S_OK);
  EXPECT_GE(site->dirtyReports, 2);
  bool on = true;
  control->GetHeadlight(&on);
  // Until Apply the edits live only in the page's widgets. Apply writes them to the control and
  // clears the dirty state, both checked below.
  EXPECT_FALSE(on) << "nothing changes before Apply";
  ASSERT_EQ(page->Apply(), hr::S_OK);
  control->GetHeadlight(&on);
  EXPECT_TRUE(on);
  std::string type;
  control->GetNavigationType(&type);
  EXPECT_EQ(type, "FLY");
  EXPECT_EQ(page->IsPageDirty(), hr::S_FALSE);

  auto renderer = MakePage(ClassId::RendererPage);
  ASSERT_TRUE(renderer);
  ASSERT_EQ(renderer->SetObjects(1, objects), hr::S_OK);
  ASSERT_EQ(renderer->Activate(&sheet), hr::S_OK);
  // The variable now points to the second page's window; the widgets found earlier belong to the
  // first page.
  renderer->GetWindow(&w);
  auto* pacing = w->findChild<QSpinBox*>("pacing");
  ASSERT_TRUE(pacing);
  EXPECT_EQ(pacing->value(), 16);
  pacing->setValue(0);
  ASSERT_EQ(renderer->Apply(), hr::S_OK);
  short ms = -1;
  control->GetFramePacing(&ms);
  EXPECT_EQ(ms, 0);
  renderer->Deactivate();
  EXPECT_EQ(renderer->GetWindow(&w), hr::S_FALSE);
}

// Presses and releases sent to the control's window, as the user makes them.
void SendClick(QWidget* window, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, window->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(window, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, window->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(window, &release);
}

TEST_F(ControlTest, ClicksInTheWindowReachTheScenesSensors) {
  QWidget parent;
  QWidget* window = nullptr;
  ASSERT_EQ(control->CreateControlWindow(&parent, &window), hr::S_OK);
  window->resize(64, 48);
  ASSERT_TRUE(Load("touch.wrl"));
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  Pixel p;
  ASSERT_TRUE(Center(&p));
  ASSERT_TRUE(Near(p, 255, 0, 0)) << "red before any click";

  // Beside the box nothing is touched: the box stays red.
  SendClick(window, {2, 2});
  // Touching the box would start a change over time, so the test waits before it looks. An
  // immediate check would see red even if the click had touched it.
  Pump(300);
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  ASSERT_TRUE(Center(&p));
  EXPECT_TRUE(Near(p, 255, 0, 0)) << "a click beside the box touched it";

  // On the box the sensor's touch starts the colour change; frames come by themselves.
  SendClick(window, {32, 24});
  // No Refresh is called here: the control must keep rendering by itself until the box is green.
  // The condition writes into p at each try, so the failure text shows the last colour seen.
  EXPECT_TRUE(PumpUntil(nullptr, [&] { return Center(&p) && Near(p, 0, 255, 0); }, 2000))
      << "the box did not turn green: r=" << p.r << " g=" << p.g << " b=" << p.b;
  EXPECT_EQ(events->events.back(), "click");
}

TEST_F(ControlTest, AnAnchorOpensTheWorldItNamesAndNothingElse) {
  QWidget parent;
  QWidget* window = nullptr;
  ASSERT_EQ(control->CreateControlWindow(&parent, &window), hr::S_OK);
  window->resize(64, 48);
  ASSERT_TRUE(Load("anchor.wrl"));
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  Pixel p;
  ASSERT_TRUE(PixelAt(control.get(), 32, 4, &p));
  // A precondition, not the point of the test: if the blue anchor weren't under this pixel, the
  // click below would hit nothing and the scene would stay for the wrong reason.
  ASSERT_TRUE(Near(p, 0, 0, 255)) << "the page's anchor is not where the test clicks";

  // An anchor to a page that is no world leaves the scene where it is.
  SendClick(window, {32, 4});
  Pump(200);
  std::string url;
  control->GetSceneUrl(&url);
  EXPECT_EQ(url, Data("anchor.wrl"));

  // Taken after the first click, so only events of the second one count. The search is for
  // "changed(true)" exactly, since "click" and "unloaded" are logged in between and a failed load
  // must not end the wait.
  std::size_t before = events->events.size();
  SendClick(window, {32, 24});
  ASSERT_TRUE(PumpUntil(loader.get(), [&] {
    for (std::size_t i = before; i < events->events.size(); ++i)
      if (events->events[i] == "changed(true)") return true;
    return false;
  }));
  control->GetSceneUrl(&url);
  EXPECT_EQ(url, Data("static.wrl")) << "resolved against the anchor's file";
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  ASSERT_TRUE(Center(&p));
  EXPECT_TRUE(Near(p, 255, 255, 255, 40)) << "the still scene's white box is shown";
}

TEST_F(ControlTest, FitBringsGeometryOutsideTheViewIntoIt) {
  ASSERT_TRUE(Load("aside.wrl"));
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  // Looks at every second pixel in both directions, 32 by 24 = 768 samples. More than 20 white
  // samples stand for roughly 80 pixels or more of the frame, enough to rule out a box that only
  // touches the view.
  auto whitePixels = [&] {
    int n = 0;
    for (int y = 0; y < 48; y += 2)
      for (int x = 0; x < 64; x += 2) {
        Pixel p;
        if (PixelAt(control.get(), x, y, &p) && Near(p, 255, 255, 255, 40)) ++n;
      }
    return n;
  };
  ASSERT_EQ(whitePixels(), 0) << "the box should start out of view";
  ASSERT_EQ(control->CameraCommand("fit"), hr::S_OK);
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  Pixel p;
  ASSERT_TRUE(Center(&p));
  EXPECT_TRUE(Near(p, 255, 255, 255, 40)) << "fitted, the box is in the middle";
  EXPECT_GT(whitePixels(), 20);
  // Back at the viewpoint the box is out of view again.
  ASSERT_EQ(control->CameraCommand("restore"), hr::S_OK);
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  EXPECT_EQ(whitePixels(), 0);
}

// A move with no button down, so the control sees a hover and not a drag that would steer the
// camera.
void SendMove(QWidget* window, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &move);
}

// Gives an empty string for a null object, a failed call or an object without a node, so the
// caller's comparison with a type name simply fails.
std::string TypeOf(ICurrentObject* object) {
  ComPtr<INode> node;
  std::string type;
  if (object && hr::Succeeded(object->GetNode(node.put())) && node) node->GetTypeName(&type);
  return type;
}

TEST_F(ControlTest, CurrentObjectUnderThePointerAndItsActivation) {
#ifndef PAVONIX_TEST_HAVE_SCRIPT
  GTEST_SKIP() << "the library is built without the ECMAScript engine";
#endif
  control->SetQuietErrors(true);
  QWidget parent;
  QWidget* window = nullptr;
  ASSERT_EQ(control->CreateControlWindow(&parent, &window), hr::S_OK);
  window->resize(64, 48);
  // A scene from a stream (as the welcome scene comes): no SceneUrl, no event.
  auto world = Service<IWorld>(control.get(), iid::World);
  void* p = nullptr;
  ASSERT_EQ(PavonixCreateObject(ClassId::MemoryStream, &p), hr::S_OK);
  auto stream = ComPtr<IStream>::Attach(static_cast<IStream*>(p));
  std::string text = ReadFile(Data("toggle.wrl"));
  stream->Write(text.data(), static_cast<std::uint32_t>(text.size()));
  stream->Seek(0);
  ASSERT_EQ(world->PrepareLoad(), hr::S_OK);
  char title[64];
  std::uint32_t size = sizeof title;
  ASSERT_EQ(world->LoadFromStream(stream.get(), title, &size), hr::S_OK);
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  Pixel px;
  // Waits for the colour instead of reading it once, since the change needs frames to be rendered
  // after the touch. The blue channel is expected to be 0 in both states.
  auto shows = [&](int r, int g) {
    return PumpUntil(nullptr, [&] { return Center(&px) && Near(px, r, g, 0); }, 2000);
  };
  ASSERT_TRUE(shows(255, 0));

  ComPtr<ICurrentObject> object;
  EXPECT_EQ(browser->GetCurrentObject(object.put()), hr::S_FALSE) << "the pointer has not come in";
  EXPECT_FALSE(object);
  SendMove(window, {2, 2});
  EXPECT_EQ(browser->GetCurrentObject(object.put()), hr::S_FALSE) << "beside the box";
  SendMove(window, {32, 24});
  ASSERT_EQ(browser->GetCurrentObject(object.put()), hr::S_OK);
  EXPECT_EQ(TypeOf(object.get()), "TouchSensor");
  ASSERT_EQ(object->Activate(), hr::S_OK);
  EXPECT_TRUE(shows(0, 255)) << "activating touched the sensor once";

  // A host that answers every click by activating the current object (as the program
  // does without a scene of its own) must not touch it a second time.
  events->onClick = [&] {
    ComPtr<ICurrentObject> o;
    if (browser->GetCurrentObject(o.put()) == hr::S_OK) {
      EXPECT_EQ(o->Activate(), hr::S_FALSE);
    }
  };
  SendClick(window, {32, 24});
  EXPECT_TRUE(shows(255, 0)) << "one click, one touch";
  events->onClick = nullptr;
  // The same host clicking beside the box: nothing is current, nothing changes.
  SendClick(window, {2, 2});
  EXPECT_EQ(browser->GetCurrentObject(object.put()), hr::S_FALSE);

  // An Anchor: activating it opens the world it names, as a click would.
  ASSERT_TRUE(Load("anchor.wrl"));
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  SendMove(window, {32, 24});
  ASSERT_EQ(browser->GetCurrentObject(object.put()), hr::S_OK);
  EXPECT_EQ(TypeOf(object.get()), "Anchor");
  std::size_t before = events->events.size();
  ASSERT_EQ(object->Activate(), hr::S_OK);
  ASSERT_TRUE(PumpUntil(loader.get(), [&] {
    for (std::size_t i = before; i < events->events.size(); ++i)
      if (events->events[i] == "changed(true)") return true;
    return false;
  }));
  std::string url;
  control->GetSceneUrl(&url);
  EXPECT_EQ(url, Data("static.wrl"));
  // The object is still held after its anchor's world was replaced by the one it opened. It must
  // then refuse to act and not reach into the old world.
  EXPECT_EQ(object->Activate(), hr::E_UNEXPECTED) << "its world is gone";
}

TEST_F(ControlTest, ScriptsReadTheFrameRateOfHostTimeAndTheCameraSpeed) {
#ifndef PAVONIX_TEST_HAVE_SCRIPT
  GTEST_SKIP() << "the library is built without the ECMAScript engine";
#endif
  control->SetQuietErrors(true);
  QWidget parent;
  QWidget* window = nullptr;
  ASSERT_EQ(control->CreateControlWindow(&parent, &window), hr::S_OK);
  ASSERT_TRUE(Load("rates.wrl"));
  auto console = Service<IConsole>(control.get(), iid::Console);
  ASSERT_TRUE(console);
  // Takes the text from the last "rate " up to the end of its line. Without a line end the count
  // is huge and substr stops at the end of the text. If there is no such line the whole log comes
  // back, so the failure shows what was written instead.
  auto said = [&] {  // the script's last line
    std::string log;
    console->GetText(&log);
    std::size_t at = log.rfind("rate ");
    return at == std::string::npos ? log : log.substr(at, log.find('\n', at) - at);
  };
  // The host's time moves 1/25 s per frame, however long the frames take: 25 per second.
  // (It starts after the world's own time: the load ran on the control's clock.)
  double start = std::floor(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()) + 100;
  // Steps of 0.04 s are 25 frames a second. The test makes 30 + 2 + 2 = 34 refreshes, so 40
  // answers are enough for the time to advance at each of them.
  for (int k = 0; k < 40; ++k) recorder.answers.push_back(start + k * 0.04);
  ASSERT_EQ(browser->SetTimeSource(&recorder), hr::S_OK);
  for (int k = 0; k < 30; ++k) ASSERT_EQ(control->Refresh(), hr::S_OK);
  EXPECT_EQ(said(), "rate 25.00 speed 0.00");

  // Flying forward at the NavigationInfo's speed of 2 m/s.
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  // The key stays down until the release is sent, so the camera keeps flying through both frames.
  // At 2 m/s and 0.04 s a frame it moves 0.08 m each time; a speed taken from the real clock would
  // vary with the machine.
  QCoreApplication::sendEvent(window, &up);
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  EXPECT_EQ(said(), "rate 25.00 speed 2.00");
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &release);
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  EXPECT_EQ(said(), "rate 25.00 speed 0.00");
  browser->SetTimeSource(nullptr);
}

// Returns an empty string on any failure, unlike Description above, so it suits only checks for a
// text that isn't empty. Attach takes over the reference that QueryInterface returned and releases
// it at the end of the statement.
std::string DescriptionOf(INode* viewpoint) {
  ComPtr<IFieldCollection> fields;
  ComPtr<IField> field;
  std::string text;
  void* p = nullptr;
  if (viewpoint && hr::Succeeded(viewpoint->GetFields(fields.put())) &&
      hr::Succeeded(fields->Item("description", field.put())) &&
      hr::Succeeded(field->QueryInterface(iid::StringField, &p)) && p)
    ComPtr<IStringField>::Attach(static_cast<IStringField*>(p))->GetValue(&text);
  return text;
}

TEST_F(ControlTest, AScriptsReplaceWorldChangesWhatRendersAndWhatTheHostSees) {
#ifndef PAVONIX_TEST_HAVE_SCRIPT
  GTEST_SKIP() << "the library is built without the ECMAScript engine";
#endif
  control->SetQuietErrors(true);
  ASSERT_TRUE(Load("replace.wrl"));
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  Pixel px;
  ASSERT_TRUE(Center(&px));
  ASSERT_TRUE(Near(px, 255, 0, 0));
  ComPtr<INodeList> list;
  ASSERT_EQ(browser->GetViewpoints(list.put()), hr::S_OK);
  int count = 0;
  list->GetCount(&count);
  ASSERT_EQ(count, 2);
  ComPtr<INode> first, go;
  list->Item(1, first.put());
  list->Item(2, go.put());
  // The host's own Background (as the program makes one for antialiased frames).
  auto world = Service<IWorld>(control.get(), iid::World);
  auto view = Service<IRenderView>(control.get(), iid::RenderView);
  ComPtr<INode> own;
  ComPtr<IField> sky;
  // Made while the first world is shown, so that its survival can be tested after the script has
  // replaced that world.
  ASSERT_EQ(scene->CreateNode("Background", 1, own.put()), hr::S_OK);
  ASSERT_EQ(own->GetField("skyColor", sky.put()), hr::S_OK);
  sky->SetColor(0, 0, 0, 1);
  ASSERT_EQ(own->Commit(), hr::S_OK);
  // Counted just before the bind that sets the script off, so that "unloaded" or "changed" caused
  // by the replacement would show as a larger number at the end.
  std::size_t eventsBefore = events->events.size();

  ASSERT_EQ(browser->BindViewpoint(go.get()), hr::S_OK);  // the script asks for the new world
  ASSERT_EQ(control->Refresh(), hr::S_OK);
  ASSERT_TRUE(Center(&px));
  EXPECT_TRUE(Near(px, 0, 255, 0)) << "the new content is drawn";

  // The list is fetched again because the replacement brings its own viewpoints: one now, where
  // there were two.
  ASSERT_EQ(browser->GetViewpoints(list.put()), hr::S_OK);
  list->GetCount(&count);
  ASSERT_EQ(count, 1);
  ComPtr<INode> next, bound;
  list->Item(1, next.put());
  EXPECT_EQ(DescriptionOf(next.get()), "Next");
  ASSERT_EQ(browser->GetBoundViewpoint(bound.put()), hr::S_OK);
  EXPECT_EQ(bound.get(), next.get());
  std::string type;
  control->GetNavigationType(&type);
  EXPECT_EQ(type, "EXAMINE");
  EXPECT_EQ(control->CameraCommand("fit"), hr::S_OK);

  // The old viewpoints left with their world; the host's own node stays usable.
  ComPtr<IField> field;
  // The two kinds of node part ways here. Viewpoints of the replaced content are dead, while the
  // node created by the host keeps working. Loading another address is stricter: there the host's
  // own nodes are refused as well.
  EXPECT_EQ(first->GetField("description", field.put()), hr::E_UNEXPECTED);
  EXPECT_EQ(browser->BindViewpoint(first.get()), hr::E_INVALIDARG);
  ASSERT_EQ(sky->SetColor(0, 0, 0, 1), hr::S_OK);
  EXPECT_EQ(own->Commit(), hr::S_OK);
  ASSERT_EQ(world->RenderPass(view.get(), own.get(), nullptr), hr::S_OK);
  ASSERT_TRUE(PixelAt(control.get(), 1, 1, &px));
  EXPECT_TRUE(Near(px, 0, 0, 255));

  std::string url;
  control->GetSceneUrl(&url);
  EXPECT_EQ(url, Data("replace.wrl")) << "the world's address stays";
  EXPECT_EQ(events->events.size(), eventsBefore) << "no scene event: the host's scene goes on";
}

// Does without the fixture because the fixture's members hold references to the control until
// after the test body, and this test must release the last one itself. For the same reason it
// calls App on its own.
TEST(ControlLife, TheLastReleaseDestroysTheControlWhateverNodesItHandedOut) {
  App();
  for (bool keepNode : {false, true}) {
    SCOPED_TRACE(keepNode ? "a node outlives the host's control reference" : "everything released");
    void* p = nullptr;
    ASSERT_EQ(PavonixCreateObject(ClassId::Control, &p), hr::S_OK);
    auto control = ComPtr<IControl>::Attach(static_cast<IControl*>(p));
    QWidget parent;
    QWidget* w = nullptr;
    ASSERT_EQ(control->CreateControlWindow(&parent, &w), hr::S_OK);
    // Turns null when the widget is deleted, which makes the end of the control visible from
    // outside. The parent widget is still alive at the checks below, so the window can't have gone
    // merely because its parent did.
    QPointer<QWidget> window(w);  // the control's window goes with the control
    auto world = Service<IWorld>(control.get(), iid::World);
    auto scene = Service<ISceneService>(control.get(), iid::SceneService);
    ASSERT_EQ(PavonixCreateObject(ClassId::MemoryStream, &p), hr::S_OK);
    auto stream = ComPtr<IStream>::Attach(static_cast<IStream*>(p));
    std::string text = ReadFile(Data("viewpoints.wrl"));
    stream->Write(text.data(), static_cast<std::uint32_t>(text.size()));
    stream->Seek(0);
    char title[64];
    std::uint32_t size = sizeof title;
    ASSERT_EQ(world->LoadFromStream(stream.get(), title, &size), hr::S_OK);
    ASSERT_EQ(control->Refresh(), hr::S_OK);
    ComPtr<IBrowser> browser;
    control->GetBrowser(browser.put());
    ComPtr<INodeList> list;
    ComPtr<INode> item, bound, light;
    ASSERT_EQ(browser->GetViewpoints(list.put()), hr::S_OK);
    ASSERT_EQ(list->Item(1, item.put()), hr::S_OK);
    browser->GetBoundViewpoint(bound.put());
    ASSERT_EQ(scene->CreateNode("DirectionalLight", 1, light.put()), hr::S_OK);
    // Lets go of the services, the browser and the nodes one by one. In the first round nothing is
    // left but the control's own reference; in the second, the viewpoint is kept as well.
    world.reset();
    scene.reset();
    browser.reset();
    list.reset();
    bound.reset();
    light.reset();
    if (!keepNode) item.reset();
    control.reset();
    if (keepNode) {
      // A node handed out keeps its control alive, so it still answers after the host has dropped
      // the control. The field collection is released before the node, since one reference left
      // anywhere could hold the control past the last check.
      EXPECT_FALSE(window.isNull()) << "the node still holds its control";
      ComPtr<IFieldCollection> fields;
      EXPECT_EQ(item->GetFields(fields.put()), hr::S_OK);
      fields.reset();
      item.reset();
    }
    EXPECT_TRUE(window.isNull()) << "the control was not destroyed";
  }
}

}  // namespace
}  // namespace pavonix::testing
