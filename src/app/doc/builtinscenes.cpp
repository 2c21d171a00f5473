#include "app/doc/builtinscenes.h"

#include <QtGlobal>

#include "resources.h"
#include "saver/module.h"

namespace {
constexpr char kWelcomeKey[] = "WELCOME";
}  // namespace

bool LoadBuiltInScene(const std::string& key, std::string& bytes) {
  bytes.clear();
  if (key == kWelcomeKey) {
    auto scene = FindAppResource("VRML", IDR_WELCOME_SCENE);
    if (scene.empty()) return false;
    bytes.assign(reinterpret_cast<const char*>(scene.data()), scene.size());
    return true;
  }
  std::string reason;
  switch (saver::ReadModuleResource(saver::ModulePath(), saver::kSceneType, key, bytes, &reason)) {
    case saver::ReadStatus::Ok:
      return true;
    case saver::ReadStatus::NoResource:
      return false;  // an unknown name: the document says the scene can't be opened
    case saver::ReadStatus::NoModule:
    case saver::ReadStatus::Damaged:
      // Not the user's scene but the installation: say what is wrong with it.
      qWarning("built-in scenes: %s", reason.c_str());
      return false;
  }
  return false;
}
