// The RealMedia encoding SDK's programming interface: result codes, interface
// ids, and the reference-counted interfaces of the job factory and its objects.
//
// The SDK is two shared libraries in the program's helix folder: the run-time
// library (libpncrt.so) and the encoder library (tools/librmse3290.so), which
// exports SetDLLAccessPath and RMACreateRMJobFactory. Every other operation is
// a method of an interface below. Interfaces have no virtual destructor, so
// their method numbers (query, add-reference and release first) are fixed by
// the order of declaration: callers rely on them, keep them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace helix {

using HX_RESULT = std::int32_t;

namespace hxr {
inline constexpr HX_RESULT OK = 0;
inline constexpr HX_RESULT FALSE_ = 1;
inline constexpr HX_RESULT NOTIMPL = static_cast<HX_RESULT>(0x80004001u);
inline constexpr HX_RESULT NOINTERFACE = static_cast<HX_RESULT>(0x80004002u);
inline constexpr HX_RESULT POINTER = static_cast<HX_RESULT>(0x80004003u);
inline constexpr HX_RESULT FAIL = static_cast<HX_RESULT>(0x80004005u);
inline constexpr HX_RESULT NOT_INITIALIZED = static_cast<HX_RESULT>(0x80040007u);
inline constexpr HX_RESULT INVALID_PATH = static_cast<HX_RESULT>(0x80040009u);
inline constexpr HX_RESULT UNSUPPORTED_FORMAT = static_cast<HX_RESULT>(0x8004000Eu);
inline constexpr HX_RESULT PROP_NOT_FOUND = static_cast<HX_RESULT>(0x80040010u);
inline constexpr HX_RESULT PROP_TYPE_MISMATCH = static_cast<HX_RESULT>(0x80040011u);
inline constexpr HX_RESULT LOCKED = static_cast<HX_RESULT>(0x80040012u);
inline constexpr HX_RESULT INVALID_STATE = static_cast<HX_RESULT>(0x80040013u);
inline constexpr HX_RESULT INCOMPLETE_SETUP = static_cast<HX_RESULT>(0x80040014u);
inline constexpr HX_RESULT NO_PLUGIN = static_cast<HX_RESULT>(0x80040015u);
inline constexpr HX_RESULT NO_CODEC = static_cast<HX_RESULT>(0x80040016u);
inline constexpr HX_RESULT ENCODER_FAILED = static_cast<HX_RESULT>(0x80040017u);
// An encoded frame is larger than a packet of the file may be (64 KB).
inline constexpr HX_RESULT FRAME_TOO_LARGE = static_cast<HX_RESULT>(0x80040018u);
inline constexpr HX_RESULT ACCESS_DENIED = static_cast<HX_RESULT>(0x80070005u);
inline constexpr HX_RESULT OUTOFMEMORY = static_cast<HX_RESULT>(0x8007000Eu);
inline constexpr HX_RESULT WRITE_FAULT = static_cast<HX_RESULT>(0x8007001Du);
inline constexpr HX_RESULT INVALIDARG = static_cast<HX_RESULT>(0x80070057u);
inline constexpr HX_RESULT DISK_FULL = static_cast<HX_RESULT>(0x80070070u);
inline constexpr bool Succeeded(HX_RESULT r) { return r >= 0; }
inline constexpr bool Failed(HX_RESULT r) { return r < 0; }
// A system error number (errno) as a result code.
inline HX_RESULT FromErrno(int error) {
  switch (error) {
    case 0: return OK;
    case ENOSPC: case EDQUOT: case EFBIG: return DISK_FULL;
    case EACCES: case EPERM: case EROFS: return ACCESS_DENIED;
    case ENOMEM: return OUTOFMEMORY;
    case ENOENT: case ENOTDIR: return static_cast<HX_RESULT>(0x80070003u);
    default: return WRITE_FAULT;
  }
}
}  // namespace hxr

struct GUID {
  std::uint32_t d1;
  std::uint16_t d2, d3;
  std::uint8_t d4[8];
  bool operator==(const GUID& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};
using REFIID = const GUID&;

namespace iid {
inline constexpr GUID Unknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID EncodingJob = {0x06ADF590, 0x64C6, 0x48FC, {0xA5, 0xFB, 0xDA, 0x1A, 0xB6, 0xFB, 0x45, 0xF4}};
inline constexpr GUID PropertyBag = {0x4C959CF0, 0x35F9, 0x40F2, {0x84, 0xDD, 0x09, 0x15, 0x37, 0x70, 0x2C, 0x34}};
inline constexpr GUID Input = {0x8EF8B674, 0x85AA, 0x428A, {0xBD, 0xAD, 0x12, 0x55, 0x29, 0xE7, 0x47, 0x02}};
inline constexpr GUID SampleDelivery = {0x4AEAA9E4, 0x0F44, 0x4F5C, {0xBD, 0x45, 0x82, 0x46, 0x61, 0x4D, 0x0C, 0x70}};
inline constexpr GUID VideoFormat = {0xDD001A92, 0x18CF, 0x410C, {0x91, 0xB6, 0x24, 0x1E, 0x74, 0xA4, 0xF5, 0x09}};
inline constexpr GUID OutputProfile = {0x27F7E0E3, 0x6FD2, 0x11D5, {0x96, 0xE7, 0x00, 0xD0, 0xB7, 0x06, 0x8A, 0x6E}};
inline constexpr GUID Destination = {0xB09208E7, 0xA692, 0x4ACF, {0x9E, 0x59, 0x74, 0x64, 0xD7, 0xD5, 0x34, 0x89}};
inline constexpr GUID MediaProfile = {0xACAB0452, 0x6FED, 0x11D5, {0x96, 0xE7, 0x00, 0xD0, 0xB7, 0x06, 0x8A, 0x6E}};
inline constexpr GUID Audience = {0xDBE83632, 0x6FED, 0x11D5, {0x96, 0xE7, 0x00, 0xD0, 0xB7, 0x06, 0x8A, 0x6E}};
inline constexpr GUID VideoStream = {0x2BAAECD2, 0x7482, 0x11D5, {0x96, 0xE7, 0x00, 0xD0, 0xB7, 0x06, 0x8A, 0x6E}};
inline constexpr GUID SampleAllocator = {0x9F381347, 0x2A99, 0x4893, {0xB0, 0xD6, 0x85, 0xB1, 0xDE, 0xA2, 0x9B, 0x5E}};
inline constexpr GUID CodecEnumObject = {0x5FB23733, 0xB6CD, 0x4A9F, {0xA1, 0xC4, 0xFE, 0x62, 0x4C, 0xCE, 0x6A, 0x56}};
inline constexpr GUID CodecEnum = {0x71FBEBC2, 0xD36B, 0x4765, {0x8B, 0xBB, 0xB3, 0x87, 0x54, 0x08, 0xFB, 0x31}};
inline constexpr GUID EventSink = {0x7D8D5E8D, 0x9A0D, 0x459A, {0xB9, 0xC8, 0x73, 0x9B, 0x9F, 0xEE, 0xA8, 0x2F}};
// Not used by callers to create objects, only to query them.
inline constexpr GUID EventManager = {0x3E0AB2C1, 0x51D4, 0x4C6B, {0x9D, 0x2A, 0x6B, 0x1F, 0x50, 0x88, 0x43, 0xE1}};
inline constexpr GUID Sample = {0x6A1D3B70, 0x2C5E, 0x4F09, {0x8E, 0x44, 0x0D, 0x95, 0x71, 0xB2, 0x3C, 0x18}};
inline constexpr GUID CodecList = {0x9C47E1A5, 0x7B30, 0x4D8E, {0xA6, 0x1F, 0x22, 0xC9, 0x05, 0x6E, 0xB4, 0x7D}};
inline constexpr GUID Metadata = {0xB5F0C6D2, 0x1E8A, 0x47B3, {0x93, 0x5C, 0x71, 0x0A, 0xE4, 0x2D, 0x86, 0x9B}};
inline constexpr GUID JobFactory = {0x2D7C91E4, 0x6A0B, 0x4F35, {0xB8, 0x1E, 0x94, 0xC3, 0x57, 0x0D, 0xA2, 0x61}};
}  // namespace iid

// Property types answered by GetPropertyType.
enum PropertyType : std::uint32_t {
  PROP_NONE = 0, PROP_BOOL, PROP_INT, PROP_UINT, PROP_INT64, PROP_DOUBLE, PROP_STRING,
  PROP_UINT64, PROP_FLOAT, PROP_BUFFER, PROP_OBJECT,
};

// Sample flags.
inline constexpr std::uint32_t SAMPLE_END_OF_STREAM = 4;

// Colour format codes of the video input pin: bottom-up rows of 24-bit BGR,
// 32-bit BGRX, 16-bit 5-5-5 and 16-bit 5-6-5 pixels.
enum ColorFormat : std::uint32_t { COLOR_RGB24 = 0, COLOR_RGB32 = 2, COLOR_RGB555 = 4, COLOR_RGB565 = 6 };

// Event codes sent to subscribed sinks.
enum EventCode : std::uint32_t { EVENT_ENCODING_STARTED = 0, EVENT_ENCODING_FINISHED = 1 };

// Job states answered by IEncodingJob::GetState.
enum JobState : std::uint32_t { JOB_IDLE = 0, JOB_ENCODING = 1, JOB_FINISHED = 2, JOB_CANCELLED = 3 };

class IUnknown {
 public:
  virtual HX_RESULT QueryInterface(REFIID id, void** out) = 0;  // 0
  virtual std::uint32_t AddRef() = 0;                           // 1
  virtual std::uint32_t Release() = 0;                          // 2
 protected:
  ~IUnknown() = default;
};

// Typed named values. Strings handed out stay owned by the container and stay
// valid until the property is set again or removed.
class IPropertyContainer : public IUnknown {
 public:
  virtual HX_RESULT GetPropertyType(const char* name, std::uint32_t* type) = 0;            // 3
  virtual HX_RESULT GetBool(const char* name, int* value) = 0;                             // 4
  virtual HX_RESULT SetBool(const char* name, int value) = 0;                              // 5
  virtual HX_RESULT GetInt(const char* name, std::int32_t* value) = 0;                     // 6
  virtual HX_RESULT SetInt(const char* name, std::int32_t value) = 0;                      // 7
  virtual HX_RESULT GetUInt(const char* name, std::uint32_t* value) = 0;                   // 8
  virtual HX_RESULT SetUInt(const char* name, std::uint32_t value) = 0;                    // 9
  virtual HX_RESULT GetInt64(const char* name, std::int64_t* value) = 0;                   // 10
  virtual HX_RESULT SetInt64(const char* name, std::int64_t value) = 0;                    // 11
  virtual HX_RESULT GetDouble(const char* name, double* value) = 0;                        // 12
  virtual HX_RESULT SetDouble(const char* name, double value) = 0;                         // 13
  virtual HX_RESULT GetString(const char* name, const char** value) = 0;                   // 14
  virtual HX_RESULT SetString(const char* name, const char* value) = 0;                    // 15
  virtual HX_RESULT GetUInt64(const char* name, std::uint64_t* value) = 0;                 // 16
  virtual HX_RESULT SetUInt64(const char* name, std::uint64_t value) = 0;                  // 17
  virtual HX_RESULT GetFloat(const char* name, float* value) = 0;                          // 18
  virtual HX_RESULT SetFloat(const char* name, float value) = 0;                           // 19
  virtual HX_RESULT GetBuffer(const char* name, const void** data, std::uint32_t* size) = 0;  // 20
  virtual HX_RESULT SetBuffer(const char* name, const void* data, std::uint32_t size) = 0;    // 21
  virtual HX_RESULT GetObject(const char* name, IUnknown** value) = 0;                     // 22
  virtual HX_RESULT SetObject(const char* name, IUnknown* value) = 0;                      // 23
  virtual HX_RESULT RemoveProperty(const char* name) = 0;                                  // 24
  virtual HX_RESULT RemoveAllProperties() = 0;                                             // 25
  virtual HX_RESULT GetPropertyCount(std::uint32_t* count) = 0;                            // 26
  virtual HX_RESULT GetPropertyName(std::uint32_t index, const char** name) = 0;           // 27
  // Copies every property into `to` (overwriting properties of the same name).
  virtual HX_RESULT CopyProperties(IPropertyContainer* to) = 0;                            // 28
  // OK when the property exists, FALSE_ when not.
  virtual HX_RESULT HasProperty(const char* name) = 0;                                     // 29
 protected:
  ~IPropertyContainer() = default;
};

// A part of an encoding job's set-up: properties, child parts and a lock that
// the job takes while it encodes (setting a property then fails with LOCKED).
class IEncodingComponent : public IPropertyContainer {
 public:
  virtual HX_RESULT GetKind(const char** kind) = 0;                                        // 30
  // OK when the part and its children hold what encoding needs; otherwise
  // INCOMPLETE_SETUP, with the reason in GetLastErrorText.
  virtual HX_RESULT Validate() = 0;                                                        // 31
  virtual HX_RESULT GetParent(IUnknown** parent) = 0;                                      // 32
  virtual HX_RESULT SetParent(IUnknown* parent) = 0;                                       // 33
  virtual HX_RESULT GetChildCount(std::uint32_t* count) = 0;                               // 34
  virtual HX_RESULT GetChild(std::uint32_t index, IUnknown** child) = 0;                   // 35
  virtual HX_RESULT RemoveChild(std::uint32_t index) = 0;                                  // 36
  virtual HX_RESULT RemoveAllChildren() = 0;                                               // 37
  virtual HX_RESULT IsLocked() = 0;                                                        // 38: OK locked, FALSE_ not
  virtual HX_RESULT Lock() = 0;                                                            // 39
  virtual HX_RESULT Unlock() = 0;                                                          // 40
  virtual HX_RESULT GetLastErrorText(const char** text) = 0;                               // 41
 protected:
  ~IEncodingComponent() = default;
};

class IEventSink : public IUnknown {
 public:
  virtual HX_RESULT HandleEvent(std::uint32_t code, std::uint32_t value1, std::uint32_t value2,
                                std::uint32_t value3) = 0;                                 // 3
 protected:
  ~IEventSink() = default;
};

class IEventManager : public IUnknown {
 public:
  virtual HX_RESULT Subscribe(IEventSink* sink) = 0;                                       // 3
  virtual HX_RESULT Unsubscribe(IEventSink* sink) = 0;                                     // 4
  // Sends the event to every subscribed sink (from the calling thread).
  virtual HX_RESULT Send(std::uint32_t code, std::uint32_t value1, std::uint32_t value2,
                         std::uint32_t value3) = 0;                                        // 5
 protected:
  ~IEventManager() = default;
};

class ISample : public IUnknown {
 public:
  virtual HX_RESULT GetAllocatedSize(std::uint32_t* size) = 0;                             // 3
  virtual HX_RESULT SetDataSize(std::uint32_t size) = 0;                                   // 4
  virtual HX_RESULT GetDataSize(std::uint32_t* size) = 0;                                  // 5
  virtual HX_RESULT GetMediaType(std::uint32_t* type) = 0;                                 // 6
  virtual HX_RESULT SetMediaType(std::uint32_t type) = 0;                                  // 7
  // The writable buffer of the allocated size.
  virtual void* GetDataPointer() = 0;                                                      // 8
  virtual HX_RESULT CopyFrom(ISample* other) = 0;                                          // 9
  virtual HX_RESULT GetFlags(std::uint32_t* flags) = 0;                                    // 10
  virtual HX_RESULT SetFlags(std::uint32_t flags) = 0;                                     // 11
  virtual HX_RESULT GetStartTime(std::int64_t* ms) = 0;                                    // 12
  virtual HX_RESULT GetEndTime(std::int64_t* ms) = 0;                                      // 13
  virtual HX_RESULT SetStartTime(std::int64_t ms) = 0;                                     // 14
  virtual HX_RESULT SetEndTime(std::int64_t ms) = 0;                                       // 15
  virtual HX_RESULT SetTime(std::int64_t startMs, std::int64_t endMs) = 0;                 // 16
  virtual HX_RESULT GetTime(std::int64_t* startMs, std::int64_t* endMs) = 0;               // 17
 protected:
  ~ISample() = default;
};

class ISampleAllocator : public IUnknown {
 public:
  virtual HX_RESULT AllocateSample(std::uint32_t size, ISample** sample) = 0;              // 3
  // Samples handed out and not yet released.
  virtual HX_RESULT GetOutstandingCount(std::uint32_t* count) = 0;                         // 4
 protected:
  ~ISampleAllocator() = default;
};

// The sample-delivery side of an input pin.
class ISampleDelivery : public IUnknown {
 public:
  // Queues the sample for the encoder; may wait while the queue is full.
  virtual HX_RESULT DeliverSample(ISample* sample) = 0;                                    // 3
  virtual HX_RESULT IsEnabled() = 0;                                                       // 4: OK enabled, FALSE_ not
  virtual HX_RESULT Enable(int enable) = 0;                                                // 5
  virtual HX_RESULT GetPinName(const char** name) = 0;                                     // 6
 protected:
  ~ISampleDelivery() = default;
};

// The format side of a video input pin.
class IVideoPinFormat : public IUnknown {
 public:
  virtual HX_RESULT GetFrameSize(std::uint32_t* width, std::uint32_t* height) = 0;         // 3
  virtual HX_RESULT SetFrameSize(std::uint32_t width, std::uint32_t height) = 0;           // 4
  virtual HX_RESULT GetColorFormat(std::uint32_t* code) = 0;                               // 5
  virtual HX_RESULT SetColorFormat(std::uint32_t code) = 0;                                // 6
  virtual HX_RESULT GetFrameRate(double* rate) = 0;                                        // 7
  virtual HX_RESULT SetFrameRate(double rate) = 0;                                         // 8
 protected:
  ~IVideoPinFormat() = default;
};

class IInput : public IPropertyContainer {
 public:
  virtual HX_RESULT GetPinCount(std::uint32_t* count) = 0;                                 // 30
  virtual HX_RESULT GetPin(std::uint32_t index, IUnknown** pin) = 0;                       // 31
  virtual HX_RESULT GetPinByName(const char* name, IUnknown** pin) = 0;                    // 32
 protected:
  ~IInput() = default;
};

class IVideoStream : public IEncodingComponent {
 protected:
  ~IVideoStream() = default;
};

class IDestination : public IEncodingComponent {
 protected:
  ~IDestination() = default;
};

class IAudience : public IEncodingComponent {
 public:
  virtual HX_RESULT AddStream(IVideoStream* stream) = 0;                                   // 42
  virtual HX_RESULT GetStream(std::uint32_t index, IVideoStream** stream) = 0;             // 43
  virtual HX_RESULT GetStreamCount(std::uint32_t* count) = 0;                              // 44
 protected:
  ~IAudience() = default;
};

class IMediaProfile : public IEncodingComponent {
 public:
  virtual HX_RESULT AddAudience(IAudience* audience) = 0;                                  // 42
  virtual HX_RESULT GetAudience(std::uint32_t index, IAudience** audience) = 0;            // 43
  virtual HX_RESULT GetAudienceCount(std::uint32_t* count) = 0;                            // 44
 protected:
  ~IMediaProfile() = default;
};

class IOutputProfile : public IEncodingComponent {
 public:
  virtual HX_RESULT AddDestination(IDestination* destination) = 0;                         // 42
  virtual HX_RESULT GetDestination(std::uint32_t index, IDestination** destination) = 0;   // 43
  virtual HX_RESULT GetDestinationCount(std::uint32_t* count) = 0;                         // 44
  virtual HX_RESULT RemoveDestination(std::uint32_t index) = 0;                            // 45
  virtual HX_RESULT RemoveAllDestinations() = 0;                                           // 46
  virtual HX_RESULT GetMediaProfile(IMediaProfile** profile) = 0;                          // 47
  virtual HX_RESULT SetMediaProfile(IMediaProfile* profile) = 0;                           // 48
 protected:
  ~IOutputProfile() = default;
};

class IEncodingJob : public IEncodingComponent {
 public:
  // Starts encoding. With `block` 0 it returns once the job runs; samples are
  // then taken through the input's pin until one flagged end-of-stream.
  virtual HX_RESULT Start(int block) = 0;                                                  // 42
  // Stops at once: queued samples are dropped and the file is closed.
  virtual HX_RESULT Cancel() = 0;                                                          // 43
  virtual HX_RESULT GetState(std::uint32_t* state) = 0;                                    // 44
  // Waits up to `timeoutMs` (0xFFFFFFFF: no limit) for the job to finish;
  // FALSE_ when it did not within the time.
  virtual HX_RESULT WaitForCompletion(std::uint32_t timeoutMs) = 0;                        // 45
  virtual HX_RESULT SetInput(IInput* input) = 0;                                           // 46
  virtual HX_RESULT AddOutputProfile(IOutputProfile* profile) = 0;                         // 47
  virtual HX_RESULT GetOutputProfile(std::uint32_t index, IOutputProfile** profile) = 0;   // 48
  virtual HX_RESULT GetOutputProfileCount(std::uint32_t* count) = 0;                       // 49
  virtual HX_RESULT RemoveOutputProfile(std::uint32_t index) = 0;                          // 50
  virtual HX_RESULT GetInput(IInput** input) = 0;                                          // 51
  virtual HX_RESULT GetMetadata(IPropertyContainer** metadata) = 0;                        // 52
  // Frames written to the file so far, and the job's first failure (OK: none).
  virtual HX_RESULT GetProgress(std::uint32_t* framesWritten, HX_RESULT* error) = 0;       // 53
  virtual HX_RESULT GetEventManager(IEventManager** manager) = 0;                          // 54
 protected:
  ~IEncodingJob() = default;
};

class ICodecList : public IUnknown {
 public:
  virtual std::uint32_t GetCount() = 0;                                                    // 3
  virtual HX_RESULT GetItem(std::uint32_t index, IPropertyContainer** item) = 0;           // 4
 protected:
  ~ICodecList() = default;
};

class ICodecEnum : public IUnknown {
 public:
  // The codecs of the plug-in the filter names ("pluginType", "pluginName").
  virtual HX_RESULT GetCodecs(IPropertyContainer* filter, ICodecList** list) = 0;          // 3
 protected:
  ~ICodecEnum() = default;
};

class IJobFactory : public IUnknown {
 public:
  virtual HX_RESULT CreateObject(REFIID id, void** out) = 0;                               // 3
  virtual HX_RESULT CreateObjectWithProperties(REFIID id, IPropertyContainer* properties, void** out,
                                               std::uint32_t reserved1, std::uint32_t reserved2) = 0;  // 4
 protected:
  ~IJobFactory() = default;
};

// The two exports of the encoder library.
using SetDLLAccessPathFn = HX_RESULT (*)(const char* pathList);
using RMACreateRMJobFactoryFn = HX_RESULT (*)(IJobFactory** factory);

// Owns one reference to an SDK object.
template <class T> class HxPtr {
 public:
  HxPtr() = default;
  HxPtr(const HxPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
  HxPtr(HxPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~HxPtr() { reset(); }
  HxPtr& operator=(HxPtr o) { std::swap(p_, o.p_); return *this; }
  // Adopts a reference the caller already holds.
  static HxPtr Attach(T* p) { HxPtr h; h.p_ = p; return h; }
  // Takes a new reference.
  static HxPtr Share(T* p) { if (p) p->AddRef(); return Attach(p); }
  void reset() { if (T* p = std::exchange(p_, nullptr)) p->Release(); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() { reset(); return &p_; }
  void** put_void() { reset(); return reinterpret_cast<void**>(&p_); }
  T* Detach() { return std::exchange(p_, nullptr); }
  // Asks the object for another interface.
  template <class U> HX_RESULT As(REFIID id, HxPtr<U>& out) const {
    if (!p_) return hxr::POINTER;
    return p_->QueryInterface(id, out.put_void());
  }

 private:
  T* p_ = nullptr;
};

}  // namespace helix
