// A compressor's settings block as the registry gives it back (any bytes):
// every compressor takes it, keeps its values in range and writes a block of
// its usual size.
#include <cstdint>
#include <cstring>
#include <cstdlib>

#include "quicktime/QuickTime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = InitializeQTML(0) == noErr;
  if (!started) return 0;
  static CodecNameSpecListPtr list = [] {
    CodecNameSpecListPtr l = nullptr;
    GetCodecNameList(&l, 1);
    return l;
  }();
  if (!list) return 0;
  Handle block = NewHandle(static_cast<Size>(size));
  if (!block) return 0;
  if (size) std::memcpy(*block, data, size);
  for (int i = 0; i < list->count; ++i) {
    ComponentInstance ci = OpenComponent(list->list[i].codec);
    if (!ci) continue;
    Handle defaults = NewHandle(0);
    ImageCodecGetSettings(ci, defaults);
    if (ImageCodecSetSettings(ci, block) != noErr) std::abort();
    Handle out = NewHandle(0);
    ImageCodecGetSettings(ci, out);
    if (GetHandleSize(out) != GetHandleSize(defaults)) std::abort();
    DisposeHandle(out);
    DisposeHandle(defaults);
    CloseComponent(ci);
  }
  DisposeHandle(block);
  return 0;
}
