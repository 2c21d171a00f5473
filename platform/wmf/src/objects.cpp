/*
 * Converts text between UTF-8 and UTF-16 and implements the media type and stream settings that
 * the writer works from. MediaType keeps its format block in a vector of its own and hands it out
 * again behind the record, in one caller-supplied buffer. StreamConfig checks values as they are
 * set and returns them on request, and Clone gives the writer a private copy. The two codec
 * lookups at the end decide which streams can be encoded at all.
 */
#include "objects.h"

namespace wmf::detail {

// Malformed input becomes U+FFFD, so a damaged name never stops a conversion.
std::u16string ToUtf16(const std::string& text) {
  std::u16string out;
  // UTF-16 never needs more units here than the input has bytes, so this is enough room for the
  // whole result.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    char32_t c = s[i];
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    // A stray continuation byte, an impossible lead byte or a sequence cut off by the end of the
    // text costs one byte, and decoding resumes at the next.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= n) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for one, two or three further
    // bytes.
    if (extra > 0) c &= (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char b = s[i + static_cast<std::size_t>(k)];
      if ((b & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (b & 0x3F);
    }
    // A value written in more bytes than it needs is refused: C0 80 would decode to 0 and becomes
    // two U+FFFD instead.
    const bool overlong = (extra == 1 && c < 0x80) || (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
    if (!ok || overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(extra) + 1;
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string ToUtf8(const WCHAR* text) {
  std::string out;
  if (!text) return out;
  for (std::size_t i = 0; text[i]; ++i) {
    char32_t c = text[i];
    // Reading text[i + 1] stays within the string, since text[i] is not the terminator. A
    // surrogate without its partner becomes U+FFFD below.
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

void MediaType::Set(const WM_MEDIA_TYPE& type) {
  header_ = type;
  // A null block gives an empty copy whatever cbFormat says, and the size is then taken from the
  // copy, so the two always agree.
  format_.assign(type.pbFormat, type.pbFormat ? type.pbFormat + type.cbFormat : type.pbFormat);
  header_.cbFormat = static_cast<ULONG>(format_.size());
  // The caller's pointers are not kept; CopyOut sets pbFormat afresh for each receiver.
  header_.pbFormat = nullptr;
  header_.pUnk = nullptr;
  set_ = true;
}

HRESULT MediaType::CopyOut(WM_MEDIA_TYPE* type, DWORD* size) const {
  if (!size) return E_POINTER;
  if (!set_) return NS_E_INVALID_REQUEST;
  // Callers ask for the size with a null type first. A buffer that is too small also gets the
  // needed size back, with E_INVALIDARG.
  const DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + format_.size());
  if (!type) {
    *size = needed;
    return S_OK;
  }
  if (*size < needed) {
    *size = needed;
    return E_INVALIDARG;
  }
  *type = header_;
  // Points into the caller's own buffer, so the record and its block must stay together there.
  type->pbFormat = reinterpret_cast<BYTE*>(type + 1);
  if (!format_.empty()) std::memcpy(type->pbFormat, format_.data(), format_.size());
  *size = needed;
  return S_OK;
}

StreamConfig* StreamConfig::Clone() const {
  // The copy starts with a reference count of its own, 1, which belongs to the caller.
  auto* copy = new StreamConfig(type_);
  copy->number_ = number_;
  copy->name_ = name_;
  copy->connection_ = connection_;
  copy->bitrate_ = bitrate_;
  copy->bufferWindow_ = bufferWindow_;
  copy->keySpacing_ = keySpacing_;
  copy->quality_ = quality_;
  copy->media_ = media_;
  return copy;
}

HRESULT StreamConfig::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IWMStreamConfig) return Give(static_cast<IWMStreamConfig*>(this), out);
  if (iid == IID_IWMMediaProps) return Give(static_cast<IWMMediaProps*>(this), out);
  // The video interface is offered by video streams only, though the class implements it for all.
  if (iid == IID_IWMVideoMediaProps && type_ == WMMEDIATYPE_Video)
    return Give(static_cast<IWMVideoMediaProps*>(this), out);
  return E_NOINTERFACE;
}

HRESULT StreamConfig::GetStreamType(GUID* type) {
  if (!type) return E_POINTER;
  *type = type_;
  return S_OK;
}

HRESULT StreamConfig::GetStreamNumber(WORD* number) {
  if (!number) return E_POINTER;
  *number = number_;
  return S_OK;
}

HRESULT StreamConfig::SetStreamNumber(WORD number) {
  // ASF numbers streams 1 to 127.
  if (number < 1 || number > 127) return E_INVALIDARG;
  number_ = number;
  return S_OK;
}

HRESULT StreamConfig::SetStreamName(const WCHAR* name) {
  if (!name) return E_POINTER;
  name_ = name;
  return S_OK;
}

HRESULT StreamConfig::SetConnectionName(const WCHAR* name) {
  if (!name) return E_POINTER;
  connection_ = name;
  return S_OK;
}

HRESULT StreamConfig::GetBitrate(DWORD* bitsPerSecond) {
  if (!bitsPerSecond) return E_POINTER;
  *bitsPerSecond = bitrate_;
  return S_OK;
}

HRESULT StreamConfig::SetBitrate(DWORD bitsPerSecond) {
  // Zero is accepted; OpenVideoEncoder then uses 300000.
  bitrate_ = bitsPerSecond;
  return S_OK;
}

HRESULT StreamConfig::GetBufferWindow(DWORD* milliseconds) {
  if (!milliseconds) return E_POINTER;
  *milliseconds = bufferWindow_;
  return S_OK;
}

HRESULT StreamConfig::SetBufferWindow(DWORD milliseconds) {
  bufferWindow_ = milliseconds;
  return S_OK;
}

HRESULT StreamConfig::SetMediaType(const WM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // The major type is fixed at construction; a stream cannot turn from video into audio.
  if (!(type->majortype == type_)) return E_INVALIDARG;
  if (type->cbFormat > 0 && !type->pbFormat) return E_POINTER;
  media_.Set(*type);
  return S_OK;
}

HRESULT StreamConfig::GetMaxKeyFrameSpacing(LONGLONG* time) {
  if (!time) return E_POINTER;
  *time = keySpacing_;
  return S_OK;
}

HRESULT StreamConfig::SetMaxKeyFrameSpacing(LONGLONG time) {
  // In 100-ns units. Zero is allowed and makes every video frame a key frame, because the
  // encoder's interval is clamped to at least 1.
  if (time < 0) return E_INVALIDARG;
  keySpacing_ = time;
  return S_OK;
}

HRESULT StreamConfig::GetQuality(DWORD* quality) {
  if (!quality) return E_POINTER;
  *quality = quality_;
  return S_OK;
}

HRESULT StreamConfig::SetQuality(DWORD quality) {
  if (quality > 100) return E_INVALIDARG;
  quality_ = quality;
  return S_OK;
}

AVCodecID VideoCodecFor(const GUID& subtype) {
  if (subtype == WMMEDIASUBTYPE_WMV1) return AV_CODEC_ID_WMV1;
  if (subtype == WMMEDIASUBTYPE_WMV2) return AV_CODEC_ID_WMV2;
  // SetProfile refuses a stream whose lookup ends here.
  return AV_CODEC_ID_NONE;
}

AVCodecID AudioCodecFor(WORD formatTag) {
  if (formatTag == WAVE_FORMAT_MSAUDIO1) return AV_CODEC_ID_WMAV1;
  if (formatTag == WAVE_FORMAT_WMAUDIO2) return AV_CODEC_ID_WMAV2;
  return AV_CODEC_ID_NONE;
}

}  // namespace wmf::detail
