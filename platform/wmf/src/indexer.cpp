// The indexer: copies a finished file's packets into a new ASF file beside it,
// which the muxer closes with a seek index, and puts the copy in the file's
// place only once it is whole. It works on a thread of its own and reports to
// the caller's status callback.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <thread>

#include "asfobjects.h"
#include "objects.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace wmf::detail {
namespace {

// One run goes StartIndexing, then Run on the new thread, then Index for the copy. The thread
// holds a reference to the indexer and one to the callback and gives both back at its end. Outside
// the destructor, mutex_ guards running_ and thread_, while cancel_ is atomic because the copy
// loop reads it without the lock.
class Indexer final : public Object<IWMIndexer> {
public:
  ~Indexer() override {
    cancel_ = true;
    // A finished thread stays joinable until joined or detached, and destroying a joinable
    // std::thread ends the process. A thread cannot join itself, hence the detach when Run's own
    // Release was the last one.
    if (thread_.joinable()) {
      // The last reference may be dropped by the callback on the indexing thread itself.
      if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
      else thread_.join();
    }
  }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IWMIndexer) return Give(static_cast<IWMIndexer*>(this), out);
    return E_NOINTERFACE;
  }

  HRESULT StartIndexing(const WCHAR* path, IWMStatusCallback* callback, void* context) override {
    std::lock_guard lock(mutex_);
    if (!path || !*path || !callback) return E_INVALIDARG;
    if (running_) return NS_E_INVALID_REQUEST;
    // running_ is already false here, so the earlier run is at most making its last reports. It
    // must be joined before thread_ is assigned again, since assigning over a joinable thread
    // terminates.
    if (thread_.joinable()) thread_.join();
    const std::string name = ToUtf8(path);
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) return ResultFromErrno(errno);
    cancel_ = false;
    running_ = true;
    callback->AddRef();
    // The thread keeps the indexer alive until it has reported its end.
    AddRef();
    try {
      thread_ = std::thread([this, name, callback, context] { Run(name, callback, context); });
    } catch (const std::system_error&) {
      // No thread exists to do it, so the state and both references taken above are undone here.
      running_ = false;
      callback->Release();
      Release();
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT Cancel() override {
    std::lock_guard lock(mutex_);
    if (!running_) return NS_E_INVALID_REQUEST;
    // Only raises a flag. The copy loop looks at it before each packet, and the run then ends with
    // E_ABORT in WMT_CLOSED and without a WMT_ERROR.
    cancel_ = true;
    return S_OK;
  }

private:
  void Run(const std::string path, IWMStatusCallback* callback, void* context) {
    callback->OnStatus(WMT_STARTED, S_OK, WMT_TYPE_DWORD, nullptr, context);
    const HRESULT result = Index(path, callback, context);
    if (Failed(result) && result != E_ABORT) {
      callback->OnStatus(WMT_ERROR, result, WMT_TYPE_DWORD, nullptr, context);
    }
    {
      // Cleared before the closing report, so the indexer no longer counts as running when the
      // caller hears WMT_CLOSED.
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    callback->OnStatus(WMT_CLOSED, result, WMT_TYPE_DWORD, nullptr, context);
    callback->Release();
    // Must stay last: it may delete the indexer, so no member can be touched after it.
    Release();
  }

  static void Report(IWMStatusCallback* callback, void* context, DWORD percent) {
    // The callback gets a pointer to this local, which is valid only during the call.
    DWORD value = percent;
    callback->OnStatus(WMT_INDEX_PROGRESS, S_OK, WMT_TYPE_DWORD, reinterpret_cast<BYTE*>(&value), context);
  }

  HRESULT Index(const std::string& path, IWMStatusCallback* callback, void* context) {
    std::vector<AsfObject> objects;
    if (!ReadAsfObjects(path, objects)) return NS_E_INVALID_DATA;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return ResultFromErrno(errno);

    AVFormatContext* input = nullptr;
    const AVInputFormat* asf = av_find_input_format("asf");
    if (avformat_open_input(&input, path.c_str(), asf, nullptr) < 0) return NS_E_INVALID_DATA;
    HRESULT result = S_OK;
    // The copy lies in the same directory because rename cannot cross file systems.
    std::string temp = path + ".indexing-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
      avformat_close_input(&input);
      return ResultFromErrno(errno);
    }
    // mkstemp makes the file readable by its owner alone; the source's permission bits are carried
    // over because this file will replace it.
    fchmod(fd, st.st_mode & 07777);
    close(fd);

    AVFormatContext* output = nullptr;
    if (avformat_find_stream_info(input, nullptr) < 0) result = NS_E_INVALID_DATA;
    if (Succeeded(result) && avformat_alloc_output_context2(&output, nullptr, "asf", temp.c_str()) < 0)
      result = E_OUTOFMEMORY;
    if (output) output->flags |= AVFMT_FLAG_BITEXACT;
    for (unsigned i = 0; Succeeded(result) && i < input->nb_streams; ++i) {
      AVStream* out = avformat_new_stream(output, nullptr);
      if (!out || avcodec_parameters_copy(out->codecpar, input->streams[i]->codecpar) < 0) {
        result = E_OUTOFMEMORY;
        break;
      }
      // A zero tag lets the muxer choose the one that fits its own format.
      out->codecpar->codec_tag = 0;
      out->time_base = input->streams[i]->time_base;
      out->avg_frame_rate = input->streams[i]->avg_frame_rate;
      av_dict_copy(&out->metadata, input->streams[i]->metadata, 0);
    }
    if (Succeeded(result)) {
      av_dict_copy(&output->metadata, input->metadata, 0);
      // Setting a null value removes the entry that came along from the source.
      av_dict_set(&output->metadata, "encoder", nullptr, 0);
      int error = avio_open(&output->pb, temp.c_str(), AVIO_FLAG_WRITE);
      if (error < 0) result = ResultFromAv(error, NS_E_FILE_WRITE);
      else if ((error = avformat_write_header(output, nullptr)) < 0) result = ResultFromAv(error, NS_E_FILE_WRITE);
    }

    // Progress by the share of the source read.
    const std::int64_t total = std::max<std::int64_t>(1, st.st_size);
    DWORD reported = 0;
    std::int64_t copied = 0;
    Report(callback, context, 0);
    AVPacket* packet = av_packet_alloc();
    if (!packet) result = E_OUTOFMEMORY;
    while (Succeeded(result)) {
      if (cancel_) {
        result = E_ABORT;
        break;
      }
      const int error = av_read_frame(input, packet);
      if (error == AVERROR_EOF) break;
      if (error < 0) {
        result = NS_E_INVALID_DATA;
        break;
      }
      AVStream* in = input->streams[packet->stream_index];
      // No packet reaches past the file's play time: the copy keeps the length it had.
      if (input->duration > 0 && packet->pts != AV_NOPTS_VALUE && packet->duration > 0) {
        // With a 10 s file and a 1/1000 time base, end is 10000, so a packet at 9980 lasting 40 is
        // cut to 20.
        const std::int64_t end = av_rescale_q(input->duration, AVRational{1, AV_TIME_BASE}, in->time_base);
        if (packet->pts + packet->duration > end) packet->duration = std::max<std::int64_t>(0, end - packet->pts);
      }
      // The muxer may have changed the stream's time base while writing the header, so times are
      // converted for every packet.
      av_packet_rescale_ts(packet, in->time_base, output->streams[packet->stream_index]->time_base);
      packet->pos = -1;
      ++copied;
      // This call takes over the packet's data and leaves the packet blank, so it can be read into
      // again without an unref.
      const int written = av_interleaved_write_frame(output, packet);
      if (written < 0) result = ResultFromAv(written, NS_E_FILE_WRITE);
      const std::int64_t at = avio_tell(input->pb);
      // Reading stops at 99, and 100 is reported only after the rename. At byte 50,000 of 200,000
      // this gives 24.
      const DWORD percent = static_cast<DWORD>(std::clamp<std::int64_t>(at * 99 / total, 0, 99));
      if (percent > reported) Report(callback, context, reported = percent);
    }
    av_packet_free(&packet);
    if (Succeeded(result)) {
      const int error = av_write_trailer(output);
      if (error < 0) result = ResultFromAv(error, NS_E_FILE_WRITE);
      else if (output->pb->error < 0) result = ResultFromAv(output->pb->error, NS_E_FILE_WRITE);
    }
    if (output) {
      if (output->pb) {
        // Closing flushes what is still buffered, so a write error can show up only here.
        const int error = avio_closep(&output->pb);
        if (error < 0 && Succeeded(result)) result = ResultFromAv(error, NS_E_FILE_WRITE);
      }
      avformat_free_context(output);
    }
    avformat_close_input(&input);

    // The copy takes the file's place only when it is whole and on the disk.
    if (Succeeded(result)) {
      fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || fsync(fd) != 0) result = ResultFromErrno(errno);
      if (fd >= 0) close(fd);
    }
    // A file without a single packet has nothing to index: it stays as it is.
    const bool empty = Succeeded(result) && copied == 0;
    if (Succeeded(result) && !empty && !AsfHasIndex(temp)) result = NS_E_INVALID_DATA;
    // rename swaps the name in one step: whoever opens the path gets either the old file or the
    // complete copy.
    if (Succeeded(result) && !empty && rename(temp.c_str(), path.c_str()) != 0) result = ResultFromErrno(errno);
    if (Failed(result) || empty) unlink(temp.c_str());
    else Report(callback, context, 100);
    return result;
  }

  std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
  bool running_ = false;
};

}  // namespace

HRESULT CreateIndexer(IWMIndexer** indexer) {
  if (!indexer) return E_POINTER;
  *indexer = new (std::nothrow) Indexer();
  return *indexer ? S_OK : E_OUTOFMEMORY;
}

}  // namespace wmf::detail
