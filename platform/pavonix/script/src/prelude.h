// The JavaScript run in every script context before the script's own source.
#pragma once

namespace pavonix::script {

// A function expression: (function (bridge, global, [maxElements, maxString]) {...})
// returning the engine's private interface to the context. Its text is prelude.js,
// compiled in by the build.
extern const char kPrelude[];

}  // namespace pavonix::script
