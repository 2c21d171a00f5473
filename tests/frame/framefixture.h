// What the desktop tests share: one application on the offscreen platform, a
// registry of their own in a temporary folder, the build tree's control registered,
// and a wait that keeps the event loop turning.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "host/control/controlregistration.h"
#include "registry/registry.h"
#include "tempregistry.h"
#include "host/loader/resourceloader.h"

inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "frame_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

using testsupport::TempRegistry;

// Turns the event loop until `done` or the time-out (seconds); returns `done()`.
inline bool PumpUntil(const std::function<bool()>& done, double seconds = 10) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > seconds * 1000) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

inline std::string TestScene(const char* name) { return std::string(REELWRIGHT_TEST_DATA) + "/" + name; }

// A registry, the control and a resource loader for one test.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    ASSERT_TRUE(UseBuildTreeControl(REELWRIGHT_BIN_DIR));
    loader_ = ResourceLoader::Create();
  }
  void TearDown() override {
    if (loader_) {
      loader_->Shutdown();
      loader_->Release();
    }
  }
  TempRegistry registry_;
  ResourceLoader* loader_ = nullptr;
};
