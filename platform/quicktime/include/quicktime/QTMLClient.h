// The client layer: a program links this instead of the toolbox itself. The
// first InitializeQTML loads libQuickTime.so from the program's folder and
// binds every call; without the library InitializeQTML answers
// qtmlDllLoadErr and the other calls fail (null, 0 or qtmlUninitialized),
// so the program runs on without QuickTime. The library stays loaded until
// the program ends.
#pragma once

#include "quicktime/QuickTime.h"

// The file the client loads, normally libQuickTime.so beside the program; a
// test points it elsewhere (nullptr restores the normal one). Takes effect
// while the library is not loaded yet.
void QTMLClientSetLibraryPath(const char* path);
// The file the client loads (or loaded).
const char* QTMLClientLibraryPath();
// Whether the library is loaded and every call bound.
bool QTMLClientLoaded();
