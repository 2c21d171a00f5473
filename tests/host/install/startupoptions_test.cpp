// The desktop start's arguments: the framework's embedding and automation switches
// in any case and with either prefix, the scene as the first other argument, and
// absolute paths and unknown switches taken as scenes.
#include <gtest/gtest.h>

#include "frame/startupoptions.h"

namespace {

TEST(StartupOptionsTest, SwitchesAndTheScene) {
  struct Case {
    std::vector<std::string> args;
    bool embedded;
    std::string scene;
  };
  const Case cases[] = {
      {{}, false, ""},
      {{"scene.wrl"}, false, "scene.wrl"},
      {{"/home/u/scene.wrl"}, false, "/home/u/scene.wrl"},
      {{"/Embedding"}, true, ""},
      {{"-AUTOMATION"}, true, ""},
      {{"/automation", "x.wrl"}, true, "x.wrl"},
      {{"a.wrl", "b.wrl"}, false, "a.wrl"},
      {{"/embeddings"}, false, "/embeddings"},
      {{"/"}, false, "/"},
      {{"built-in:Blue Sky"}, false, "built-in:Blue Sky"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const StartupOptions o = ParseStartupOptions(c.args);
    EXPECT_EQ(o.embedded, c.embedded);
    EXPECT_EQ(o.scene, c.scene);
  }
}

}  // namespace
