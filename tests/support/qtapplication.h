// One QApplication for a whole test program: made before the first test and
// deleted after the last, so the font caches it holds are freed and the leak
// checker stays quiet. A test file registers it once:
//   const bool registered = testsupport::RegisterQtApplication();
#pragma once

#include <QApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace testsupport {

class QtApplicationEnvironment : public ::testing::Environment {
public:
  explicit QtApplicationEnvironment(std::function<void()> afterCreate) : afterCreate_(std::move(afterCreate)) {}
  void SetUp() override {
    static int argc = 1;
    static char name[] = "reelwright_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    if (afterCreate_) afterCreate_();
  }
  void TearDown() override { app_.reset(); }

private:
  std::function<void()> afterCreate_;
  std::unique_ptr<QApplication> app_;
};

// `afterCreate` runs once the application exists (e.g. to install hooks).
inline bool RegisterQtApplication(std::function<void()> afterCreate = {}) {
  ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment(std::move(afterCreate)));
  return true;
}

}  // namespace testsupport
