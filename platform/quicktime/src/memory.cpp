// Handles: relocatable blocks reached through a master pointer. The handle is
// the address of the master pointer, so *h is always the block's current
// address; a locked block stays where it is and keeps its size.
#include <cstdlib>
#include <cstring>

#include "toolbox.h"

namespace qt {
namespace {

constexpr std::uint32_t kHandleMagic = 0x48646c21;  // "Hdl!"

struct HandleBlock {
  char* data;  // the master pointer: must come first
  Size size;
  bool locked;
  std::uint32_t magic;
};

thread_local OSErr memError = noErr;

HandleBlock* BlockOf(Handle h) {
  auto* block = reinterpret_cast<HandleBlock*>(h);
  return block && block->magic == kHandleMagic ? block : nullptr;
}

Handle Allocate(Size size, bool clear) {
  if (size < 0) {
    memError = paramErr;
    return nullptr;
  }
  auto* block = static_cast<HandleBlock*>(std::malloc(sizeof(HandleBlock)));
  // A block of 0 bytes still has an address, so *h is never null for a live handle.
  char* data = static_cast<char*>(clear ? std::calloc(static_cast<std::size_t>(size) + 1, 1)
                                        : std::malloc(static_cast<std::size_t>(size) + 1));
  if (!block || !data) {
    std::free(block);
    std::free(data);
    memError = memFullErr;
    return nullptr;
  }
  *block = HandleBlock{data, size, false, kHandleMagic};
  memError = noErr;
  return &block->data;
}

}  // namespace

void SetMemError(OSErr error) { memError = error; }

}  // namespace qt

using namespace qt;

Handle NewHandle(Size size) { return Allocate(size, false); }
Handle NewHandleClear(Size size) { return Allocate(size, true); }

void DisposeHandle(Handle h) {
  HandleBlock* block = BlockOf(h);
  if (!block) {
    memError = h ? nilHandleErr : noErr;
    return;
  }
  block->magic = 0;
  std::free(block->data);
  std::free(block);
  memError = noErr;
}

Size GetHandleSize(Handle h) {
  HandleBlock* block = BlockOf(h);
  memError = block ? noErr : nilHandleErr;
  return block ? block->size : 0;
}

void SetHandleSize(Handle h, Size size) {
  HandleBlock* block = BlockOf(h);
  if (!block) {
    memError = nilHandleErr;
    return;
  }
  if (size < 0) {
    memError = paramErr;
    return;
  }
  if (size == block->size) {
    memError = noErr;
    return;
  }
  if (block->locked) {
    memError = memLockedErr;
    return;
  }
  char* data = static_cast<char*>(std::realloc(block->data, static_cast<std::size_t>(size) + 1));
  if (!data) {
    memError = memFullErr;
    return;
  }
  block->data = data;
  block->size = size;
  memError = noErr;
}

void HLock(Handle h) {
  HandleBlock* block = BlockOf(h);
  if (block) block->locked = true;
  memError = block ? noErr : nilHandleErr;
}

void HUnlock(Handle h) {
  HandleBlock* block = BlockOf(h);
  if (block) block->locked = false;
  memError = block ? noErr : nilHandleErr;
}

OSErr MemError() { return memError; }
