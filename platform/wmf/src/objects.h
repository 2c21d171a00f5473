// The runtime's objects inside the library: reference counting, text helpers,
// and the stream configuration shared by codec formats, profiles and writers.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "wmf/wmsdk.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace wmf::detail {

// Reference counting for an object implementing one or more interfaces; a new
// object starts with a count of 1.
template <class... Interfaces>
class Object : public Interfaces... {
public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

private:
  std::atomic<ULONG> refs_{1};
};

// Hands out `object` as interface `out`, with one more reference.
template <class I>
HRESULT Give(I* object, void** out) {
  object->AddRef();
  *out = object;
  return S_OK;
}

std::u16string ToUtf16(const std::string& text);
std::string ToUtf8(const WCHAR* text);
// Copies `text` (with its terminator) into a caller's buffer of *length characters.
template <class Length>
HRESULT CopyText(const std::u16string& text, WCHAR* buffer, Length* length) {
  if (!length) return E_POINTER;
  const std::size_t needed = text.size() + 1;
  if (!buffer) {
    *length = static_cast<Length>(needed);
    return S_OK;
  }
  if (*length < needed) {
    *length = static_cast<Length>(needed);
    return E_INVALIDARG;
  }
  std::memcpy(buffer, text.c_str(), needed * sizeof(WCHAR));
  *length = static_cast<Length>(needed);
  return S_OK;
}

// A media type with its own copy of the format block.
class MediaType {
public:
  MediaType() = default;
  explicit MediaType(const WM_MEDIA_TYPE& type) { Set(type); }
  void Set(const WM_MEDIA_TYPE& type);
  bool Empty() const { return !set_; }
  const WM_MEDIA_TYPE& Header() const { return header_; }
  const std::vector<BYTE>& Format() const { return format_; }
  // The record followed by the format block, as GetMediaType hands it out.
  HRESULT CopyOut(WM_MEDIA_TYPE* type, DWORD* size) const;
  // The format block as T when it is that big and of that format type.
  template <class T>
  const T* FormatAs(const GUID& formatType) const {
    if (!set_ || !(header_.formattype == formatType) || format_.size() < sizeof(T)) return nullptr;
    return reinterpret_cast<const T*>(format_.data());
  }

private:
  bool set_ = false;
  WM_MEDIA_TYPE header_{};
  std::vector<BYTE> format_;
};

// A stream of a profile, a codec format or a writer's stream: its number,
// names, bit rate, buffer window, media type and, for video, key-frame spacing
// and quality.
class StreamConfig final : public Object<IWMStreamConfig, IWMVideoMediaProps> {
public:
  explicit StreamConfig(const GUID& type) : type_(type) {}
  StreamConfig* Clone() const;

  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT GetStreamType(GUID* type) override;
  HRESULT GetStreamNumber(WORD* number) override;
  HRESULT SetStreamNumber(WORD number) override;
  HRESULT GetStreamName(WCHAR* name, WORD* length) override { return CopyText(name_, name, length); }
  HRESULT SetStreamName(const WCHAR* name) override;
  HRESULT GetConnectionName(WCHAR* name, WORD* length) override { return CopyText(connection_, name, length); }
  HRESULT SetConnectionName(const WCHAR* name) override;
  HRESULT GetBitrate(DWORD* bitsPerSecond) override;
  HRESULT SetBitrate(DWORD bitsPerSecond) override;
  HRESULT GetBufferWindow(DWORD* milliseconds) override;
  HRESULT SetBufferWindow(DWORD milliseconds) override;
  // IWMMediaProps / IWMVideoMediaProps
  HRESULT GetType(GUID* type) override { return GetStreamType(type); }
  HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override { return media_.CopyOut(type, size); }
  HRESULT SetMediaType(const WM_MEDIA_TYPE* type) override;
  HRESULT GetMaxKeyFrameSpacing(LONGLONG* time) override;
  HRESULT SetMaxKeyFrameSpacing(LONGLONG time) override;
  HRESULT GetQuality(DWORD* quality) override;
  HRESULT SetQuality(DWORD quality) override;

  const GUID& Type() const { return type_; }
  WORD Number() const { return number_; }
  DWORD Bitrate() const { return bitrate_; }
  DWORD BufferWindow() const { return bufferWindow_; }
  LONGLONG KeyFrameSpacing() const { return keySpacing_; }
  DWORD Quality() const { return quality_; }
  const MediaType& Media() const { return media_; }

private:
  GUID type_;
  WORD number_ = 0;
  std::u16string name_;
  std::u16string connection_;
  DWORD bitrate_ = 0;
  DWORD bufferWindow_ = 0xFFFFFFFF;
  LONGLONG keySpacing_ = 80000000;  // 8 s
  DWORD quality_ = 75;
  MediaType media_;
};

// The encoder of a video or audio subtype; AV_CODEC_ID_NONE for others.
AVCodecID VideoCodecFor(const GUID& subtype);
AVCodecID AudioCodecFor(WORD formatTag);

// The default key-frame window and buffer window the runtime uses.
constexpr DWORD kDefaultBufferWindow = 3000;

}  // namespace wmf::detail
