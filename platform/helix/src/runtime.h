// What the run-time library (libpncrt.so) exports to the encoder library.
#pragma once

#include "helix/rmsdk.h"

#define HELIX_RUNTIME_EXPORT __attribute__((visibility("default")))

extern "C" {
// A new, empty property bag.
helix::HX_RESULT PNCreatePropertyBag(helix::IPropertyContainer** bag);
// A new sample allocator.
helix::HX_RESULT PNCreateSampleAllocator(helix::ISampleAllocator** allocator);
// A new event manager without subscribers.
helix::HX_RESULT PNCreateEventManager(helix::IEventManager** manager);
}
