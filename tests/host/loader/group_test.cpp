// Download groups: the group stack, which group a request joins, progress per mode
// and the end reported once.
#include <optional>

#include "loadertest.h"

using namespace loadertest;

namespace {

using Progress = RecordingGroupSink::Progress;

// Checks the loader's download groups through what a recording sink is told. Creating a group also
// puts it on top of the stack. A group reports its end once it is off the stack and the last of
// its requests has been released, so the order of the pops and reset calls in these tests decides
// what the sink sees.
class GroupTest : public LoaderTest {
 protected:
  // The caller owns the reference handed out; Attach takes it over without adding one, so the
  // object count can return to its start when the test ends.
  ComPtr<pavonix::IDownloadGroup> NewGroup(RecordingGroupSink* sink, std::uint32_t cookie, int mode) {
    pavonix::IDownloadGroup* g = nullptr;
    EXPECT_EQ(f->loader->CreateGroup(nullptr, sink, cookie, mode, &g), hr::S_OK);
    return ComPtr<pavonix::IDownloadGroup>::Attach(g);
  }
  ComPtr<pavonix::IDownloadGroup> Top() {
    pavonix::IDownloadGroup* g = nullptr;
    f->loader->GetTopGroup(&g);
    return ComPtr<pavonix::IDownloadGroup>::Attach(g);
  }
};

ComPtr<RecordingGroupSink> NewGroupSink() { return ComPtr<RecordingGroupSink>::Attach(new RecordingGroupSink); }

TEST_F(GroupTest, GroupStack) {
  auto gs = NewGroupSink();
  pavonix::IDownloadGroup* out = nullptr;
  EXPECT_EQ(f->loader->GetTopGroup(&out), hr::E_UNEXPECTED);
  EXPECT_EQ(f->loader->GetTopGroup(nullptr), hr::E_POINTER);
  EXPECT_EQ(f->loader->PopGroup(), hr::E_UNEXPECTED);
  EXPECT_EQ(f->loader->CreateGroup(nullptr, nullptr, 1, 1, &out), hr::E_POINTER);
  EXPECT_EQ(f->loader->CreateGroup(nullptr, gs.get(), 1, 1, nullptr), hr::E_POINTER);
  EXPECT_EQ(f->loader->PushGroup(nullptr), hr::E_POINTER);
  EXPECT_EQ(f->loader->RemoveGroup(nullptr), hr::E_INVALIDARG);

  auto a = NewGroup(gs.get(), 1, 0);
  auto b = NewGroup(gs.get(), 2, 0);
  EXPECT_EQ(Top().get(), b.get());
  // Searching from the top: the lower one goes, the top stays.
  EXPECT_EQ(f->loader->RemoveGroup(a.get()), hr::S_OK);
  EXPECT_EQ(Top().get(), b.get());
  // E_FAIL means the stack holds groups but not this one; on an empty stack the call gives
  // E_UNEXPECTED, as further below.
  EXPECT_EQ(f->loader->RemoveGroup(a.get()), hr::E_FAIL);
  EXPECT_EQ(gs->done, std::vector<std::uint32_t>{1});  // closed with nothing pending

  EXPECT_EQ(f->loader->PushGroup(a.get()), hr::S_OK);  // a closed group may come back
  EXPECT_EQ(Top().get(), a.get());
  EXPECT_EQ(f->loader->PopGroup(), hr::S_OK);
  EXPECT_EQ(Top().get(), b.get());
  EXPECT_EQ(f->loader->PopGroup(), hr::S_OK);
  EXPECT_EQ(gs->done, (std::vector<std::uint32_t>{1, 2}));  // each group's end once
  EXPECT_EQ(f->loader->RemoveGroup(b.get()), hr::E_UNEXPECTED);
  // a and b are still held here, so it is a group's end, not its destruction, that frees the sink.
  EXPECT_EQ(gs->Refs(), 1u);  // groups let their sink go once done
}

TEST_F(GroupTest, RequestsJoinTheGroupOnTopWhenCreated) {
  auto gs = NewGroupSink();
  auto sink = NewSink();
  auto loose = f->Request("", {"data:;base64,SGk="}, sink.get());  // no group yet
  auto outer = NewGroup(gs.get(), 10, 2);
  auto r1 = f->Request("", {"data:;base64,SGk="}, sink.get());
  auto inner = NewGroup(gs.get(), 20, 2);
  auto r2 = f->Request("", {"data:;base64,SGk="}, sink.get());
  auto r3 = f->Request("", {"data:;base64,SGk="}, sink.get());
  ASSERT_TRUE(RunUntilIdle(f->loader.get()));
  f->loader->PopGroup();
  f->loader->PopGroup();
  EXPECT_TRUE(gs->done.empty());  // their requests are still held
  loose.reset();
  EXPECT_TRUE(gs->progress.empty());
  r2.reset();
  r3.reset();
  // Both downloads finished earlier; in mode 2 it is the release of a request that is reported,
  // hence one entry each for r2 and r3.
  EXPECT_EQ(gs->cookies, (std::vector<std::uint32_t>{20, 20}));
  EXPECT_EQ(gs->done, std::vector<std::uint32_t>{20});
  r1.reset();
  EXPECT_EQ(gs->cookies.back(), 10u);
  // One request is done and none pending; the content of a data: URL adds nothing to the byte
  // counts.
  EXPECT_EQ(gs->progress.back(), (Progress{0, 0, 1, 0}));
  EXPECT_EQ(gs->done, (std::vector<std::uint32_t>{20, 10}));
}

TEST_F(GroupTest, ProgressPerMode) {
  HttpServer server;
  server.Add("/a", {200, "text/plain", std::string(1000, 'a')});
  server.Add("/b", {200, "text/plain", std::string(3000, 'b')});
  for (int mode : {1, 2, 0}) {
    SCOPED_TRACE(mode);
    auto gs = NewGroupSink();
    auto group = NewGroup(gs.get(), 5, mode);
    auto sink = NewSink();
    auto a = f->Request(server.Base(), {"a"}, sink.get());
    auto b = f->Request(server.Base(), {"b"}, sink.get());
    // Both requests already belong to the group, so they still count towards it when it leaves the
    // stack before the downloads run.
    f->loader->PopGroup();
    ASSERT_TRUE(RunUntilIdle(f->loader.get()));
    EXPECT_EQ(sink->completions, 2);
    EXPECT_TRUE(gs->done.empty());
    a.reset();
    b.reset();
    EXPECT_EQ(gs->done, std::vector<std::uint32_t>{5});
    for (std::uint32_t c : gs->cookies) EXPECT_EQ(c, 5u);
    if (mode == 1) {
      // Sizes as they become known, bytes as they arrive, then the completions.
      ASSERT_GE(gs->progress.size(), 4u);
      // 1000 bytes from a and 3000 from b make 4000, with both requests done and none pending.
      EXPECT_EQ(gs->progress.back(), (Progress{4000, 4000, 2, 0}));
      std::uint32_t lastReceived = 0;
      for (const Progress& p : gs->progress) {
        EXPECT_GE(p.received, lastReceived);
        EXPECT_LE(p.received, p.expected);
        lastReceived = p.received;
      }
      EXPECT_EQ(gs->progress.front().received, 0u);
    } else if (mode == 2) {
      // One report per released request: after a it is one done and one pending, after b two and
      // none.
      ASSERT_EQ(gs->progress.size(), 2u);
      EXPECT_EQ(gs->progress[0].completed, 1u);
      EXPECT_EQ(gs->progress[0].pending, 1u);
      EXPECT_EQ(gs->progress[1], (Progress{4000, 4000, 2, 0}));
    } else {
      // Mode 0 sends no progress, though the group's end was still reported above.
      EXPECT_TRUE(gs->progress.empty());
    }
  }
}

}  // namespace
