// The client layer: with the library beside the program every call reaches
// it; without it InitializeQTML says so and every call fails harmlessly.
#include <gtest/gtest.h>

#include <string>

#include "quicktime/QTMLClient.h"

namespace {

// The library is loaded once and stays; so the missing case runs first.
TEST(QtmlClient, WithoutTheLibraryThenWithIt) {
  QTMLClientSetLibraryPath("/nonexistent/libQuickTime.so");
  EXPECT_EQ(InitializeQTML(6), qtmlDllLoadErr);
  EXPECT_FALSE(QTMLClientLoaded());
  EXPECT_EQ(EnterMovies(), qtmlUninitialized);
  CodecNameSpecListPtr list = nullptr;
  EXPECT_EQ(GetCodecNameList(&list, 1), qtmlUninitialized);
  EXPECT_EQ(NewHandle(10), nullptr);
  EXPECT_EQ(OpenComponent(nullptr), nullptr);
  ExitMovies();
  TerminateQTML();

  QTMLClientSetLibraryPath(nullptr);
  const std::string expected = std::string(REELWRIGHT_BIN_DIR) + "/libQuickTime.so";
  EXPECT_EQ(QTMLClientLibraryPath(), expected);
  ASSERT_EQ(InitializeQTML(6), noErr);
  EXPECT_TRUE(QTMLClientLoaded());
  EXPECT_EQ(EnterMovies(), noErr);
  ASSERT_EQ(GetCodecNameList(&list, 1), noErr);
  EXPECT_GT(list->count, 0);
  DisposeCodecNameList(list);
  Handle h = NewHandle(10);
  EXPECT_EQ(GetHandleSize(h), 10);
  DisposeHandle(h);
  ExitMovies();
  TerminateQTML();
}

}  // namespace
