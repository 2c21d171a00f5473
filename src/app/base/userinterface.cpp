#include "app/base/userinterface.h"

#include <cstdio>

namespace {

class StderrInterface final : public UserInterface {
public:
  Answer MessageBox(const std::string& text, Icon icon, Buttons buttons) override {
    const char* prefix = icon == Icon::Error ? "error: " : icon == Icon::Exclamation ? "warning: " : "";
    std::fprintf(stderr, "reelwright: %s%s\n", prefix, text.c_str());
    switch (buttons) {
      case Buttons::Ok:
      case Buttons::OkCancel: return Answer::Ok;
      case Buttons::YesNo:
      case Buttons::YesNoCancel: return Answer::Yes;
    }
    return Answer::Ok;
  }
};

StderrInterface g_stderr;
UserInterface* g_ui = &g_stderr;

}  // namespace

UserInterface& AppUI() { return *g_ui; }
void SetAppUI(UserInterface* ui) { g_ui = ui ? ui : &g_stderr; }
