/*
 * Builds the RealMedia codec options and carries their settings to and from the registry.
 * Initialize loads the SDK, asks it for its video codecs and adds one options entry for each known
 * codec it reports; CreateWriter then works from the current entry. Each entry stores its settings
 * as one fixed-size binary value in a subkey named after its codec. The settings dialog is reached
 * through a pointer that stays null until SetRealMediaDialogs is called.
 */
#include "output/realmedia/realmediaformat.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/base/regkey.h"
#include "stringtable.h"

using namespace helix;

namespace {

RealMediaDialogs* g_dialogs = nullptr;

// Writes the lowest byte first whatever the machine's byte order: 64000 (0xFA00) is stored as 00
// FA 00 00.
void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t GetU32(const std::uint8_t* p) {
  // The top byte is widened to unsigned before the shift, since shifting a promoted int by 24
  // could reach the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// Four single bytes come first, then three 32-bit values at offsets 4, 8 and 12. FromBytes must
// mirror this layout, and changing it makes stored settings unreadable. The codec is left out
// because it names the registry key.
std::array<std::uint8_t, RealMediaSettings::kStoredSize> RealMediaSettings::ToBytes() const {
  std::array<std::uint8_t, kStoredSize> b{};
  b[0] = videoMode;
  b[1] = encodingType;
  b[2] = quality;
  b[3] = lossProtection;
  PutU32(&b[4], avgBitrate);
  PutU32(&b[8], maxBitrate);
  std::uint32_t latency;
  // Copies the bit pattern rather than converting the value, so the latency returns from the
  // registry exactly as it was.
  std::memcpy(&latency, &startupLatency, 4);
  PutU32(&b[12], latency);
  return b;
}

// Takes the bytes as they are, without range checks; the two name functions below map unknown
// modes and types to their defaults.
void RealMediaSettings::FromBytes(const std::uint8_t (&b)[kStoredSize]) {
  videoMode = b[0];
  encodingType = b[1];
  quality = b[2];
  lossProtection = b[3];
  avgBitrate = GetU32(&b[4]);
  maxBitrate = GetU32(&b[8]);
  const std::uint32_t latency = GetU32(&b[12]);
  std::memcpy(&startupLatency, &latency, 4);
}

const char* VideoModeName(std::uint8_t mode) {
  switch (mode) {
    case 1: return "smooth";
    case 2: return "sharp";
    case 3: return "slideshow";
    default: return "normal";
  }
}

const char* EncodingTypeName(std::uint8_t type) {
  switch (type) {
    case 1: return "vbrBitrate";
    case 2: return "vbrQuality";
    default: return "cbr";
  }
}

// The result follows the order of kRealCodecs, not that of the SDK's list, and a name reported
// twice still gives one entry. The pointers refer into that table.
std::vector<const RealCodec*> OfferedCodecs(const std::vector<std::string>& names) {
  std::vector<const RealCodec*> offered;
  for (const RealCodec& c : kRealCodecs)
    if (std::find(names.begin(), names.end(), c.id) != names.end()) offered.push_back(&c);
  return offered;
}

std::string WithRequiredExtension(const std::string& typed, std::string_view required) {
  const std::size_t slash = typed.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = typed.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/clip" with "rm" becomes "/a.b/clip.rm".
  if (dot == std::string::npos || dot < nameStart) return typed + "." + std::string(required);
  const std::string_view ext(typed.data() + dot + 1, typed.size() - dot - 1);
  const bool same = ext.size() == required.size() &&
                    std::equal(ext.begin(), ext.end(), required.begin(), [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                    });
  // "clip.RM" is kept as typed, "clip.avi" becomes "clip.rm", and "clip." gains just the letters.
  // Whatever follows the last dot counts as an extension, so "show.v2" becomes "show.rm".
  return same ? typed : typed.substr(0, dot + 1) + std::string(required);
}

void SetRealMediaDialogs(RealMediaDialogs* dialogs) { g_dialogs = dialogs; }

// ---------------------------------------------------------------------------

RealMediaOptions::RealMediaOptions(const RealCodec& codec) : FormatOptions(LoadResString(codec.nameId)) {
  settings_.codec = codec.id;
}

void RealMediaOptions::Load(RegKey& formatKey) {
  RegKey key(formatKey, settings_.codec, false);
  if (key.IsNull()) return;
  std::uint8_t bytes[RealMediaSettings::kStoredSize] = {};
  // Passes the buffer's capacity in and receives the value's real length, which the check below
  // relies on.
  registry::DWORD size = sizeof bytes;
  // Only a value of exactly the stored size is taken.
  if (registry::RegQueryValueEx(key.Handle(), "Settings", nullptr, nullptr, bytes, &size) != registry::ERROR_SUCCESS) return;
  if (size != sizeof bytes) return;
  settings_.FromBytes(bytes);
}

void RealMediaOptions::Save(RegKey& formatKey) {
  RegKey key(formatKey, settings_.codec, true);
  if (key.IsNull()) return;
  const auto bytes = settings_.ToBytes();
  key.SetBinary("Settings", bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Reports success even with no dialogs installed; the settings then stay unchanged.
bool RealMediaOptions::Configure(std::uint32_t, QWidget* parent) {
  if (g_dialogs) g_dialogs->ConfigureRealMedia(settings_, parent);
  return true;
}

// ---------------------------------------------------------------------------

MovieWriterPtr RealMediaFormat::CreateWriter(const WriterParams& params) {
  // There are no options when the SDK did not load or offered no known codec, so no writer can be
  // made.
  if (!HasOptions()) return nullptr;
  return MovieWriterPtr(new (std::nothrow) RealMediaWriter(params, GetCurrent() ? GetCurrent() : GetAt(0)));
}

void RealMediaFormat::Initialize() {
  // A failed load leaves the format without options instead of reporting an error.
  if (hxr::Failed(library_.Load(nullptr, RealEncoderLibrary::kToolsEncoderName, nullptr))) return;
  IJobFactory* factory = library_.GetFactory();
  std::vector<std::string> names;
  HxPtr<IUnknown> object;
  HxPtr<ICodecEnum> codecs;
  HxPtr<IPropertyContainer> bag;
  HxPtr<ICodecList> list;
  // Each step needs the object made by the one before, so the chain stops at the first failure and
  // names stays empty. The last test catches a call that succeeds without delivering a list.
  if (hxr::Succeeded(factory->CreateObject(iid::CodecEnumObject, object.put_void())) &&
      hxr::Succeeded(object.As(iid::CodecEnum, codecs)) &&
      hxr::Succeeded(factory->CreateObject(iid::PropertyBag, bag.put_void())) &&
      hxr::Succeeded(bag->SetString("pluginType", "videoStream")) &&
      hxr::Succeeded(bag->SetString("pluginName", "rn-videocodec-realvideo")) &&
      hxr::Succeeded(codecs->GetCodecs(bag.get(), list.put())) && list) {
    const std::uint32_t count = list->GetCount();
    for (std::uint32_t i = 0; i < count; ++i) {
      HxPtr<IPropertyContainer> item;
      const char* name = nullptr;
      if (hxr::Failed(list->GetItem(i, item.put())) || !item) continue;
      if (hxr::Failed(item->GetString("codecName", &name)) || !name) continue;
      // The text is copied because it came from item, which is released at the end of this pass.
      names.emplace_back(name);
    }
  }
  for (const RealCodec* codec : OfferedCodecs(names)) InsertAt(std::make_unique<RealMediaOptions>(*codec), -1);
}
