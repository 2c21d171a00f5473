// Downloads over FTP from a loopback server run by the test itself.
#include "loopback.h"
#include "net/transfer.h"

#include <gtest/gtest.h>

namespace {

using namespace loopback;

TEST(FtpTransfer, FetchesAFileAndReportsAMissingOne) {
  QTemporaryDir cache;
  net::TransferOptions o;
  o.cacheDir = cache.path().toStdString();
  o.stallTimeoutMs = 2000;
  FtpServer server;
  const std::string bytes = Pattern(70000, 5);
  server.Add("/pub/scenes/world.wrl", bytes);
  net::TransferEngine engine;

  Record rec;
  auto t = engine.Start(server.Url("/pub/scenes/world.wrl"), rec.Callbacks(), o);
  ASSERT_TRUE(WaitFor([&] { return rec.done; }));
  EXPECT_EQ(rec.result, net::Result::Success) << rec.message;
  EXPECT_TRUE(rec.data == bytes);
  EXPECT_EQ(rec.mime, "model/vrml");  // FTP has no type: guessed from the name
  EXPECT_TRUE(ReadFile(rec.cacheFile) == bytes);
  EXPECT_EQ(rec.progress.back(), std::make_pair(std::int64_t{70000}, std::int64_t{70000}));

  Record missing;
  auto t2 = engine.Start(server.Url("/pub/nothing.png"), missing.Callbacks(), o);
  ASSERT_TRUE(WaitFor([&] { return missing.done; }));
  EXPECT_EQ(missing.result, net::Result::NotFound) << missing.message;
  EXPECT_TRUE(missing.data.empty());
  EXPECT_EQ(FilesIn(cache), 1);  // only the first download's file
}

}  // namespace
