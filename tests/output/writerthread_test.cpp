// Writers taking their frames on a writer thread: the frames reach WriteFrame in
// order on another thread while Begin and End stay on the caller's; a failed frame
// ends the movie at that frame, with its message shown once on the caller's
// thread; the queue stays short; no threads offered is the old, serial writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "output/movieformat.h"
#include "output/writerthread.h"
#include "testsupport.h"

namespace {

using testsupport::RecordingUI;

// Notes what it is given and where; frame n carries n in its first four bytes.
class LogWriter : public MovieWriter {
public:
  LogWriter() : MovieWriter(WriterParams{}, nullptr) {}
  bool WriteFrame(const void* bits, std::uint32_t size) override {
    std::uint32_t n = 0;
    std::memcpy(&n, bits, sizeof n);
    {
      std::lock_guard<std::mutex> lock(mutex);
      frames.push_back(n);
      writeThreads.push_back(std::this_thread::get_id());
    }
    if (n == failAt) {
      ReportMovieError("frame " + std::to_string(n) + " did not fit");
      return false;
    }
    if (size < frameFormat_.ImageSize()) return false;
    ++frameCounter_;
    return true;
  }
  bool ChooseOutputFile(std::string&, MovieInfo*, bool*) override { return true; }
  bool Begin(const FrameFormat&, const std::string&, MovieInfo*) override {
    beginThread = std::this_thread::get_id();
    frameCounter_ = 0;
    return true;
  }
  void End() override {
    endThread = std::this_thread::get_id();
    framesAtEnd = frames.size();
  }

  std::uint32_t failAt = ~0u;
  std::mutex mutex;
  std::vector<std::uint32_t> frames;
  std::vector<std::thread::id> writeThreads;
  std::thread::id beginThread, endThread;
  std::size_t framesAtEnd = 0;
};

// Where each message was shown.
class ThreadRecordingUI : public RecordingUI {
public:
  Answer MessageBox(const std::string& text, Icon icon, Buttons buttons) override {
    threads.push_back(std::this_thread::get_id());
    return RecordingUI::MessageBox(text, icon, buttons);
  }
  std::vector<std::thread::id> threads;
};

const FrameFormat kFormat(64, 32, 24);

bool Put(MovieWriter& writer, std::vector<std::uint8_t>& buffer, std::uint32_t n) {
  std::memcpy(buffer.data(), &n, sizeof n);
  const bool ok = writer.PutFrame(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  // The caller's buffer is its own again at once: the next frame overwrites it.
  std::memset(buffer.data(), 0xEE, buffer.size());
  return ok;
}

TEST(WriterThread, FramesReachTheWriterInOrderOnTheWriterThreadOnlyWhenThreadsAreOffered) {
  struct Case {
    unsigned threads;
    bool onWriterThread;
  };
  for (const Case c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{16, true}}) {
    SCOPED_TRACE(c.threads);
    ThreadRecordingUI ui;
    LogWriter writer;
    writer.SetWorkerThreads(c.threads);
    ASSERT_TRUE(writer.Open(kFormat, "unused", nullptr));
    std::vector<std::uint8_t> buffer(kFormat.ImageSize());
    for (std::uint32_t n = 0; n < 40; ++n) ASSERT_TRUE(Put(writer, buffer, n));
    writer.Close();
    const auto caller = std::this_thread::get_id();
    EXPECT_EQ(writer.beginThread, caller);
    EXPECT_EQ(writer.endThread, caller);
    // Every frame was written before End, in order, each as it was handed over.
    EXPECT_EQ(writer.framesAtEnd, 40u);
    ASSERT_EQ(writer.frames.size(), 40u);
    for (std::uint32_t n = 0; n < 40; ++n) EXPECT_EQ(writer.frames[n], n);
    for (const std::thread::id& t : writer.writeThreads) EXPECT_EQ(t != caller, c.onWriterThread);
    EXPECT_EQ(writer.GetFrameCount(), 40u);
    EXPECT_FALSE(writer.CloseFailed());
    EXPECT_TRUE(ui.messages.empty());
  }
}

TEST(WriterThread, AFailedFrameEndsTheMovieThereAndIsShownOnceOnTheCallersThread) {
  ThreadRecordingUI ui;
  LogWriter writer;
  writer.failAt = 5;
  writer.SetWorkerThreads(8);
  ASSERT_TRUE(writer.Open(kFormat, "unused", nullptr));
  std::vector<std::uint8_t> buffer(kFormat.ImageSize());
  std::uint32_t refused = 0;
  while (refused < 50 && Put(writer, buffer, refused)) ++refused;
  // The caller hears of it within the frames the queue holds.
  EXPECT_GT(refused, 5u);
  EXPECT_LE(refused, 5u + WriterThread::kMaxSlots + 1);
  // Nothing after it reaches the writer, and nothing more is taken.
  for (std::uint32_t n = refused + 1; n < refused + 4; ++n) EXPECT_FALSE(Put(writer, buffer, n));
  writer.Close();
  EXPECT_EQ(writer.frames, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(writer.GetFrameCount(), 5u);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_NE(ui.messages[0].find("frame 5 did not fit"), std::string::npos) << ui.messages[0];
  EXPECT_EQ(ui.threads[0], std::this_thread::get_id());
  EXPECT_TRUE(writer.CloseFailed());
}

TEST(WriterThread, AFailureOfTheLastQueuedFramesFailsTheClose) {
  ThreadRecordingUI ui;
  LogWriter writer;
  writer.failAt = 2;
  writer.SetWorkerThreads(4);
  ASSERT_TRUE(writer.Open(kFormat, "unused", nullptr));
  std::vector<std::uint8_t> buffer(kFormat.ImageSize());
  for (std::uint32_t n = 0; n < 3; ++n) ASSERT_TRUE(Put(writer, buffer, n));
  writer.Close();
  EXPECT_TRUE(writer.CloseFailed());
  EXPECT_EQ(writer.GetFrameCount(), 2u);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.threads[0], std::this_thread::get_id());
  // The next movie of the same writer starts over.
  writer.failAt = ~0u;
  ASSERT_TRUE(writer.Open(kFormat, "unused", nullptr));
  EXPECT_FALSE(writer.CloseFailed());
  ASSERT_TRUE(Put(writer, buffer, 0));
  writer.Close();
  EXPECT_FALSE(writer.CloseFailed());
  EXPECT_EQ(writer.GetFrameCount(), 1u);
}

TEST(WriterThread, SlotsAreBoundedInFramesAndBytes) {
  struct Case {
    std::size_t bytes;
    std::size_t count;
  };
  for (const Case c : {Case{0, 4}, Case{640 * 480 * 3, 4}, Case{1920 * 1080 * 4, 4}, Case{20u << 20, 3},
                       Case{3840 * 2160 * 4, 2}, Case{7680 * 4320 * 4, 2}}) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(WriterThread::SlotsFor(c.bytes), c.count);
  }
}

TEST(WriterThread, TheCallerWaitsWhileEverySlotIsTaken) {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::vector<std::uint32_t> written;
  WriterThread thread(
      [&](const void* bits, std::uint32_t) {
        std::uint32_t n = 0;
        std::memcpy(&n, bits, sizeof n);
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return open; });
        written.push_back(n);
        return true;
      },
      8u << 20);
  std::atomic<std::uint32_t> taken{0};
  std::thread caller([&] {
    for (std::uint32_t n = 0; n < 10; ++n) {
      thread.Put(&n, sizeof n);
      ++taken;
    }
  });
  // The first frame is held in the writer; the others fill the remaining slots.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (taken < thread.Slots() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(taken.load(), thread.Slots());
  EXPECT_EQ(thread.Queued(), thread.Slots());
  {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
  }
  changed.notify_all();
  caller.join();
  thread.Finish();
  EXPECT_EQ(written, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(thread.Failed());
}

}  // namespace
