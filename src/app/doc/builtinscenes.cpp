#include "builtinscenes.h"

#include "resources.h"

namespace {
constexpr char kWelcomeKey[] = "WELCOME";
}  // namespace

bool LoadBuiltInScene(const std::string& key, std::string& bytes) {
  if (key != kWelcomeKey) return false;
  auto scene = FindAppResource("VRML", IDR_WELCOME_SCENE);
  if (scene.empty()) return false;
  bytes.assign(reinterpret_cast<const char*>(scene.data()), scene.size());
  return true;
}
