#include "frame/startupoptions.h"

#include <cctype>

namespace {

// The word of a switch, lower-cased; empty when `arg` is no switch of the framework.
std::string SwitchWord(const std::string& arg) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return {};
  std::string word;
  for (std::size_t i = 1; i < arg.size(); ++i) word += static_cast<char>(std::tolower(static_cast<unsigned char>(arg[i])));
  return word == "embedding" || word == "automation" ? word : std::string();
}

}  // namespace

StartupOptions ParseStartupOptions(const std::vector<std::string>& args) {
  StartupOptions options;
  for (const std::string& arg : args) {
    if (!SwitchWord(arg).empty()) {
      options.embedded = true;
    } else if (options.scene.empty()) {
      options.scene = arg;
    }
  }
  return options;
}
