// Where the bytes of a built-in scene come from: the welcome scene is the
// program's own resource; the other built-in scenes are resources of type
// "VRML" in the screen saver's scene module, "Pavonix Saver.scr" beside the
// program (platform/saver).
#pragma once

#include <string>

// `key` as CReelwrightDoc::BuiltInKey gives it (upper case, blanks as '_').
// False when no scene of that key exists or it cannot be read.
bool LoadBuiltInScene(const std::string& key, std::string& bytes);
