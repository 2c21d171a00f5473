// The SDK's encoder library (tools/librmse3290.so): the access paths, the job
// factory and what it makes (encoding jobs, inputs with their video pin,
// output and media profiles, audiences, video streams, file destinations,
// codec enumeration), and the job's encoding thread.
//
// The access paths name four folders below the SDK's folder: plugins (one
// descriptor "<name>.plugin" per destination or codec plug-in), codecs (one
// descriptor "<name>.codec" per codec, naming the FFmpeg encoder behind it),
// tools (this library's folder) and common. Only codecs whose encoder FFmpeg
// really has are listed or accepted.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>

#include "objects.h"
#include "pavonix/browser/versionnote.h"
#include "rmencoder.h"
#include "runtime.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

// The two entry points are exported under plain C names, so they can be found by name without C++
// mangling. Default visibility keeps them exported even when the rest of the library is built with
// hidden symbols.
#define HELIX_EXPORT extern "C" __attribute__((visibility("default")))

// The encoder library's file version, as the About box shows it.
PAVONIX_VERSION_NOTE(1, 0, 0, 0);

namespace helix {
namespace {

// Answered by SampleQueue::Push when no room opened within kQueueWait. The top bit makes the value
// negative, so hxr::Failed() treats it as a failure.
constexpr HX_RESULT kTimeout = static_cast<HX_RESULT>(0x800705B4u);
// How long a full queue may hold up a delivery before the encoder counts as hung.
constexpr auto kQueueWait = std::chrono::seconds(30);
// The limit by count; for large frames the byte limit kQueueBytes takes effect earlier.
constexpr std::size_t kQueueLength = 16;

// ---------------------------------------------------------------------------
// Access paths and descriptors

struct AccessPaths {
  // Guards the fields below. Code that needs a folder copies its path under the lock and reads the
  // disk after releasing it, so slow file access does not hold up other callers.
  std::mutex mutex;
  // Turned on by the first successful SetDLLAccessPath and not cleared afterwards;
  // RMACreateRMJobFactory refuses to make a factory until then.
  bool set = false;
  std::filesystem::path plugins, codecs, tools, common;
};
// A function-local static is built on first use, and C++ makes that construction thread-safe, so
// the exports do not depend on the order in which global objects are initialised.
AccessPaths& Paths() {
  static AccessPaths paths;
  return paths;
}

// stat follows symbolic links, so a link to a folder counts as a folder. A path that is missing or
// cannot be examined answers false.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using Descriptor = std::map<std::string, std::string>;

// "key=value" lines; '#' starts a comment line. Empty when the file is absent.
Descriptor ReadDescriptor(const std::filesystem::path& file) {
  Descriptor d;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The first '=' splits the line, so a value may itself contain '=': "a=b=c" gives key "a" and
    // value "b=c". Spaces are kept on both sides, and a line without '=' is skipped.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // When a key is repeated, its last line wins.
    d[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return d;
}

// A plain name of letters, digits, '-' and '_' (a descriptor's file stem).
bool IsPlainName(const std::string& name) {
  // A name of 64 characters still passes, one of 65 does not.
  if (name.empty() || name.size() > 64) return false;
  // The cast matters: passing a negative char to isalnum is undefined behaviour, and bytes above
  // 127 are negative where char is signed.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

// The plug-in's descriptor when it is installed with the given type.
bool PluginInstalled(const std::string& name, const std::string& type) {
  // The name becomes part of a path below. Since '/' and '.' are refused here, the file looked up
  // always lies directly in the plug-ins folder.
  if (!IsPlainName(name)) return false;
  std::filesystem::path folder;
  {
    std::lock_guard lock(Paths().mutex);
    folder = Paths().plugins;
  }
  // A missing descriptor gives an empty map, so a plug-in that is not installed and one without a
  // "type" line both answer false.
  const Descriptor d = ReadDescriptor(folder / (name + ".plugin"));
  const auto it = d.find("type");
  return it != d.end() && it->second == type;
}

// One codec descriptor: `name` is the file stem and the value callers set as "codecName",
// `encoder` is FFmpeg's name for the encoder, and `plugin` names the plug-in descriptor it belongs
// to.
struct CodecInfo {
  std::string name, encoder, plugin, description;
};

// The installed codecs FFmpeg can really encode, in name order.
std::vector<CodecInfo> InstalledCodecs() {
  // The folder is read again on each call, so a codec descriptor added or removed while the
  // program runs takes effect at the next enumeration or validation.
  std::filesystem::path folder;
  {
    std::lock_guard lock(Paths().mutex);
    folder = Paths().codecs;
  }
  std::vector<CodecInfo> codecs;
  // With an error code, opening a missing folder yields an empty iteration instead of an
  // exception, so the result is simply no codecs.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".codec") continue;
    const std::string name = entry.path().stem().string();
    if (!IsPlainName(name)) continue;
    Descriptor d = ReadDescriptor(entry.path());
    // operator[] adds an empty string for a key the descriptor lacks; the next line then drops a
    // codec without an encoder.
    CodecInfo c{name, d["encoder"], d["plugin"], d["description"]};
    if (c.encoder.empty() || !avcodec_find_encoder_by_name(c.encoder.c_str())) continue;
    codecs.push_back(std::move(c));
  }
  // Directory iteration has no defined order, so sorting is what gives callers a stable list.
  std::sort(codecs.begin(), codecs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return codecs;
}

// Exact, case-sensitive match on the descriptor's stem. `info` is left untouched when nothing
// matches, so callers must check the result or have validated the name before.
bool FindCodec(const std::string& name, CodecInfo* info) {
  for (CodecInfo& c : InstalledCodecs())
    if (c.name == name) {
      *info = std::move(c);
      return true;
    }
  return false;
}

// The result is null when the bag could not be made; both callers test for that.
HxPtr<IPropertyContainer> NewBag() {
  HxPtr<IPropertyContainer> bag;
  PNCreatePropertyBag(bag.put());
  return bag;
}

// ---------------------------------------------------------------------------
// Encoding components

template <class I> class Component : public PropertyContainerImpl<I> {
 public:
  // The pointer is kept, not the text, so `kind` must outlive the object; the derived classes pass
  // string literals.
  explicit Component(const char* kind) : kind_(kind) {}
  // Children may outlive this part through references held elsewhere. Their parent pointer is not
  // counted, so it has to be cleared here or it would dangle.
  ~Component() override { DropChildren(); }

  HX_RESULT GetKind(const char** kind) override {
    if (!kind) return hxr::POINTER;
    *kind = kind_;
    return hxr::OK;
  }
  // Works from the bottom up: children first, then this part's own Check. The first failing
  // child's text is copied into this part, so a reason climbs to the job. A stream without a codec
  // leaves "the video stream names no codec" in the audience, the media profile, the output
  // profile and finally the job, where the caller reads it.
  HX_RESULT Validate() override {
    std::vector<HxPtr<IUnknown>> children;
    {
      // The children are copied so that the mutex is not held while they validate themselves,
      // which can involve reading the disk. The copies hold references, so a child removed
      // meanwhile stays alive.
      std::lock_guard lock(childMutex_);
      children = children_;
    }
    for (const auto& child : children) {
      if (IEncodingComponent* part = AsComponent(child.get())) {
        const HX_RESULT r = part->Validate();
        if (hxr::Failed(r)) {
          const char* text = "";
          part->GetLastErrorText(&text);
          return Invalid(text);
        }
      }
    }
    return Check();
  }
  HX_RESULT GetParent(IUnknown** parent) override {
    if (!parent) return hxr::POINTER;
    std::lock_guard lock(childMutex_);
    *parent = parent_;
    // The caller gets its own reference. A part without a parent answers FALSE_, which counts as
    // success, with a null pointer.
    if (parent_) parent_->AddRef();
    return parent_ ? hxr::OK : hxr::FALSE_;
  }
  HX_RESULT SetParent(IUnknown* parent) override {
    std::lock_guard lock(childMutex_);
    parent_ = parent;  // not owned: the parent owns its children
    return hxr::OK;
  }
  HX_RESULT GetChildCount(std::uint32_t* count) override {
    if (!count) return hxr::POINTER;
    std::lock_guard lock(childMutex_);
    *count = static_cast<std::uint32_t>(children_.size());
    return hxr::OK;
  }
  // Copying the HxPtr adds a reference and Detach hands it over, so the caller must release the
  // child. An index past the end leaves the output null.
  HX_RESULT GetChild(std::uint32_t index, IUnknown** child) override {
    if (!child) return hxr::POINTER;
    *child = nullptr;
    std::lock_guard lock(childMutex_);
    if (index >= children_.size()) return hxr::INVALIDARG;
    *child = HxPtr<IUnknown>(children_[index]).Detach();
    return hxr::OK;
  }
  HX_RESULT RemoveChild(std::uint32_t index) override {
    if (locked_) return hxr::LOCKED;
    // Declared outside the locked block so that the last reference, if this is it, is dropped
    // after childMutex_ is released. The child's destructor then does not run under the lock.
    HxPtr<IUnknown> removed;
    {
      std::lock_guard lock(childMutex_);
      if (index >= children_.size()) return hxr::INVALIDARG;
      removed = children_[index];
      children_.erase(children_.begin() + index);
    }
    if (IEncodingComponent* part = AsComponent(removed.get())) part->SetParent(nullptr);
    return hxr::OK;
  }
  HX_RESULT RemoveAllChildren() override {
    if (locked_) return hxr::LOCKED;
    DropChildren();
    return hxr::OK;
  }
  HX_RESULT IsLocked() override { return locked_ ? hxr::OK : hxr::FALSE_; }
  // Lock and Unlock both go through the virtual SetLocked, so a part with more than plain
  // children, such as OutputProfile, overrides one method to cover both directions.
  HX_RESULT Lock() override { return SetLocked(true); }
  HX_RESULT Unlock() override { return SetLocked(false); }
  // The text belongs to this part and is replaced by the next failed validation, so copy it to
  // keep it. A successful Validate does not clear it; it is meaningful right after an
  // INCOMPLETE_SETUP answer.
  HX_RESULT GetLastErrorText(const char** text) override {
    if (!text) return hxr::POINTER;
    *text = lastError_.c_str();
    return hxr::OK;
  }

 protected:
  // Answers LOCKED while the job encodes, which gives property changes the result the interface
  // promises for a locked part.
  HX_RESULT CanChange() override { return locked_ ? hxr::LOCKED : hxr::OK; }
  // What this part itself needs, after its children passed.
  virtual HX_RESULT Check() { return hxr::OK; }
  // Stores the reason and returns the matching code, so that a check can end with a single return
  // statement.
  HX_RESULT Invalid(const std::string& text) {
    lastError_ = text;
    return hxr::INCOMPLETE_SETUP;
  }
  // Adds a child that answers `id`.
  HX_RESULT AddChild(IUnknown* child, REFIID id) {
    if (!child) return hxr::POINTER;
    if (locked_) return hxr::LOCKED;
    HxPtr<IUnknown> probe;
    // The query is a type test: `probe` gives its reference back when it goes out of scope. What
    // the list keeps is a separate reference to the child as IUnknown.
    if (hxr::Failed(child->QueryInterface(id, probe.put_void()))) return hxr::NOINTERFACE;
    {
      std::lock_guard lock(childMutex_);
      children_.push_back(HxPtr<IUnknown>::Share(child));
    }
    // Done after childMutex_ is released, since SetParent takes the child's own mutex; no two
    // parts' child locks are held together here.
    if (IEncodingComponent* part = AsComponent(child)) part->SetParent(static_cast<IUnknown*>(this));
    return hxr::OK;
  }
  // Hands out a child as the interface named by `id`. GetChild's reference lives in `child` and is
  // dropped on return, while the one added by QueryInterface goes to the caller.
  template <class T> HX_RESULT ChildAs(std::uint32_t index, REFIID id, T** out) {
    if (!out) return hxr::POINTER;
    *out = nullptr;
    HxPtr<IUnknown> child;
    if (const HX_RESULT r = GetChild(index, child.put()); hxr::Failed(r)) return r;
    return child->QueryInterface(id, reinterpret_cast<void**>(out));
  }
  std::size_t ChildCount() {
    std::lock_guard lock(childMutex_);
    return children_.size();
  }
  std::vector<HxPtr<IUnknown>> Children() {
    std::lock_guard lock(childMutex_);
    return children_;
  }
  virtual HX_RESULT SetLocked(bool locked) {
    // The flag is set before the children are visited, so this part already refuses changes to its
    // child list while the lock spreads downwards.
    locked_ = locked;
    for (const auto& child : Children())
      if (IEncodingComponent* part = AsComponent(child.get())) locked ? part->Lock() : part->Unlock();
    return hxr::OK;
  }

  // Children of this library are components; a foreign object is not asked.
  static IEncodingComponent* AsComponent(IUnknown* object) {
    return dynamic_cast<IEncodingComponent*>(object);
  }

 private:
  void DropChildren() {
    // The list is swapped out under the lock and released after it, so the children are told about
    // the lost parent, and perhaps destroyed, without childMutex_ held.
    std::vector<HxPtr<IUnknown>> children;
    {
      std::lock_guard lock(childMutex_);
      children.swap(children_);
    }
    for (const auto& child : children)
      if (IEncodingComponent* part = AsComponent(child.get())) part->SetParent(nullptr);
  }

  const char* kind_;
  std::mutex childMutex_;
  // Not counted, because a counted pointer would form a cycle with children_ and neither side
  // would ever be freed. AddChild sets it; removal and destruction of the parent clear it.
  IUnknown* parent_ = nullptr;
  std::vector<HxPtr<IUnknown>> children_;
  // Atomic because the encoding thread clears it in EncodingJob::Run while callers may be testing
  // it.
  std::atomic<bool> locked_{false};
  std::string lastError_;
};

class VideoStream final : public Component<IVideoStream> {
 public:
  VideoStream() : Component("videoStream") {}
  HX_RESULT QueryInterface(REFIID id, void** out) override { return Answer(this, id, out, {iid::VideoStream}); }

 protected:
  HX_RESULT Check() override {
    // A missing type counts as "cbr", the same default EncodingJob::Configure uses, so what is
    // checked here is what the encoder gets.
    const std::string type = StringOr("encodingType", "cbr");
    if (type != "cbr" && type != "vbrBitrate" && type != "vbrQuality")
      return Invalid("unknown encoding type \"" + type + "\" (cbr, vbrBitrate or vbrQuality)");
    CodecInfo codec;
    const std::string name = StringOr("codecName");
    if (name.empty()) return Invalid("the video stream names no codec");
    // FindCodec also asks FFmpeg, so a descriptor whose encoder this FFmpeg build lacks is
    // reported as not installed.
    if (!FindCodec(name, &codec)) return Invalid("codec \"" + name + "\" is not installed");
    return hxr::OK;
  }
};

class Destination final : public Component<IDestination> {
 public:
  Destination() : Component("destination") {}
  HX_RESULT QueryInterface(REFIID id, void** out) override { return Answer(this, id, out, {iid::Destination}); }

 protected:
  HX_RESULT Check() override {
    if (StringOr("filename").empty()) return Invalid("the file destination names no file");
    return hxr::OK;
  }
};

class AudienceObject final : public Component<IAudience> {
 public:
  AudienceObject() : Component("audience") {}
  HX_RESULT QueryInterface(REFIID id, void** out) override { return Answer(this, id, out, {iid::Audience}); }
  HX_RESULT AddStream(IVideoStream* stream) override { return AddChild(stream, iid::VideoStream); }
  HX_RESULT GetStream(std::uint32_t index, IVideoStream** stream) override {
    return ChildAs(index, iid::VideoStream, stream);
  }
  HX_RESULT GetStreamCount(std::uint32_t* count) override { return GetChildCount(count); }

 protected:
  HX_RESULT Check() override {
    if (ChildCount() == 0) return Invalid("the audience has no video stream");
    // A missing rate reads as 0 and is refused together with zero and negative ones.
    if (NumberOr("avgBitrate", 0) <= 0) return Invalid("the audience has no average bit rate");
    return hxr::OK;
  }
};

class MediaProfile final : public Component<IMediaProfile> {
 public:
  MediaProfile() : Component("mediaProfile") {}
  HX_RESULT QueryInterface(REFIID id, void** out) override { return Answer(this, id, out, {iid::MediaProfile}); }
  HX_RESULT AddAudience(IAudience* audience) override { return AddChild(audience, iid::Audience); }
  HX_RESULT GetAudience(std::uint32_t index, IAudience** audience) override {
    return ChildAs(index, iid::Audience, audience);
  }
  HX_RESULT GetAudienceCount(std::uint32_t* count) override { return GetChildCount(count); }

 protected:
  HX_RESULT Check() override {
    if (ChildCount() == 0) return Invalid("the media profile has no audience");
    const std::string mode = StringOr("videoMode", "normal");
    if (mode != "normal" && mode != "smooth" && mode != "sharp" && mode != "slideshow")
      return Invalid("unknown video mode \"" + mode + "\"");
    return hxr::OK;
  }
};

class OutputProfile final : public Component<IOutputProfile> {
 public:
  OutputProfile() : Component("outputProfile") {}
  HX_RESULT QueryInterface(REFIID id, void** out) override { return Answer(this, id, out, {iid::OutputProfile}); }
  HX_RESULT AddDestination(IDestination* destination) override { return AddChild(destination, iid::Destination); }
  HX_RESULT GetDestination(std::uint32_t index, IDestination** destination) override {
    return ChildAs(index, iid::Destination, destination);
  }
  HX_RESULT GetDestinationCount(std::uint32_t* count) override { return GetChildCount(count); }
  HX_RESULT RemoveDestination(std::uint32_t index) override { return RemoveChild(index); }
  HX_RESULT RemoveAllDestinations() override { return RemoveAllChildren(); }
  // The caller gets its own reference. Without a profile the output is null and the answer is a
  // failure code, which Validate relies on.
  HX_RESULT GetMediaProfile(IMediaProfile** profile) override {
    if (!profile) return hxr::POINTER;
    std::lock_guard lock(mediaMutex_);
    *profile = HxPtr<IMediaProfile>(media_).Detach();
    return *profile ? hxr::OK : hxr::NOT_INITIALIZED;
  }
  HX_RESULT SetMediaProfile(IMediaProfile* profile) override {
    if (!profile) return hxr::POINTER;
    if (IsLocked() == hxr::OK) return hxr::LOCKED;
    std::lock_guard lock(mediaMutex_);
    media_ = HxPtr<IMediaProfile>::Share(profile);
    return hxr::OK;
  }
  // The media profile is held in media_ and not in the child list, so the base class does not
  // reach it; it is validated separately, after the destinations, and its reason is passed up in
  // the same way.
  HX_RESULT Validate() override {
    if (const HX_RESULT r = Component::Validate(); hxr::Failed(r)) return r;
    HxPtr<IMediaProfile> media;
    if (hxr::Failed(GetMediaProfile(media.put()))) return Invalid("the output profile has no media profile");
    if (const HX_RESULT r = media->Validate(); hxr::Failed(r)) {
      const char* text = "";
      media->GetLastErrorText(&text);
      return Invalid(text);
    }
    return hxr::OK;
  }

 protected:
  HX_RESULT Check() override {
    if (ChildCount() == 0) return Invalid("the output profile has no destination");
    return hxr::OK;
  }
  // Locking has to be passed on to media_ by hand for the same reason: it is no child. Through it
  // the lock reaches the audiences and their streams.
  HX_RESULT SetLocked(bool locked) override {
    Component::SetLocked(locked);
    std::lock_guard lock(mediaMutex_);
    if (media_) locked ? media_->Lock() : media_->Unlock();
    return hxr::OK;
  }

 private:
  std::mutex mediaMutex_;
  HxPtr<IMediaProfile> media_;
};

class Metadata final : public PropertyContainerImpl<IPropertyContainer> {
 public:
  HX_RESULT QueryInterface(REFIID id, void** out) override {
    return Answer(this, id, out, {iid::Metadata, iid::PropertyBag});
  }
};

// ---------------------------------------------------------------------------
// Samples from the pin to the encoding thread

class SampleQueue {
 public:
  // Waits while the queue is full (unless real time, which refuses the
  // sample with FALSE_ instead): 16 samples, or fewer when they hold more
  // than 64 MB (two at least, so that large frames still overlap).
  HX_RESULT Push(HxPtr<ISample> sample, bool realTime) {
    // The size is read once and stored with the entry, so Pop subtracts exactly what was added
    // here even if the sample's data size is changed while it waits.
    std::uint32_t size = 0;
    sample->GetDataSize(&size);
    std::unique_lock lock(mutex_);
    if (closed_) return hxr::INVALID_STATE;
    // Examples: samples of 921,600 bytes (640x480 at 3 bytes a pixel) reach the count limit of 16.
    // Samples of 6,220,800 bytes (1920x1080) stop at 10, because an eleventh would make 68,428,800
    // bytes, above 67,108,864. A sample larger than the whole limit still enters while fewer than
    // two are queued.
    const auto hasRoom = [&] {
      return queue_.size() < kQueueLength && (queue_.size() < 2 || bytes_ + size <= kQueueBytes);
    };
    if (!hasRoom()) {
      if (realTime) return hxr::FALSE_;
      // Closing the queue also ends the wait, otherwise a producer could sit here for the full
      // time after a cancel. If neither room nor a close comes, the sample is not queued and the
      // caller keeps it.
      if (!space_.wait_for(lock, kQueueWait, [&] { return hasRoom() || closed_; })) return kTimeout;
      if (closed_) return hxr::INVALID_STATE;
    }
    bytes_ += size;
    queue_.push_back({std::move(sample), size});
    ready_.notify_one();
    return hxr::OK;
  }
  // Null once closed and empty.
  HxPtr<ISample> Pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    // Reached with an empty queue only when it was closed. A queue closed without dropping is
    // first emptied sample by sample, then answers null, which ends the loop in EncodingJob::Run.
    if (queue_.empty()) return {};
    Entry e = std::move(queue_.front());
    queue_.pop_front();
    bytes_ -= e.size;
    // Wakes all waiting producers, since their samples may differ in size and the one woken alone
    // might still not fit.
    space_.notify_all();
    return std::move(e.sample);
  }
  // Closing is final: later pushes get INVALID_STATE. Waiters on both sides are woken, the
  // consumer to see the end and producers to give up. With `dropQueued` the waiting samples are
  // released at once.
  void Close(bool dropQueued) {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (dropQueued) {
      queue_.clear();
      bytes_ = 0;
    }
    ready_.notify_all();
    space_.notify_all();
  }

 private:
  struct Entry {
    HxPtr<ISample> sample;
    std::uint32_t size;
  };
  // 64 shifted left by 20 bits is 67,108,864 bytes.
  static constexpr std::uint64_t kQueueBytes = std::uint64_t{64} << 20;
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::deque<Entry> queue_;
  std::uint64_t bytes_ = 0;
  bool closed_ = false;
};

// Two interfaces on one object. Both derive from IUnknown separately, so there are two IUnknown
// bases; QueryInterface has to choose the right one and the single pair of AddRef and Release
// serves both with one count.
class VideoPin final : public RefCounted<ISampleDelivery>, public IVideoPinFormat {
 public:
  HX_RESULT QueryInterface(REFIID id, void** out) override {
    if (!out) return hxr::POINTER;
    *out = nullptr;
    // Unknown always answers the ISampleDelivery side, so two queries for it give equal pointers,
    // as COM's identity rule demands. The casts adjust the address; storing `this` unadjusted for
    // VideoFormat would call through the wrong method table.
    if (id == iid::Unknown || id == iid::SampleDelivery) *out = static_cast<ISampleDelivery*>(this);
    else if (id == iid::VideoFormat) *out = static_cast<IVideoPinFormat*>(this);
    else return hxr::NOINTERFACE;
    AddRef();
    return hxr::OK;
  }
  std::uint32_t AddRef() override { return RefCounted<ISampleDelivery>::AddRef(); }
  std::uint32_t Release() override { return RefCounted<ISampleDelivery>::Release(); }

  // Checks the sample against the pin's format and passes it to the connected job's queue. The
  // caller must have enabled the pin, and a job must be encoding; otherwise the answer is
  // INVALID_STATE or NOT_INITIALIZED.
  HX_RESULT DeliverSample(ISample* sample) override {
    if (!sample) return hxr::POINTER;
    std::shared_ptr<SampleQueue> queue;
    std::shared_ptr<const std::atomic<HX_RESULT>> failureOfJob;
    bool realTime = false;
    std::uint32_t need = 0;
    {
      // Everything needed is copied under the lock, which is then released, because Push may wait
      // up to 30 seconds. Holding mutex_ that long would block Disconnect on the encoding thread.
      // The shared pointers keep the queue and the failure code alive even if the job goes away
      // meanwhile.
      std::lock_guard lock(mutex_);
      if (!enabled_) return hxr::INVALID_STATE;
      queue = queue_;
      failureOfJob = failure_;
      realTime = realTime_;
      need = FrameBytes(color_, width_, height_);
    }
    if (!queue || !failureOfJob) return hxr::NOT_INITIALIZED;
    std::uint32_t flags = 0, size = 0;
    sample->GetFlags(&flags);
    sample->GetDataSize(&size);
    // A frame must hold at least the bytes its format needs, since the encoder reads a full
    // picture from it. A sample that ends the stream may be empty.
    if (!(flags & SAMPLE_END_OF_STREAM) && size < need) return hxr::INVALIDARG;
    // After a failure frames are refused, but the end of the stream is still
    // taken, so that the job finishes the file with what it wrote.
    const bool end = (flags & SAMPLE_END_OF_STREAM) != 0;
    const std::atomic<HX_RESULT>& failure = *failureOfJob;
    if (const HX_RESULT f = failure.load(); hxr::Failed(f) && !end) return f;
    // In real time a full queue drops the frame, answering FALSE_. The end-of-stream sample waits
    // for room even then: losing it would leave the job running without an end.
    const HX_RESULT r = queue->Push(HxPtr<ISample>::Share(sample), realTime && !end);
    // Read again because the job may have failed while Push waited; the producer then learns the
    // real cause and not just the queue's answer.
    const HX_RESULT f = failure.load();
    return hxr::Failed(f) && !end ? f : r;
  }
  HX_RESULT IsEnabled() override {
    std::lock_guard lock(mutex_);
    return enabled_ ? hxr::OK : hxr::FALSE_;
  }
  HX_RESULT Enable(int enable) override {
    std::lock_guard lock(mutex_);
    // A new pin is disabled, so Enable must be called before the first delivery.
    enabled_ = enable != 0;
    return hxr::OK;
  }
  HX_RESULT GetPinName(const char** name) override {
    if (!name) return hxr::POINTER;
    *name = "videoInputPin";
    return hxr::OK;
  }
  HX_RESULT GetFrameSize(std::uint32_t* width, std::uint32_t* height) override {
    if (!width || !height) return hxr::POINTER;
    std::lock_guard lock(mutex_);
    *width = width_;
    *height = height_;
    return hxr::OK;
  }
  HX_RESULT SetFrameSize(std::uint32_t width, std::uint32_t height) override {
    // Zero and anything above 8192 in either direction is refused; 8192x8192 itself passes.
    if (width == 0 || height == 0 || width > 8192 || height > 8192) return hxr::INVALIDARG;
    std::lock_guard lock(mutex_);
    // A connected queue means that a job is encoding. The format was copied into the encoder's
    // settings at the start, so a change now would make DeliverSample check frames against the
    // wrong size.
    if (queue_) return hxr::LOCKED;
    width_ = width;
    height_ = height;
    return hxr::OK;
  }
  HX_RESULT GetColorFormat(std::uint32_t* code) override {
    if (!code) return hxr::POINTER;
    std::lock_guard lock(mutex_);
    *code = color_;
    return hxr::OK;
  }
  HX_RESULT SetColorFormat(std::uint32_t code) override {
    // FrameBytes serves as the list of known formats: a code for which a single pixel takes 0
    // bytes is unsupported.
    if (FrameBytes(code, 1, 1) == 0) return hxr::UNSUPPORTED_FORMAT;
    std::lock_guard lock(mutex_);
    if (queue_) return hxr::LOCKED;
    color_ = code;
    return hxr::OK;
  }
  HX_RESULT GetFrameRate(double* rate) override {
    if (!rate) return hxr::POINTER;
    std::lock_guard lock(mutex_);
    *rate = rate_;
    return hxr::OK;
  }
  HX_RESULT SetFrameRate(double rate) override {
    // Written as !(rate > 0) so that NaN is refused too; `rate <= 0` would be false for NaN and
    // let it through.
    if (!(rate > 0) || rate > 1000) return hxr::INVALIDARG;
    std::lock_guard lock(mutex_);
    if (queue_) return hxr::LOCKED;
    rate_ = rate;
    return hxr::OK;
  }

  // The job connects the pin while it encodes.
  void Connect(std::shared_ptr<SampleQueue> queue, std::shared_ptr<const std::atomic<HX_RESULT>> failure,
               bool realTime) {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
    failure_ = std::move(failure);
    realTime_ = realTime;
  }
  // Ends delivery: with no queue DeliverSample answers NOT_INITIALIZED, and the format can be
  // changed again.
  void Disconnect() { Connect(nullptr, nullptr, false); }

 private:
  std::mutex mutex_;
  bool enabled_ = false;
  bool realTime_ = false;
  std::uint32_t width_ = 0, height_ = 0, color_ = COLOR_RGB24;
  double rate_ = 0;
  std::shared_ptr<SampleQueue> queue_;
  // Shared with the job and not a pointer into it, so a delivery still in progress can read it
  // after the job is destroyed.
  std::shared_ptr<const std::atomic<HX_RESULT>> failure_;  // the connected job's first failure
};

class Input final : public PropertyContainerImpl<IInput> {
 public:
  // Attach adopts the reference the new pin starts with; Share would add a second one that nobody
  // releases.
  Input() : pin_(HxPtr<VideoPin>::Attach(new VideoPin)) {}
  HX_RESULT QueryInterface(REFIID id, void** out) override { return Answer(this, id, out, {iid::Input}); }
  HX_RESULT GetPinCount(std::uint32_t* count) override {
    if (!count) return hxr::POINTER;
    *count = 1;
    return hxr::OK;
  }
  HX_RESULT GetPin(std::uint32_t index, IUnknown** pin) override {
    if (!pin) return hxr::POINTER;
    *pin = nullptr;
    if (index != 0) return hxr::INVALIDARG;
    // QueryInterface adds the caller's reference and picks the pin's IUnknown side. From there a
    // caller asks for SampleDelivery or VideoFormat.
    return pin_->QueryInterface(iid::Unknown, reinterpret_cast<void**>(pin));
  }
  HX_RESULT GetPinByName(const char* name, IUnknown** pin) override {
    if (!name || !pin) return hxr::POINTER;
    *pin = nullptr;
    if (std::string_view(name) != "videoInputPin") return hxr::INVALIDARG;
    return GetPin(0, pin);
  }
  // A borrowed pointer without a new reference, valid as long as this input lives.
  VideoPin* Pin() const { return pin_.get(); }

 private:
  HxPtr<VideoPin> pin_;
};

// ---------------------------------------------------------------------------
// The job

class EncodingJob final : public Component<IEncodingJob> {
 public:
  EncodingJob() : Component("encodingJob") {
    PNCreateEventManager(events_.put());
    metadata_ = HxPtr<Metadata>::Attach(new Metadata);
  }
  // The encoding thread holds its own reference, so the job dies either on that thread, by Run's
  // last Release, or on another one when Run has just released. A thread cannot join itself, hence
  // the detach in the first case. In the second, the join waits for the thread's last
  // instructions.
  ~EncodingJob() override {
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
      else {
        queue_->Close(true);
        thread_.join();
      }
    }
  }
  HX_RESULT QueryInterface(REFIID id, void** out) override { return Answer(this, id, out, {iid::EncodingJob}); }

  // Sets up everything that can fail before the thread exists, so bad settings or an output that
  // cannot be opened are answered directly and leave the job idle and unlocked. The state never
  // returns to idle afterwards: a job object encodes once.
  HX_RESULT Start(int block) override {
    {
      std::lock_guard lock(stateMutex_);
      if (state_ != JOB_IDLE) return hxr::INVALID_STATE;
    }
    EncoderConfig config;
    if (const HX_RESULT r = Configure(config); hxr::Failed(r)) return r;
    auto encoder = std::make_unique<RmEncoder>();
    if (const HX_RESULT r = encoder->Open(config); hxr::Failed(r)) return r;
    destination_->Publish("actualOutputFilename", Value(config.path));

    // Locks the job, its output profiles and all below them. The input is no child of the job; its
    // pin is protected by being connected, and SetInput by the job's own lock.
    Lock();
    queue_ = std::make_shared<SampleQueue>();
    int realTime = 0;
    input_->GetBool("isRealTime", &realTime);
    input_->Pin()->Connect(queue_, failure_, realTime != 0);
    {
      std::lock_guard lock(stateMutex_);
      // Must come before the thread starts. A very short job could otherwise set its final state
      // first and have it overwritten here, and waiters would never see the end.
      state_ = JOB_ENCODING;
    }
    // Taken here and not inside the thread, because the caller might release the job before the
    // new thread gets to run.
    AddRef();  // the thread's own reference, released as its last act
    thread_ = std::thread([this, enc = std::move(encoder)]() mutable { Run(std::move(enc)); });
    // With `block` set, samples have to come from another thread, as this one waits until the end
    // of the stream or a cancel. The answer is OK even when encoding failed; GetProgress holds the
    // failure.
    if (block) WaitForCompletion(0xFFFFFFFFu);
    return hxr::OK;
  }
  HX_RESULT Cancel() override {
    {
      std::lock_guard lock(stateMutex_);
      if (state_ != JOB_ENCODING) return hxr::INVALID_STATE;
      // Set under the same mutex Run takes when it picks the final state, so an accepted cancel
      // always ends as JOB_CANCELLED.
      cancelled_ = true;
    }
    // Wakes the encoding thread if it waits for a sample. A frame being encoded is still
    // completed, and Cancel does not wait for the file: call WaitForCompletion before touching it.
    queue_->Close(true);
    return hxr::OK;
  }
  HX_RESULT GetState(std::uint32_t* state) override {
    if (!state) return hxr::POINTER;
    std::lock_guard lock(stateMutex_);
    *state = state_;
    return hxr::OK;
  }
  HX_RESULT WaitForCompletion(std::uint32_t timeoutMs) override {
    std::unique_lock lock(stateMutex_);
    // Idle counts as done, so waiting for a job that was never started returns OK at once instead
    // of hanging.
    const auto done = [&] { return state_ == JOB_FINISHED || state_ == JOB_CANCELLED || state_ == JOB_IDLE; };
    // The largest value is handled apart because it stands for no limit, not for some 49 days of
    // milliseconds.
    if (timeoutMs == 0xFFFFFFFFu) {
      finished_.wait(lock, done);
      return hxr::OK;
    }
    return finished_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done) ? hxr::OK : hxr::FALSE_;
  }
  HX_RESULT SetInput(IInput* input) override {
    if (!input) return hxr::POINTER;
    if (IsLocked() == hxr::OK) return hxr::LOCKED;
    // The job needs the input's concrete pin for Connect and Disconnect, which IInput does not
    // offer, so an input of another implementation is refused.
    auto* ours = dynamic_cast<Input*>(input);
    if (!ours) return hxr::INVALIDARG;
    input_ = HxPtr<Input>::Share(ours);
    return hxr::OK;
  }
  HX_RESULT AddOutputProfile(IOutputProfile* profile) override { return AddChild(profile, iid::OutputProfile); }
  HX_RESULT GetOutputProfile(std::uint32_t index, IOutputProfile** profile) override {
    return ChildAs(index, iid::OutputProfile, profile);
  }
  HX_RESULT GetOutputProfileCount(std::uint32_t* count) override { return GetChildCount(count); }
  HX_RESULT RemoveOutputProfile(std::uint32_t index) override { return RemoveChild(index); }
  HX_RESULT GetInput(IInput** input) override {
    if (!input) return hxr::POINTER;
    *input = HxPtr<IInput>::Share(input_.get()).Detach();
    return *input ? hxr::OK : hxr::NOT_INITIALIZED;
  }
  HX_RESULT GetMetadata(IPropertyContainer** metadata) override {
    if (!metadata) return hxr::POINTER;
    *metadata = HxPtr<IPropertyContainer>::Share(metadata_.get()).Detach();
    return hxr::OK;
  }
  HX_RESULT GetProgress(std::uint32_t* framesWritten, HX_RESULT* error) override {
    if (!framesWritten || !error) return hxr::POINTER;
    *framesWritten = framesWritten_;
    *error = failure_->load();
    return hxr::OK;
  }
  HX_RESULT GetEventManager(IEventManager** manager) override {
    if (!manager) return hxr::POINTER;
    *manager = HxPtr<IEventManager>(events_).Detach();
    return *manager ? hxr::OK : hxr::OUTOFMEMORY;
  }

 protected:
  HX_RESULT Check() override {
    // The input is not in the child list, so Component::Validate does not reach it and its
    // presence is tested here.
    if (!input_) return Invalid("the job has no input");
    if (ChildCount() == 0) return Invalid("the job has no output profile");
    return hxr::OK;
  }

 private:
  // The encoder's settings from the job's parts: the first destination of the
  // first output profile, with the first stream of its media profile's first audience.
  HX_RESULT Configure(EncoderConfig& c) {
    // Validation guarantees a destination, an audience, a stream, a bit rate and a known codec,
    // which the code below builds on; that is why FindCodec's result is not tested again.
    if (const HX_RESULT r = Validate(); hxr::Failed(r)) return r;
    std::uint32_t width = 0, height = 0, color = 0;
    double rate = 0;
    auto* pin = input_->Pin();
    pin->GetFrameSize(&width, &height);
    pin->GetColorFormat(&color);
    pin->GetFrameRate(&rate);
    // A new pin has size 0x0 and rate 0, so this catches a caller who never described its frames.
    if (!width || !height || !(rate > 0)) return Invalid("the video input pin has no frame size or rate");

    HxPtr<IOutputProfile> output;
    HxPtr<IDestination> destination;
    HxPtr<IMediaProfile> media;
    HxPtr<IAudience> audience;
    HxPtr<IVideoStream> stream;
    if (hxr::Failed(GetOutputProfile(0, output.put())) || hxr::Failed(output->GetDestination(0, destination.put())) ||
        hxr::Failed(output->GetMediaProfile(media.put())) || hxr::Failed(media->GetAudience(0, audience.put())) ||
        hxr::Failed(audience->GetStream(0, stream.put())))
      return Invalid("the job's output is incomplete");
    // Kept as a member because Start publishes the output's path on it. These casts need parts
    // made by this library's factory.
    destination_ = HxPtr<Destination>::Share(static_cast<Destination*>(destination.get()));
    auto* dest = destination_.get();
    auto* aud = static_cast<AudienceObject*>(audience.get());
    auto* str = static_cast<VideoStream*>(stream.get());
    auto* med = static_cast<MediaProfile*>(media.get());

    CodecInfo codec;
    FindCodec(str->StringOr("codecName"), &codec);
    c.path = dest->StringOr("filename");
    c.encoderName = codec.encoder;
    c.width = width;
    c.height = height;
    c.colorFormat = color;
    c.frameRate = rate;
    c.encodingType = str->StringOr("encodingType", "cbr");
    c.avgBitrate = static_cast<std::uint32_t>(aud->NumberOr("avgBitrate", 56000));
    // Without a setting the peak is twice the average: 300000 bits a second gives 600000.
    c.maxBitrate = static_cast<std::uint32_t>(aud->NumberOr("maxBitrate", 2.0 * c.avgBitrate));
    c.quality = static_cast<std::uint32_t>(str->NumberOr("quality", 75));
    c.keyFrameInterval = str->NumberOr("maxKeyFrameInterval", 10.0);
    c.startupLatency = str->NumberOr("maxStartupLatency", 4.0);
    int loss = 0;
    str->GetBool("enableLossProtection", &loss);
    c.lossProtection = loss != 0;
    c.videoMode = med->StringOr("videoMode", "normal");
    static const std::pair<const char*, const char*> kTags[] = {
        {"Title", "title"}, {"Author", "author"}, {"Copyright", "copyright"}, {"Description", "comment"}};
    // Renames the job's metadata properties to the keys given to the encoder; "Description"
    // becomes "comment", the others differ in case.
    for (const auto& [ours, muxers] : kTags) c.metadata[muxers] = metadata_->StringOr(ours);
    return hxr::OK;
  }

  void Run(std::unique_ptr<RmEncoder> encoder) {
    events_->Send(EVENT_ENCODING_STARTED, 0, 0, 0);
    // Ends when Pop answers null, after a cancel closed the queue, or at the end-of-stream flag
    // below.
    while (HxPtr<ISample> sample = queue_->Pop()) {
      std::uint32_t flags = 0, size = 0;
      std::int64_t start = 0, end = 0;
      sample->GetFlags(&flags);
      sample->GetDataSize(&size);
      sample->GetTime(&start, &end);
      // After a failure samples are still taken but no longer encoded. Producers are thus not
      // stuck behind a full queue, and the end of the stream can still arrive. Skipping the
      // encoder also keeps the first failure from being overwritten.
      if (size > 0 && hxr::Succeeded(failure_->load())) {
        const HX_RESULT r = encoder->Encode(sample->GetDataPointer(), size, start);
        if (hxr::Failed(r)) failure_->store(r);
        framesWritten_ = encoder->FramesWritten();
      }
      // Tested after encoding, so a last sample that carries a picture is still written.
      if (flags & SAMPLE_END_OF_STREAM) break;
    }
    // Drops whatever was delivered behind the end and releases producers still waiting for room,
    // who get INVALID_STATE.
    queue_->Close(true);
    // Called after failures and cancels too, so the file is finished with the frames it has. Its
    // own error counts only when nothing failed earlier.
    const HX_RESULT closed = encoder->Finish();
    if (hxr::Failed(closed) && hxr::Succeeded(failure_->load())) failure_->store(closed);
    framesWritten_ = encoder->FramesWritten();
    encoder.reset();
    // The pin is disconnected and the parts unlocked before the state changes, so a caller woken
    // by WaitForCompletion can change the set-up at once.
    input_->Pin()->Disconnect();
    Unlock();
    {
      std::lock_guard lock(stateMutex_);
      state_ = cancelled_ ? JOB_CANCELLED : JOB_FINISHED;
    }
    finished_.notify_all();
    // Sent after the waiters are woken, so WaitForCompletion may return before the sinks hear of
    // the end. The first value is the failure code cast to unsigned, the second the number of
    // frames written.
    events_->Send(EVENT_ENCODING_FINISHED, static_cast<std::uint32_t>(failure_->load()), framesWritten_, 0);
    // May destroy the job, so nothing after this may touch a member.
    Release();
  }

  HxPtr<IEventManager> events_;
  HxPtr<Metadata> metadata_;
  HxPtr<Input> input_;
  HxPtr<Destination> destination_;
  std::shared_ptr<SampleQueue> queue_;
  std::thread thread_;
  // Guards state_ and cancelled_, and is the mutex finished_ waits on.
  std::mutex stateMutex_;
  std::condition_variable finished_;
  std::uint32_t state_ = JOB_IDLE;
  bool cancelled_ = false;
  // Shared with the pin, which refuses frames once the job has failed.
  std::shared_ptr<std::atomic<HX_RESULT>> failure_ = std::make_shared<std::atomic<HX_RESULT>>(hxr::OK);
  // Written by the encoding thread and read by GetProgress on others, hence atomic.
  std::atomic<std::uint32_t> framesWritten_{0};
};

// ---------------------------------------------------------------------------
// Codec enumeration

class CodecList final : public RefCounted<ICodecList> {
 public:
  HX_RESULT QueryInterface(REFIID id, void** out) override { return Answer(this, id, out, {iid::CodecList}); }
  std::uint32_t GetCount() override { return static_cast<std::uint32_t>(items_.size()); }
  HX_RESULT GetItem(std::uint32_t index, IPropertyContainer** item) override {
    if (!item) return hxr::POINTER;
    *item = nullptr;
    if (index >= items_.size()) return hxr::INVALIDARG;
    *item = HxPtr<IPropertyContainer>(items_[index]).Detach();
    return hxr::OK;
  }
  // Filled by CodecEnumerator before the list is handed out and not changed afterwards, so the
  // methods read it without a lock.
  std::vector<HxPtr<IPropertyContainer>> items_;
};

class CodecEnumerator final : public RefCounted<ICodecEnum> {
 public:
  HX_RESULT QueryInterface(REFIID id, void** out) override {
    return Answer(this, id, out, {iid::CodecEnumObject, iid::CodecEnum});
  }
  // Lists the installed codecs that pass the filter, as property bags. A missing filter or name
  // means no restriction. A type other than "videoStream" is an error, while a plug-in name that
  // matches nothing gives an empty list.
  HX_RESULT GetCodecs(IPropertyContainer* filter, ICodecList** list) override {
    if (!list) return hxr::POINTER;
    *list = nullptr;
    std::string type, plugin;
    if (filter) {
      const char* s = nullptr;
      if (hxr::Succeeded(filter->GetString("pluginType", &s))) type = s;
      if (hxr::Succeeded(filter->GetString("pluginName", &s))) plugin = s;
    }
    if (!type.empty() && type != "videoStream") return hxr::NO_PLUGIN;
    auto* result = new (std::nothrow) CodecList;
    if (!result) return hxr::OUTOFMEMORY;
    for (const CodecInfo& c : InstalledCodecs()) {
      if (!plugin.empty() && c.plugin != plugin) continue;
      // A codec is listed only when the plug-in its descriptor names is itself installed as a
      // video stream plug-in.
      if (!PluginInstalled(c.plugin, "videoStream")) continue;
      HxPtr<IPropertyContainer> item = NewBag();
      if (!item) continue;
      item->SetString("codecName", c.name.c_str());
      item->SetString("description", c.description.c_str());
      item->SetString("pluginName", c.plugin.c_str());
      result->items_.push_back(std::move(item));
    }
    *list = result;
    return hxr::OK;
  }
};

// ---------------------------------------------------------------------------
// The factory

class JobFactory final : public RefCounted<IJobFactory> {
 public:
  HX_RESULT QueryInterface(REFIID id, void** out) override { return Answer(this, id, out, {iid::JobFactory}); }
  HX_RESULT CreateObject(REFIID id, void** out) override { return CreateObjectWithProperties(id, nullptr, out, 0, 0); }
  // Property bags, allocators, jobs, profiles and audiences need no plug-in. Destinations and
  // video streams must name the type and an installed plug-in of that type; an input may leave the
  // type out.
  HX_RESULT CreateObjectWithProperties(REFIID id, IPropertyContainer* properties, void** out, std::uint32_t,
                                       std::uint32_t) override {
    if (!out) return hxr::POINTER;
    *out = nullptr;
    if (id == iid::PropertyBag) return Wrap(NewBag(), properties, out);
    if (id == iid::SampleAllocator) {
      HxPtr<ISampleAllocator> a;
      const HX_RESULT r = PNCreateSampleAllocator(a.put());
      *out = a.Detach();
      return r;
    }
    const std::string type = Text(properties, "pluginType");
    const std::string plugin = Text(properties, "pluginName");
    if (id == iid::EncodingJob) return Make<EncodingJob>(properties, out);
    if (id == iid::CodecEnumObject || id == iid::CodecEnum) {
      *out = new (std::nothrow) CodecEnumerator;
      return *out ? hxr::OK : hxr::OUTOFMEMORY;
    }
    if (id == iid::Input) {
      if (!type.empty() && type != "mediaSinkInput") return hxr::NO_PLUGIN;
      return Make<Input>(properties, out);
    }
    if (id == iid::OutputProfile) return Make<OutputProfile>(properties, out);
    if (id == iid::MediaProfile) return Make<MediaProfile>(properties, out);
    if (id == iid::Audience) return Make<AudienceObject>(properties, out);
    if (id == iid::Destination) {
      if (type != "fileDestination" || !PluginInstalled(plugin, type)) return hxr::NO_PLUGIN;
      return Make<Destination>(properties, out);
    }
    if (id == iid::VideoStream) {
      if (type != "videoStream" || !PluginInstalled(plugin, type)) return hxr::NO_PLUGIN;
      return Make<VideoStream>(properties, out);
    }
    return hxr::NOINTERFACE;
  }

 private:
  // Copies the string, so the result does not depend on how long the bag keeps it. A missing bag
  // or property gives an empty text.
  static std::string Text(IPropertyContainer* bag, const char* name) {
    const char* s = nullptr;
    return bag && hxr::Succeeded(bag->GetString(name, &s)) && s ? s : "";
  }
  template <class T> static HX_RESULT Make(IPropertyContainer* properties, void** out) {
    T* object = new (std::nothrow) T;
    if (!object) return hxr::OUTOFMEMORY;
    if (properties) {
      // Copies all given properties, including "pluginType" and "pluginName", so they can be read
      // back from the new object.
      const HX_RESULT r = properties->CopyProperties(object);
      if (hxr::Failed(r)) {
        object->Release();
        return r;
      }
    }
    *out = static_cast<IUnknown*>(object);
    return hxr::OK;
  }
  static HX_RESULT Wrap(HxPtr<IPropertyContainer> bag, IPropertyContainer* properties, void** out) {
    if (!bag) return hxr::OUTOFMEMORY;
    if (properties) properties->CopyProperties(bag.get());
    *out = bag.Detach();
    return hxr::OK;
  }
};

}  // namespace
}  // namespace helix

// The list is "KEY=folder" entries, each ended by a NUL, and an empty entry
// last. DT_Plugins, DT_Codecs, DT_EncSDK and DT_Common must all name folders
// that exist; on failure the paths set before stay.
HELIX_EXPORT helix::HX_RESULT SetDLLAccessPath(const char* pathList) {
  using namespace helix;
  if (!pathList) return hxr::POINTER;
  std::map<std::string, std::string> entries;
  // Steps over each entry and its NUL; an empty entry ends the loop. "DT_Plugins=/a", NUL,
  // "DT_Codecs=/b", NUL, NUL gives two entries. The caller must supply that final empty entry, as
  // nothing else marks the end.
  for (const char* p = pathList; *p; p += std::strlen(p) + 1) {
    const std::string entry(p);
    const auto eq = entry.find('=');
    // An entry without '=' or with an empty key rejects the whole list.
    if (eq == std::string::npos || eq == 0) return hxr::INVALIDARG;
    entries[entry.substr(0, eq)] = entry.substr(eq + 1);
    // Counts distinct keys. A repeated key replaces its earlier value, and unknown keys are
    // accepted and ignored.
    if (entries.size() > 64) return hxr::INVALIDARG;
  }
  // All four folders are checked before the shared paths are touched, so a bad list cannot leave a
  // mixture of old and new ones.
  for (const char* key : {"DT_Plugins", "DT_Codecs", "DT_EncSDK", "DT_Common"}) {
    const auto it = entries.find(key);
    if (it == entries.end() || !IsFolder(it->second)) return hxr::INVALID_PATH;
  }
  AccessPaths& paths = Paths();
  std::lock_guard lock(paths.mutex);
  paths.plugins = entries["DT_Plugins"];
  paths.codecs = entries["DT_Codecs"];
  paths.tools = entries["DT_EncSDK"];
  paths.common = entries["DT_Common"];
  paths.set = true;
  return hxr::OK;
}

// Fails with NOT_INITIALIZED until SetDLLAccessPath has succeeded.
HELIX_EXPORT helix::HX_RESULT RMACreateRMJobFactory(helix::IJobFactory** factory) {
  using namespace helix;
  if (!factory) return hxr::POINTER;
  *factory = nullptr;
  {
    // The lock covers just the test; it is released before the factory is made.
    std::lock_guard lock(Paths().mutex);
    if (!Paths().set) return hxr::NOT_INITIALIZED;
  }
  *factory = new (std::nothrow) JobFactory;
  return *factory ? hxr::OK : hxr::OUTOFMEMORY;
}
