// What a script context sees in place of the machine's clock and random source: Date
// answers the world's time (the scene time, in UTC whatever the machine's zone) and
// Math.random draws from the world's seeded sequence, so the same scene gives the same
// results in every run and on every machine.
#pragma once

namespace pavonix::script {

// A function of (bridge, global) that replaces Date and Math.random in the global object.
extern const char kSceneTime[];

}  // namespace pavonix::script
