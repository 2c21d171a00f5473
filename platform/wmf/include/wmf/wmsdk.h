// The Windows Media runtime's interfaces as the program and the factory library
// use them: COM-shaped objects (reference counts, interfaces asked for by id,
// HRESULT results), media types, and the three creation functions of
// libwmvcore.so. Times are in 100-nanosecond units; texts are UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wmf {

using HRESULT = std::int32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using REFERENCE_TIME = std::int64_t;
using BOOL = std::int32_t;
using ULONG = std::uint32_t;
using WCHAR = char16_t;

// ---------------------------------------------------------------------------
// Results

constexpr HRESULT MakeResult(std::uint32_t code) { return static_cast<HRESULT>(code); }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeResult(0x80004003u);
constexpr HRESULT E_ABORT = MakeResult(0x80004004u);
constexpr HRESULT E_FAIL = MakeResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeResult(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057u);
// A system error number (errno) as a result.
constexpr HRESULT HResultFromErrno(int error) {
  return MakeResult(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}
constexpr HRESULT HRESULT_DISK_FULL = MakeResult(0x80070070u);  // ERROR_DISK_FULL
constexpr HRESULT HRESULT_FILE_NOT_FOUND = MakeResult(0x80070002u);
constexpr HRESULT HRESULT_ACCESS_DENIED = MakeResult(0x80070005u);

// The runtime's own results.
constexpr HRESULT NS_E_INVALID_REQUEST = MakeResult(0xC00D002Bu);      // call out of order
constexpr HRESULT NS_E_INVALID_INPUT_FORMAT = MakeResult(0xC00D0BC2u);  // no usable audio format
constexpr HRESULT NS_E_INVALID_OUTPUT_FORMAT = MakeResult(0xC00D0BC4u); // not a video format
constexpr HRESULT NS_E_INVALID_STREAM = MakeResult(0xC00D0BC5u);        // unknown stream or input
constexpr HRESULT NS_E_VIDEO_CODEC_ERROR = MakeResult(0xC00D0BC9u);     // the codec refused
constexpr HRESULT NS_E_AUDIO_CODEC_ERROR = MakeResult(0xC00D0BCAu);
constexpr HRESULT NS_E_INVALID_DATA = MakeResult(0xC00D0BCFu);          // not a Windows Media file
constexpr HRESULT NS_E_FILE_WRITE = MakeResult(0xC00D0BD1u);            // writing the file failed

// ---------------------------------------------------------------------------
// Ids

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
using IID = GUID;

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IWMMediaProps = {0x96406BCE, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_IWMVideoMediaProps = {0x96406BCF, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_IWMStreamConfig = {0x96406BDC, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_IWMProfile = {0x96406BDB, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_IWMProfileManager = {0xD16679F2, 0x6CA0, 0x472D, {0x8D, 0x31, 0x2F, 0x5D, 0x55, 0xAE, 0xE1, 0x55}};
constexpr IID IID_IWMCodecInfo = {0xA970F41E, 0x34DE, 0x4A98, {0xB3, 0xBA, 0xE4, 0xB3, 0xCA, 0x75, 0x28, 0xF0}};
constexpr IID IID_IWMCodecInfo2 = {0xAA65E273, 0xB686, 0x4056, {0x91, 0xEC, 0xDD, 0x76, 0x8D, 0x4D, 0xF7, 0x10}};
constexpr IID IID_IWMWriter = {0x96406BD4, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_IWMInputMediaProps = {0x96406BD5, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_IWMHeaderInfo = {0x96406BDA, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_IWMWriterAdvanced = {0x96406BE3, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
constexpr IID IID_INSSBuffer = {0xE1CD3524, 0x03D7, 0x11D2, {0x9E, 0xED, 0x00, 0x60, 0x97, 0xD2, 0xD7, 0xCF}};
constexpr IID IID_IWMIndexer = {0x6D7CDC71, 0x9888, 0x11D3, {0x8E, 0xDC, 0x00, 0xC0, 0x4F, 0x61, 0x09, 0xCF}};
constexpr IID IID_IWMStatusCallback = {0x6D7CDC70, 0x9888, 0x11D3, {0x8E, 0xDC, 0x00, 0xC0, 0x4F, 0x61, 0x09, 0xCF}};

// Media major types, subtypes and format types.
constexpr GUID WMMEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID WMMEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The base of the subtypes named after a FOURCC or a wave format tag (Data1).
constexpr GUID WMMEDIASUBTYPE_Base = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID WMMEDIASUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID WMMEDIASUBTYPE_WMV1 = {0x31564D57, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID WMMEDIASUBTYPE_WMV2 = {0x32564D57, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID MEDIASUBTYPE_RGB565 = {0xE436EB7B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_RGB555 = {0xE436EB7C, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_RGB24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_RGB32 = {0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID WMFORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr GUID WMFORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// Wave format tags of the audio codecs.
constexpr WORD WAVE_FORMAT_PCM = 0x0001;
constexpr WORD WAVE_FORMAT_MSAUDIO1 = 0x0160;  // Windows Media Audio V1
constexpr WORD WAVE_FORMAT_WMAUDIO2 = 0x0161;  // Windows Media Audio V2

// ---------------------------------------------------------------------------
// Records

struct RECT {
  LONG left, top, right, bottom;
};

#pragma pack(push, 2)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of codec data following the record
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

#pragma pack(push, 4)
struct WMVIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;  // for 16-bit frames followed by three colour masks
};
#pragma pack(pop)
static_assert(sizeof(WMVIDEOINFOHEADER) == 88);

// A media type; pbFormat points to cbFormat bytes of the format block
// (WMVIDEOINFOHEADER or WAVEFORMATEX). GetMediaType copies the block right after
// the record, so one buffer of the reported size holds both.
struct WM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  void* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};

enum WMT_VERSION : DWORD {
  WMT_VER_4_0 = 0x00040000,
  WMT_VER_7_0 = 0x00070000,
  WMT_VER_8_0 = 0x00080000,
  WMT_VER_9_0 = 0x00090000,
};

enum WMT_ATTR_DATATYPE : DWORD {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6,
};

enum WMT_STATUS : DWORD {
  WMT_ERROR = 0,
  WMT_OPENED = 1,
  WMT_STARTED = 11,
  WMT_STOPPED = 12,
  WMT_CLOSED = 13,
  WMT_INDEX_PROGRESS = 16,
};

// WriteSample flags.
constexpr DWORD WM_SF_CLEANPOINT = 0x1;

// ---------------------------------------------------------------------------
// Interfaces

class IUnknown {
public:
  virtual ~IUnknown() = default;
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

class IWMMediaProps : public IUnknown {
public:
  virtual HRESULT GetType(GUID* type) = 0;
  // With `type` null, *size receives the bytes needed (record and format block).
  virtual HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) = 0;
  virtual HRESULT SetMediaType(const WM_MEDIA_TYPE* type) = 0;
};

class IWMVideoMediaProps : public IWMMediaProps {
public:
  virtual HRESULT GetMaxKeyFrameSpacing(LONGLONG* time) = 0;
  virtual HRESULT SetMaxKeyFrameSpacing(LONGLONG time) = 0;
  virtual HRESULT GetQuality(DWORD* quality) = 0;
  virtual HRESULT SetQuality(DWORD quality) = 0;  // 0..100, 100 sharpest
};

class IWMStreamConfig : public IUnknown {
public:
  virtual HRESULT GetStreamType(GUID* type) = 0;
  virtual HRESULT GetStreamNumber(WORD* number) = 0;
  virtual HRESULT SetStreamNumber(WORD number) = 0;
  // Texts: *length is in characters with the terminator; a null buffer asks for it.
  virtual HRESULT GetStreamName(WCHAR* name, WORD* length) = 0;
  virtual HRESULT SetStreamName(const WCHAR* name) = 0;
  virtual HRESULT GetConnectionName(WCHAR* name, WORD* length) = 0;
  virtual HRESULT SetConnectionName(const WCHAR* name) = 0;
  virtual HRESULT GetBitrate(DWORD* bitsPerSecond) = 0;
  virtual HRESULT SetBitrate(DWORD bitsPerSecond) = 0;
  virtual HRESULT GetBufferWindow(DWORD* milliseconds) = 0;
  // 0xFFFFFFFF: the runtime's default window.
  virtual HRESULT SetBufferWindow(DWORD milliseconds) = 0;
};

class IWMProfile : public IUnknown {
public:
  virtual HRESULT GetVersion(WMT_VERSION* version) = 0;
  virtual HRESULT GetStreamCount(DWORD* count) = 0;
  virtual HRESULT GetStream(DWORD index, IWMStreamConfig** config) = 0;
  // A new stream configuration of the major type, not yet part of the profile.
  virtual HRESULT CreateNewStream(const GUID& type, IWMStreamConfig** config) = 0;
  // Copies the configuration into the profile.
  virtual HRESULT AddStream(IWMStreamConfig* config) = 0;
};

class IWMCodecInfo : public IUnknown {
public:
  virtual HRESULT GetCodecInfoCount(const GUID& type, DWORD* count) = 0;
  virtual HRESULT GetCodecFormatCount(const GUID& type, DWORD codec, DWORD* count) = 0;
  virtual HRESULT GetCodecFormat(const GUID& type, DWORD codec, DWORD format, IWMStreamConfig** config) = 0;
};

class IWMCodecInfo2 : public IWMCodecInfo {
public:
  // *length in characters with the terminator; a null buffer asks for it.
  virtual HRESULT GetCodecName(const GUID& type, DWORD codec, WCHAR* name, DWORD* length) = 0;
  virtual HRESULT GetCodecFormatDesc(const GUID& type, DWORD codec, DWORD format, IWMStreamConfig** config,
                                     WCHAR* description, DWORD* length) = 0;
};

class IWMProfileManager : public IUnknown {
public:
  virtual HRESULT CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) = 0;
};

class INSSBuffer : public IUnknown {
public:
  virtual HRESULT GetLength(DWORD* length) = 0;
  virtual HRESULT SetLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* length) = 0;
  virtual HRESULT GetBuffer(BYTE** buffer) = 0;
  virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;
};

class IWMInputMediaProps : public IWMMediaProps {
public:
  virtual HRESULT GetConnectionName(WCHAR* name, WORD* length) = 0;
};

class IWMWriter : public IUnknown {
public:
  virtual HRESULT SetProfile(IWMProfile* profile) = 0;
  virtual HRESULT SetOutputFilename(const WCHAR* path) = 0;
  virtual HRESULT GetInputCount(DWORD* count) = 0;
  virtual HRESULT GetInputProps(DWORD input, IWMInputMediaProps** props) = 0;
  virtual HRESULT SetInputProps(DWORD input, IWMInputMediaProps* props) = 0;
  virtual HRESULT BeginWriting() = 0;
  // Finishes and closes the file; the writer can then begin a new one.
  virtual HRESULT EndWriting() = 0;
  virtual HRESULT AllocateSample(DWORD size, INSSBuffer** sample) = 0;
  // `time` is the sample's presentation time in 100-ns units.
  virtual HRESULT WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer* sample) = 0;
  // Writes what is queued so far, up to where every stream has got to.
  virtual HRESULT Flush() = 0;
};

class IWMHeaderInfo : public IUnknown {
public:
  // Stream 0 holds the file's attributes: Title, Author, Copyright, Description.
  // `length` is in bytes (for strings: UTF-16 with the terminator).
  virtual HRESULT GetAttributeByName(WORD* stream, const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                     WORD* length) = 0;
  virtual HRESULT SetAttribute(WORD stream, const WCHAR* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                               WORD length) = 0;
};

class IWMWriterAdvanced : public IUnknown {
public:
  virtual HRESULT GetSyncTolerance(DWORD* milliseconds) = 0;
  virtual HRESULT SetSyncTolerance(DWORD milliseconds) = 0;
  virtual HRESULT SetLiveSource(BOOL live) = 0;
  virtual HRESULT IsRealTime(BOOL* realTime) = 0;
  // The presentation time up to which samples have been written.
  virtual HRESULT GetWriterTime(QWORD* time) = 0;
};

class IWMStatusCallback : public IUnknown {
public:
  // May be called on a thread of the runtime; `value` points to data of `type`.
  virtual HRESULT OnStatus(WMT_STATUS status, HRESULT result, WMT_ATTR_DATATYPE type, BYTE* value,
                           void* context) = 0;
};

class IWMIndexer : public IUnknown {
public:
  // Starts indexing the file on a thread of the indexer and returns at once.
  // Reports WMT_STARTED, WMT_INDEX_PROGRESS (a DWORD percentage), WMT_ERROR on
  // failure, and WMT_CLOSED last in every case. The file is replaced only by a
  // whole indexed copy.
  virtual HRESULT StartIndexing(const WCHAR* path, IWMStatusCallback* callback, void* context) = 0;
  virtual HRESULT Cancel() = 0;
};

// Owns one reference of a runtime object.
template <class T>
class ComPtr {
public:
  ComPtr() = default;
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~ComPtr() { reset(); }
  ComPtr& operator=(ComPtr o) {
    T* t = p_;
    p_ = o.p_;
    o.p_ = t;
    return *this;
  }
  // Takes over a reference the caller holds.
  static ComPtr Attach(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  // Adds a reference of its own.
  static ComPtr Share(T* p) {
    if (p) p->AddRef();
    return Attach(p);
  }
  void reset() {
    if (T* p = p_) {
      p_ = nullptr;
      p->Release();
    }
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  // The object's interface `iid` as U (an empty pointer when it has none).
  template <class U>
  ComPtr<U> As(const IID& iid) const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(iid, out.put_void());
    return out;
  }

private:
  T* p_ = nullptr;
};

}  // namespace wmf

// The runtime's creation functions (exported by libwmvcore.so).
extern "C" {
wmf::HRESULT WMCreateProfileManager(wmf::IWMProfileManager** manager);
wmf::HRESULT WMCreateWriter(wmf::IUnknown* reserved, wmf::IWMWriter** writer);
wmf::HRESULT WMCreateIndexer(wmf::IWMIndexer** indexer);
}
