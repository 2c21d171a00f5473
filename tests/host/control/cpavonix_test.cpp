/*
 * Drives the control as a host without a desktop would: it creates it headless, gives it a
 * resource loader, loads scenes by address or from bytes, and reads the rendered pixels back.
 * Loading by address finishes only while PumpUntil delivers resources and runs events; loading
 * from bytes is done when the call returns. HostClock serves as time source and frame sink at
 * once, so one record shows in which order the control asks for the time and reports a frame. The
 * last tests cover what the host's site answers and how creation fails.
 */
#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>

#include "host/control/pavonix.h"
#include "pavonix/vrml/loader.h"
#include "registry_env.h"
#include "resources.h"
#include "host/control/controlregistration.h"

using namespace pavonix;

namespace {

// A host with no desktop: a core application only, no widgets.
QCoreApplication& App() {
  // QCoreApplication keeps references to argc and argv, so they must live as long as it does. The
  // application is made on the first call and stays for the whole process, since there may be only
  // one.
  static int argc = 1;
  static char name[] = "control_cpavonix_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// The host's time source and frame sink, recording the order of the calls.
struct HostClock final : ComObject<IFrameSink, ITimeSource> {
  std::vector<std::string> calls;
  std::vector<double> proposals;
  double answer = 100;
  std::function<void()> onFrame;
  // The value works both ways: it comes in as the control's proposal, which is recorded, and goes
  // out as the time to render.
  HResult GetTime(double* t) override {
    proposals.push_back(*t);
    *t = answer;
    calls.push_back("time");
    return hr::S_OK;
  }
  HResult OnViewChange() override { return hr::E_NOTIMPL; }
  HResult OnClose() override { return hr::E_NOTIMPL; }
  HResult OnFrameRendered() override {
    calls.push_back("frame");
    if (onFrame) onFrame();
    return hr::S_OK;
  }

 private:
  void LastReleased() override {}  // lives on the test's stack
};

// Each round delivers one resource and then handles events for up to 5 ms; after 5 seconds it
// gives up. A condition that already holds returns at once, and a null loader just runs events.
bool PumpUntil(IResourceLoader* loader, const std::function<bool()>& pred) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > 5000) return false;
    if (loader) loader->DeliverOne();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

int GreenAtCenter(CPavonix& control) {
  auto target = control.Service<IRenderTarget>(iid::RenderTarget);
  const std::uint8_t* bits = nullptr;
  int stride = 0, w = 0, h = 0, bpp = 0;
  if (!target || hr::Failed(target->GetFrame(&bits, &stride, &w, &h, &bpp)) || bpp != 32) return -1;
  // Pixels are 4 bytes with green at offset 1. In a 64x64 frame this is row 32 at byte 32 * 4 + 1
  // = 129. Failure gives -1, which no colour value can be.
  return bits[static_cast<std::ptrdiff_t>(h / 2) * stride + (w / 2) * 4 + 1];
}

class CPavonixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    // Registration comes before creation, because CreateHeadless fails for an unregistered
    // control.
    ASSERT_TRUE(UseBuildTreeControl(REELWRIGHT_BIN_DIR));
    std::string error;
    ASSERT_TRUE(control.CreateHeadless(&error)) << error;
    loader = ComPtr<IResourceLoader>::Attach(CreateLocalResourceLoader());
    auto scene = control.Service<ISceneService>(iid::SceneService);
    ASSERT_TRUE(scene);
    scene->SetResourceLoader(loader.get());
  }
  // Members are destroyed in reverse order, so the control goes before the registry and the clock
  // it may still point to.
  HostClock clock;
  TempRegistry registry;
  CPavonix control;
  ComPtr<IResourceLoader> loader;
};

TEST_F(CPavonixTest, HostLoadsThroughSceneUrlAndDrivesFramesWithItsTime) {
  std::vector<std::string> events;
  control.onSceneUnloaded = [&] { events.push_back("unloaded"); };
  control.onSceneChanged = [&](bool loaded) {
    events.push_back(loaded ? "changed(true)" : "changed(false)");
    if (!loaded) return;
    // What the document does on a loaded scene: time source, render target, sink.
    ASSERT_EQ(control.GetBrowser()->SetTimeSource(&clock), hr::S_OK);
    ASSERT_TRUE(control.Service<IRenderTarget>(iid::RenderTarget));
    auto source = control.Service<IEventSource>(iid::EventSource);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->Advise(iid::FrameSink, static_cast<IFrameSink*>(&clock)), hr::S_OK);
  };
  std::string scene = std::string(REELWRIGHT_TEST_DATA) + "/pulse.wrl";
  control.SetSceneUrl(scene);
  ASSERT_TRUE(PumpUntil(loader.get(), [&] { return !events.empty(); }));
  ASSERT_EQ(events, (std::vector<std::string>{"changed(true)"}));
  EXPECT_EQ(control.GetSceneUrl(), scene);

  // Frames drawn during loading may already have been recorded, so the lists start empty for the
  // three refreshes.
  clock.calls.clear();
  clock.proposals.clear();
  std::vector<int> green;
  clock.onFrame = [&] { green.push_back(GreenAtCenter(control)); };
  // The cycle is 4 seconds long, so 101 lies a quarter into it and green should be near 255 / 4 =
  // 64. Such values also prove that the control renders the answered time and not its own
  // proposal.
  const double answers[] = {101, 102, 103};  // a quarter, half and three quarters of a cycle
  double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (double a : answers) {
    clock.answer = a;
    control.Refresh();
  }
  EXPECT_EQ(clock.calls, (std::vector<std::string>{"time", "frame", "time", "frame", "time", "frame"}));
  ASSERT_EQ(clock.proposals.size(), 3u);
  for (double p : clock.proposals) EXPECT_NEAR(p, before, 5.0) << "the proposal is seconds since 1970";
  ASSERT_EQ(green.size(), 3u);
  EXPECT_NEAR(green[0], 64, 6);
  EXPECT_NEAR(green[1], 128, 6);
  EXPECT_NEAR(green[2], 191, 6);

  // Binding the second viewpoint turns the camera around: the panel's back face, still lit.
  auto browser = control.GetBrowser();
  ComPtr<INodeList> list;
  ASSERT_EQ(browser->GetViewpoints(list.put()), hr::S_OK);
  ComPtr<INode> back;
  // Item counts from 1, so 2 is the second viewpoint.
  ASSERT_EQ(list->Item(2, back.put()), hr::S_OK);
  ASSERT_EQ(browser->BindViewpoint(back.get()), hr::S_OK);
  ComPtr<INode> bound;
  browser->GetBoundViewpoint(bound.put());
  EXPECT_EQ(bound.get(), back.get());

  // Unregistering as the document does when the scene goes away.
  browser->SetTimeSource(nullptr);
  // HostClock has two interfaces, so the cast picks the same IFrameSink pointer that was given to
  // Advise.
  control.Service<IEventSource>(iid::EventSource)->Unadvise(iid::FrameSink, static_cast<IFrameSink*>(&clock));
  // A blank address takes the scene away. The handler returns early on false, so the clock is not
  // registered again.
  control.SetSceneUrl(" ");
  EXPECT_EQ(events, (std::vector<std::string>{"changed(true)", "unloaded", "changed(false)"}));
}

TEST_F(CPavonixTest, WelcomeSceneArrivesThroughAStream) {
  auto bytes = FindAppResource("VRML", IDR_WELCOME_SCENE);
  ASSERT_FALSE(bytes.empty());
  bool fired = false;
  control.onSceneChanged = [&](bool) { fired = true; };
  std::string title;
  ASSERT_TRUE(control.LoadSceneFromBytes(bytes.data(), bytes.size(), &title));
  EXPECT_EQ(title, "Welcome to Reelwright");
  EXPECT_FALSE(fired) << "a stream load fires no event";
  EXPECT_EQ(control.GetNavigationTypes(), "NONE");
  control.Refresh();
  auto target = control.Service<IRenderTarget>(iid::RenderTarget);
  const std::uint8_t* bits = nullptr;
  int stride = 0, w = 0, h = 0, bpp = 0;
  ASSERT_EQ(target->GetFrame(&bits, &stride, &w, &h, &bpp), hr::S_OK);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  // The sky's top colour reaches the top row (not the black of an empty world).
  const std::uint8_t* top = bits + static_cast<std::ptrdiff_t>(h - 1) * stride;
  EXPECT_GT(top[0] + top[1] + top[2], 30);

  const char junk[] = "this is no scene";
  // The - 1 leaves out the terminating zero of the literal.
  EXPECT_FALSE(control.LoadSceneFromBytes(junk, sizeof junk - 1));
}

TEST_F(CPavonixTest, SiteAnswersOnlyTheHostSettings) {
  auto* site = new CHostSite;
  void* p = nullptr;
  ASSERT_EQ(site->QueryService(iid::HostSettings, iid::HostSettings, &p), hr::S_OK);
  std::string path;
  ASSERT_EQ(static_cast<IHostSettings*>(p)->GetAppKeyPath(&path), hr::S_OK);
  EXPECT_EQ(path, "SOFTWARE\\Marrowline\\Reelwright");
  // A successful QueryService hands out a reference that the caller must release, apart from the
  // site's own one released at the end.
  static_cast<IHostSettings*>(p)->Release();
  EXPECT_EQ(site->QueryService(iid::Browser, iid::Browser, &p), hr::E_NOINTERFACE);
  // The interface is one the site has, but it is asked for under another service, so both
  // identifiers count.
  EXPECT_EQ(site->QueryService(iid::RenderTarget, iid::HostSettings, &p), hr::E_NOINTERFACE);
  site->Release();
}

TEST(CPavonixLoad, FailsWithAReasonWhenTheRegistrationIsMissingOrWrong) {
  App();
  TempRegistry temp;
  CPavonix control;
  std::string error;
  EXPECT_FALSE(control.CreateHeadless(&error));
  EXPECT_NE(error.find("not registered"), std::string::npos) << error;
  // Now a path is registered, but the test puts no library there, so creation fails at loading.
  // The third case loads a library and fails at looking up the factory, whose name must appear in
  // the error.
  ASSERT_TRUE(RegisterControl(temp.folder() + "/libpavonix.so"));
  error.clear();
  EXPECT_FALSE(control.CreateHeadless(&error));
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(RegisterControl(Fixture("libpavonix_v4_0.so")));  // a library without the factory
  error.clear();
  EXPECT_FALSE(control.CreateHeadless(&error));
  EXPECT_NE(error.find("PavonixCreateObject"), std::string::npos) << error;
  EXPECT_FALSE(control.IsCreated());
}

}  // namespace
