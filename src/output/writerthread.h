// The writer thread of a recording: a writer's WriteFrame runs on it while the
// caller goes on drawing the next frame.
//
// The caller's frame is copied into one of a few slots (the caller's buffer is its
// own again when Put returns); the thread hands the slots to the writer in the
// order they came, one at a time, so a writer sees exactly the calls it would see
// on the caller's thread, only later. The queue is short and bounded in bytes as
// well as in frames: a 1920 x 1080 frame at 32 bits is 8 MB, and frames queued
// ahead of a slow encoder are memory and latency, not speed.
//
// Once a frame fails, the frames queued after it are dropped unwritten: the output
// ends with the frame before the one that failed, as it does when each frame is
// written at once, and every later Put is refused. The reports the writer makes on
// the thread (ReportMovieError & co.) are held, never shown there; the caller takes
// them (TakeReports) and shows them on its own thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class WriterThread {
public:
  // Called on the thread with each frame, in order; false: the frame failed.
  using WriteFunction = std::function<bool(const void* bits, std::uint32_t size)>;

  // The most frames queued at once, and the bytes they may take together: at least
  // kMinSlots frames whatever their size, so that one can be filled while another
  // is written.
  static constexpr std::size_t kMaxSlots = 4;
  static constexpr std::size_t kMinSlots = 2;
  static constexpr std::size_t kMaxQueueBytes = std::size_t{64} << 20;
  static std::size_t SlotsFor(std::size_t frameBytes);

  // Starts the thread for frames of about `frameBytes` bytes.
  WriterThread(WriteFunction write, std::size_t frameBytes);
  // Drops what is still queued (without writing it) and stops the thread; Finish
  // first keeps it.
  ~WriterThread();
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;

  // Queues a copy of the frame, waiting while every slot is taken. False, with
  // nothing queued, once a frame has failed.
  bool Put(const void* bits, std::uint32_t size);
  // Waits until every queued frame is written (or dropped after a failure) and
  // stops the thread.
  void Finish();
  // A frame failed; the ones after it were dropped.
  bool Failed() const;
  // Frames handed in and not yet written.
  std::size_t Queued() const;
  std::size_t Slots() const { return slots_.size(); }
  // The reports the writer made on the thread since the last call, oldest first.
  std::vector<std::string> TakeReports();

private:
  void Run();

  WriteFunction write_;
  mutable std::mutex mutex_;
  std::condition_variable filled_, freed_;
  std::vector<std::vector<std::uint8_t>> slots_;
  std::vector<std::uint32_t> sizes_;
  std::deque<std::size_t> queue_;  // slots filled, oldest first
  std::vector<std::size_t> free_;  // slots to fill
  bool writing_ = false;           // the thread is inside WriteFunction
  bool failed_ = false;
  bool stopping_ = false;
  std::vector<std::string> reports_;
  std::thread thread_;
};
