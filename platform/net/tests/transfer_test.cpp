// Downloads against a loopback HTTP server run by the test itself, and file: URLs.
#include "loopback.h"
#include "net/transfer.h"
#include "net/url.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

#include <cstring>

namespace {

using namespace loopback;

// gtest builds a fresh fixture for each test, so every test starts with an empty cache folder, an
// empty request log and no active transfers. Tests usually start a transfer, run the event loop
// with WaitFor until the Record is done, then compare what the callbacks stored. A Record that
// callbacks write to has to stay alive while its transfer can still report.
class TransferTest : public testing::Test {
 protected:
  // The "dl" subfolder does not exist yet, because QTemporaryDir makes only its parent; a
  // successful download therefore also shows that the engine creates the folder. The two-second
  // limits keep a broken test from hanging for long.
  net::TransferOptions Options() const {
    net::TransferOptions o;
    o.cacheDir = cache_.path().toStdString() + "/dl";
    o.stallTimeoutMs = 2000;
    o.connectTimeoutMs = 2000;
    return o;
  }
  // Hidden files are counted too, so a leftover with a leading dot would be noticed. A folder that
  // was never created lists nothing and gives 0.
  int CacheFiles() const {
    return static_cast<int>(QDir(cache_.path() + "/dl").entryList(QDir::Files | QDir::Hidden).size());
  }

  // Members are destroyed in reverse order: the engine goes first, then the server, then the
  // folder its files were written to.
  QTemporaryDir cache_;
  TestServer server_;
  net::TransferEngine engine_;
};

TEST_F(TransferTest, PlainFetchDeliversBytesTypeAndCacheFile) {
  const std::string body = Pattern(200 * 1024);
  server_.Add("/scenes/world.wrl", {200, "Model/VRML; charset=utf-8", body});
  Record rec;
  auto t = engine_.Start(server_.Url("/scenes/world.wrl"), rec.Callbacks(), Options());
  EXPECT_TRUE(rec.events.empty());  // nothing before Start returns
  ASSERT_TRUE(WaitFor([&] { return rec.done; }));

  EXPECT_EQ(rec.result, net::Result::Success) << rec.message;
  // Progress reports are not part of this list, so they are checked on their own below. The order
  // matters to callers: the type is known before the cache file is named, and both come before the
  // first byte.
  EXPECT_EQ((std::vector<std::string>{"started", "mime", "cache", "data", "completed"}), rec.events);
  // The header value is cut at the semicolon and lower-cased: "Model/VRML; charset=utf-8" becomes
  // "model/vrml".
  EXPECT_EQ(rec.mime, "model/vrml");
  EXPECT_TRUE(rec.data == body);
  ASSERT_FALSE(rec.progress.empty());
  // The pair is bytes received and bytes expected; at the end both are 200 * 1024 = 204800.
  EXPECT_EQ(rec.progress.back(), std::make_pair(std::int64_t{200 * 1024}, std::int64_t{200 * 1024}));
  EXPECT_EQ(t->ResponseCode(), 200);
  EXPECT_EQ(t->GetResult(), net::Result::Success);

  // The cache file is ours: in the cache folder, a name of our own with the
  // URL's extension only, readable by the owner alone, holding the body.
  const QFileInfo info(QString::fromStdString(rec.cacheFile));
  EXPECT_EQ(info.absolutePath().toStdString(), Options().cacheDir);
  EXPECT_TRUE(info.fileName().startsWith("dl-")) << rec.cacheFile;
  EXPECT_TRUE(info.fileName().endsWith(".wrl")) << rec.cacheFile;
  struct stat st {};
  ASSERT_EQ(::stat(rec.cacheFile.c_str(), &st), 0);
  // The mask drops the file type bits, so a regular file with mode 0100600 compares as 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(ReadFile(rec.cacheFile) == body);
  t.reset();
  EXPECT_TRUE(QFile::exists(info.absoluteFilePath()));  // a finished download stays cached
}

TEST_F(TransferTest, EmptyAndTruncatedBodies) {
  server_.Add("/empty", {200, "text/plain", ""});
  Record empty;
  auto t = engine_.Start(server_.Url("/empty"), empty.Callbacks(), Options());
  ASSERT_TRUE(WaitFor([&] { return empty.done; }));
  EXPECT_EQ(empty.result, net::Result::Success) << empty.message;
  // No data event comes for an empty body, but the cache file is still created and announced, so a
  // caller can open it like any other.
  EXPECT_EQ((std::vector<std::string>{"started", "mime", "cache", "completed"}), empty.events);
  EXPECT_EQ(ReadFile(empty.cacheFile), "");

  // Fewer bytes than the announced length is a failure, not a short success.
  TestServer::Route cut{200, "text/plain", Pattern(10000)};
  // The server sends 3000 of the announced 10000 bytes and then closes the connection.
  cut.stallAfter = 3000;
  cut.closeEarly = true;
  server_.Add("/cut", cut);
  Record truncated;
  auto t2 = engine_.Start(server_.Url("/cut"), truncated.Callbacks(), Options());
  ASSERT_TRUE(WaitFor([&] { return truncated.done; }));
  EXPECT_EQ(truncated.result, net::Result::Failed) << truncated.message;
  EXPECT_FALSE(truncated.message.empty());
  // The partial file is already gone while t2 still exists: the failure removes it, not the
  // destructor.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(truncated.cacheFile)));
  EXPECT_EQ(CacheFiles(), 1);  // the empty one
}

TEST_F(TransferTest, CacheFileNameNeverComesFromTheUrl) {
  // Hostile last segments: only a short alphanumeric extension may survive.
  const char* paths[] = {"/a/..%2F..%2Fevil.sh", "/x.tar.gz", "/y.%2e%2e",
                         "/z.wrl%00.png",        "/noext",    "/q.png?x=/../../b"};
  std::vector<std::unique_ptr<net::Transfer>> transfers;
  // The vector gets its full size before any callbacks are made, since growing it later would move
  // the records those callbacks write to.
  std::vector<Record> recs(std::size(paths));
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    server_.Add(paths[i], {200, "text/plain", "ok"});
    transfers.push_back(engine_.Start(server_.Url(paths[i]), recs[i].Callbacks(), Options()));
  }
  ASSERT_TRUE(WaitFor([&] { return std::all_of(recs.begin(), recs.end(), [](auto& r) { return r.done; }); }));
  // Expected endings, in the order of the paths. Only the last extension counts, so "x.tar.gz"
  // gives ".gz"; encoded dots are no extension, so "y.%2e%2e" gives none; and the query is
  // ignored, so "q.png?x=/../../b" gives ".png".
  const char* suffix[] = {".sh", ".gz", "", ".png", "", ".png"};
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const QFileInfo info(QString::fromStdString(recs[i].cacheFile));
    EXPECT_EQ(info.absolutePath().toStdString(), Options().cacheDir) << paths[i];
    const std::string name = info.fileName().toStdString();
    // The exact length shows that nothing else from the URL slipped in: "dl-" and six more
    // characters make 9, so a name ending in ".sh" has 9 + 3 = 12.
    EXPECT_EQ(name.size(), 9 + std::strlen(suffix[i])) << name;
    EXPECT_TRUE(name.ends_with(suffix[i])) << name;
  }
}

TEST_F(TransferTest, HttpErrorsFailWithoutDataOrCacheFile) {
  // 404 and 410 both mean the file is not there, 403 has its own result, and 500 stands for the
  // remaining errors with the general one.
  struct {
    int status;
    net::Result result;
  } cases[] = {{404, net::Result::NotFound},
               {410, net::Result::NotFound},
               {403, net::Result::Denied},
               {500, net::Result::HttpError}};
  for (const auto& c : cases) {
    const std::string path = "/e" + std::to_string(c.status);
    server_.Add(path, {c.status, "text/html", "<p>error page</p>"});
    Record rec;
    auto t = engine_.Start(server_.Url(path), rec.Callbacks(), Options());
    ASSERT_TRUE(WaitFor([&] { return rec.done; }));
    EXPECT_EQ(rec.result, c.result) << c.status;
    // The server does send a body, but the error page must not pass for the requested file: no
    // type, cache file or data is reported.
    EXPECT_EQ((std::vector<std::string>{"started", "completed"}), rec.events) << c.status;
    // The message has to carry both the status and the path, so that a user can tell which
    // download failed and why.
    EXPECT_NE(rec.message.find(std::to_string(c.status)), std::string::npos) << rec.message;
    EXPECT_NE(rec.message.find(path), std::string::npos) << rec.message;
    EXPECT_EQ(t->ResponseCode(), c.status);
  }
  EXPECT_EQ(CacheFiles(), 0);
}

TEST_F(TransferTest, FollowsRedirectsWithinLimits) {
  // The fourth field of a route is the redirect target, given here as a path that has to be
  // resolved against the requesting URL.
  server_.Add("/old", {302, "", "", "/new.png"});
  server_.Add("/new.png", {200, "", "PNGDATA"});  // no type: guessed from the final name
  Record rec;
  auto t = engine_.Start(server_.Url("/old"), rec.Callbacks(), Options());
  ASSERT_TRUE(WaitFor([&] { return rec.done; }));
  EXPECT_EQ(rec.result, net::Result::Success) << rec.message;
  EXPECT_EQ(rec.data, "PNGDATA");
  EXPECT_EQ(rec.mime, "image/png");
  // The effective URL is the one that finally answered, which is what relative references inside
  // the file must be resolved against.
  EXPECT_EQ(t->EffectiveUrl(), server_.Url("/new.png"));
  EXPECT_EQ((std::vector<std::string>{"/old", "/new.png"}), server_.Requests());

  // A loop ends at the redirect limit.
  server_.Add("/loop", {301, "", "", "/loop"});
  Record loop;
  net::TransferOptions o = Options();
  o.maxRedirects = 3;
  auto t2 = engine_.Start(server_.Url("/loop"), loop.Callbacks(), o);
  ASSERT_TRUE(WaitFor([&] { return loop.done; }));
  EXPECT_EQ(loop.result, net::Result::TooManyRedirects);
  // The limit counts redirects, not requests: the first request plus three followed redirects make
  // 4, and the fourth redirect answer ends the transfer.
  EXPECT_EQ(std::count(server_.Requests().begin(), server_.Requests().end(), "/loop"), 4);

  // With no redirects allowed, a redirect fails rather than passing for the file.
  Record none;
  o.maxRedirects = 0;
  auto t3 = engine_.Start(server_.Url("/old"), none.Callbacks(), o);
  ASSERT_TRUE(WaitFor([&] { return none.done; }));
  EXPECT_EQ(none.result, net::Result::TooManyRedirects) << none.message;
  EXPECT_TRUE(none.data.empty());
}

// The engine reads file: URLs when the caller asks for one, so a redirect must not inherit that
// ability; otherwise a web server could point a download at a local file.
TEST_F(TransferTest, RedirectToAnotherProtocolIsRefused) {
  QTemporaryDir secretDir;
  const QString secret = secretDir.path() + "/secret.txt";
  {
    QFile f(secret);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("top secret");
  }
  // The optional can be dereferenced because the temporary folder's path is absolute, which is
  // what FilePathToUrl requires.
  const std::string fileUrl = *net::FilePathToUrl(secret.toStdString());
  const std::string targets[] = {fileUrl, "gopher://127.0.0.1/x", "dict://127.0.0.1/d"};
  for (const std::string& target : targets) {
    server_.Add("/jump", {302, "", "", target});
    Record rec;
    auto t = engine_.Start(server_.Url("/jump"), rec.Callbacks(), Options());
    ASSERT_TRUE(WaitFor([&] { return rec.done; }));
    // The result is the same as for starting such a transfer directly with an unknown scheme, and
    // it differs from the redirect limit result.
    EXPECT_EQ(rec.result, net::Result::Unsupported) << target << ": " << rec.message;
    EXPECT_TRUE(rec.data.empty());
  }
  EXPECT_EQ(CacheFiles(), 0);
}

TEST_F(TransferTest, StalledServerTimesOut) {
  // Two kinds of stall: "/partial" sends 100 of 5000 bytes and goes quiet, while "/silent" accepts
  // the request and sends no answer at all. Both have to end through the same time-out.
  TestServer::Route partial{200, "text/plain", Pattern(5000)};
  partial.stallAfter = 100;
  server_.Add("/partial", partial);
  TestServer::Route silent;
  silent.silent = true;
  server_.Add("/silent", silent);
  for (const char* path : {"/partial", "/silent"}) {
    net::TransferOptions o = Options();
    o.stallTimeoutMs = 300;
    Record rec;
    QElapsedTimer clock;
    clock.start();
    auto t = engine_.Start(server_.Url(path), rec.Callbacks(), o);
    ASSERT_TRUE(WaitFor([&] { return rec.done; }, 4000)) << path;
    EXPECT_EQ(rec.result, net::Result::Timeout) << path << ": " << rec.message;
    // The lower bound catches a time-out that fires too early; the upper bound is the 4000 ms wait
    // above.
    EXPECT_GE(clock.elapsed(), 300) << path;
    EXPECT_FALSE(rec.message.empty());
    EXPECT_EQ(rec.events.back(), "completed");
  }
  // Steady bytes do not keep a transfer alive past its total time-out.
  TestServer::Route trickle{200, "text/plain", Pattern(5000)};
  // Ten bytes every 20 ms would need 500 chunks, about 10 seconds. The 20 ms gaps stay far below
  // the 1000 ms stall limit, so only the 300 ms total limit can end this transfer.
  trickle.chunkSize = 10;
  trickle.chunkDelayMs = 20;
  server_.Add("/trickle", trickle);
  net::TransferOptions o = Options();
  o.stallTimeoutMs = 1000;
  o.totalTimeoutMs = 300;
  Record rec;
  auto t = engine_.Start(server_.Url("/trickle"), rec.Callbacks(), o);
  ASSERT_TRUE(WaitFor([&] { return rec.done; }, 4000));
  EXPECT_EQ(rec.result, net::Result::Timeout) << rec.message;
  // Some data must have arrived, which shows the transfer was running and not merely stuck while
  // connecting.
  EXPECT_GT(rec.dataCalls, 0);
  EXPECT_EQ(CacheFiles(), 0);
}

TEST_F(TransferTest, CacheFolderThatCannotBeMadeFailsClearly) {
  server_.Add("/x", {200, "text/plain", "x"});
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // rights the test runs with. Taking away write permission would not stop a root user.
  const QString blocker = cache_.path() + "/not-a-folder";
  {
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  net::TransferOptions o = Options();
  o.cacheDir = blocker.toStdString() + "/dl";
  Record rec;
  auto t = engine_.Start(server_.Url("/x"), rec.Callbacks(), o);
  ASSERT_TRUE(WaitFor([&] { return rec.done; }));
  EXPECT_EQ(rec.result, net::Result::Failed);
  EXPECT_NE(rec.message.find(o.cacheDir), std::string::npos) << rec.message;
  // The cache folder is prepared before the connection is made, so a local problem costs no
  // request.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(TransferTest, SlowServerReportsProgressAsBytesArrive) {
  TestServer::Route slow{200, "text/plain", Pattern(4000)};
  // Four chunks of 1000 bytes, 60 ms apart, give the client time to report each of them
  // separately.
  slow.chunkSize = 1000;
  slow.chunkDelayMs = 60;
  server_.Add("/slow", slow);
  TestServer::Route unsized = slow;
  // Without a length header the total is unknown, which progress reports as -1 from the first
  // report to the last.
  unsized.withLength = false;
  server_.Add("/unsized", unsized);
  for (const auto& [path, expected] :
       {std::pair{"/slow", std::int64_t{4000}}, std::pair{"/unsized", std::int64_t{-1}}}) {
    Record rec;
    auto t = engine_.Start(server_.Url(path), rec.Callbacks(), Options());
    ASSERT_TRUE(WaitFor([&] { return rec.done; })) << path;
    EXPECT_EQ(rec.result, net::Result::Success) << rec.message;
    EXPECT_TRUE(rec.data == slow.body) << path;
    // Three calls are enough, not four, because two chunks may be read together on a busy machine.
    EXPECT_GE(rec.dataCalls, 3) << path;
    // The minimum of four is the opening report with 0 bytes plus one for each of at least three
    // pieces of data.
    ASSERT_GE(rec.progress.size(), 4u) << path;
    EXPECT_EQ(rec.progress.front(), std::make_pair(std::int64_t{0}, expected)) << path;
    for (std::size_t i = 1; i < rec.progress.size(); ++i) {
      // Equal neighbours are allowed: a report may repeat a count, but the count must not go back.
      EXPECT_GE(rec.progress[i].first, rec.progress[i - 1].first);
      EXPECT_EQ(rec.progress[i].second, expected);
    }
    EXPECT_EQ(rec.progress.back().first, 4000) << path;
  }
}

TEST_F(TransferTest, AbortOrDestroyFromInsideCallbacks) {
  TestServer::Route slow{200, "text/plain", Pattern(5000)};
  slow.chunkSize = 1000;
  slow.chunkDelayMs = 50;
  server_.Add("/slow", slow);

  // Abort at the first data: nothing more is reported, the cache file goes.
  Record rec;
  std::unique_ptr<net::Transfer> t;
  net::TransferCallbacks cb = rec.Callbacks();
  // The recording callback is saved before it is replaced, so the wrapper can record the data
  // first and abort afterwards.
  auto onData = cb.data;
  cb.data = [&](net::Transfer& self, const char* b, std::size_t n) {
    onData(self, b, n);
    self.Abort();
  };
  t = engine_.Start(server_.Url("/slow"), cb, Options());
  ASSERT_TRUE(WaitFor([&] { return rec.dataCalls > 0; }));
  // Four chunks are still due at 50 ms each, about 200 ms. Running the loop for 400 ms gives a
  // late callback time to show up.
  Spin(400);
  EXPECT_EQ(rec.dataCalls, 1);
  // Abort by the caller is not reported through the completed callback. The caller learns of it
  // from GetResult and Finished.
  EXPECT_FALSE(rec.done);
  EXPECT_EQ(t->GetResult(), net::Result::Aborted);
  EXPECT_TRUE(t->Finished());
  EXPECT_FALSE(QFile::exists(QString::fromStdString(rec.cacheFile)));
  // An aborted transfer leaves the engine's count at once, although the object is still held here.
  EXPECT_EQ(engine_.ActiveCount(), 0);

  // Destroy the transfer from each of its callbacks in turn.
  for (int stage = 0; stage < 4; ++stage) {
    Record r2;
    std::unique_ptr<net::Transfer> victim;
    net::TransferCallbacks c2 = r2.Callbacks();
    int calls = 0;
    // This deletes the transfer while the engine is still inside one of its callbacks, so the
    // engine must not touch it after the call returns. The counter is raised first, and nothing
    // captured is used after the reset, because the closure itself may go together with the
    // transfer.
    auto kill = [&] {
      ++calls;
      victim.reset();
    };
    if (stage == 0) c2.started = [&](net::Transfer&) { kill(); };
    if (stage == 1)
      c2.mimeType = [&](net::Transfer&, const std::string&) {
        kill();
        // The answer accepts the type, yet nothing may follow, since the transfer no longer
        // exists.
        return true;
      };
    if (stage == 2) c2.data = [&](net::Transfer&, const char*, std::size_t) { kill(); };
    if (stage == 3) c2.progress = [&](net::Transfer&, std::int64_t, std::int64_t) { kill(); };
    victim = engine_.Start(server_.Url("/slow"), c2, Options());
    ASSERT_TRUE(WaitFor([&] { return calls > 0; })) << stage;
    Spin(150);
    // Exactly one call: a second would mean the engine went on with a destroyed transfer.
    EXPECT_EQ(calls, 1) << stage;
    EXPECT_FALSE(r2.done) << stage;
  }
  // Destroyed before it ever ran: no callback at all.
  Record r3;
  // Start only queues the work and callbacks come from the event loop, so a transfer dropped right
  // away has reported nothing.
  engine_.Start(server_.Url("/slow"), r3.Callbacks(), Options()).reset();
  Spin(100);
  EXPECT_TRUE(r3.events.empty());
  EXPECT_EQ(engine_.ActiveCount(), 0);
  Spin(100);
  // Aborted and destroyed transfers alike take their partial files with them, so none of the runs
  // above leaves one.
  EXPECT_EQ(CacheFiles(), 0);
}

TEST_F(TransferTest, CompletionCallbackMayStartAndRunANestedLoop) {
  server_.Add("/a", {200, "text/plain", "first"});
  server_.Add("/b", {200, "text/plain", "second"});
  Record second;
  // The second transfer is held outside the callback, because it would be destroyed, and so
  // cancelled, when a local variable there went out of scope.
  std::unique_ptr<net::Transfer> next;
  Record first;
  net::TransferCallbacks cb = first.Callbacks();
  auto done = cb.completed;
  cb.completed = [&](net::Transfer& t, net::Result r, const std::string& m) {
    // The first download is recorded before the nested loop starts, so its result is complete
    // whatever happens meanwhile.
    done(t, r, m);
    next = engine_.Start(server_.Url("/b"), second.Callbacks(), Options());
    // A modal dialog would do this: the second download runs meanwhile.
    WaitFor([&] { return second.done; }, 3000);
  };
  auto t = engine_.Start(server_.Url("/a"), cb, Options());
  ASSERT_TRUE(WaitFor([&] { return second.done; }));
  EXPECT_EQ(first.data, "first");
  EXPECT_EQ(second.data, "second");
  EXPECT_EQ(second.result, net::Result::Success);
}

TEST_F(TransferTest, RefusedMimeTypeEndsTheTransfer) {
  server_.Add("/page", {200, "text/html", "<html>not a scene</html>"});
  Record rec;
  net::TransferCallbacks cb = rec.Callbacks();
  // Returning false refuses the type. This replaces the recording callback, so the type is stored
  // by hand.
  cb.mimeType = [&](net::Transfer&, const std::string& m) {
    rec.mime = m;
    return m == "model/vrml";
  };
  auto t = engine_.Start(server_.Url("/page"), cb, Options());
  ASSERT_TRUE(WaitFor([&] { return rec.done; }));
  EXPECT_EQ(rec.mime, "text/html");
  // The result is Aborted as after a call to Abort, but here completed is called, with a message
  // naming the type, because the caller did not end the transfer itself.
  EXPECT_EQ(rec.result, net::Result::Aborted);
  EXPECT_NE(rec.message.find("text/html"), std::string::npos) << rec.message;
  EXPECT_TRUE(rec.data.empty());
  EXPECT_EQ(CacheFiles(), 0);
}

TEST_F(TransferTest, SizeCap) {
  server_.Add("/sized", {200, "text/plain", Pattern(5000)});
  // With a length header the cap can be checked against the announced 5000 bytes. Without one only
  // counting helps: the second chunk brings the sum to 700 + 700 = 1400, above the cap of 1000.
  TestServer::Route unsized{200, "text/plain", Pattern(5000)};
  unsized.withLength = false;
  unsized.chunkSize = 700;
  unsized.chunkDelayMs = 5;
  server_.Add("/unsized", unsized);
  for (const char* path : {"/sized", "/unsized"}) {
    net::TransferOptions o = Options();
    o.maxBytes = 1000;
    Record rec;
    auto t = engine_.Start(server_.Url(path), rec.Callbacks(), o);
    ASSERT_TRUE(WaitFor([&] { return rec.done; })) << path;
    EXPECT_EQ(rec.result, net::Result::TooLarge) << path << ": " << rec.message;
    // Whatever arrived before the failure, the caller is not handed more than the cap.
    EXPECT_LE(rec.data.size(), 1000u) << path;
  }
  // Exactly at the cap is fine.
  server_.Add("/fits", {200, "text/plain", Pattern(1000)});
  net::TransferOptions o = Options();
  o.maxBytes = 1000;
  Record fits;
  auto t = engine_.Start(server_.Url("/fits"), fits.Callbacks(), o);
  ASSERT_TRUE(WaitFor([&] { return fits.done; }));
  EXPECT_EQ(fits.result, net::Result::Success) << fits.message;
  EXPECT_EQ(fits.data.size(), 1000u);
}

TEST_F(TransferTest, ManyAtOnceFinishInTheirOwnOrder) {
  // Later starts finish first; one of them fails.
  const int delays[] = {200, 120, 60, 10};
  std::vector<Record> recs(4);
  std::vector<std::unique_ptr<net::Transfer>> ts;
  std::vector<int> order;
  for (int i = 0; i < 4; ++i) {
    // Each transfer has its own seed, 7 to 10, so bytes delivered to the wrong one would be
    // noticed.
    TestServer::Route r{200, "text/plain", Pattern(3000, static_cast<unsigned>(i + 7))};
    r.chunkSize = 1000;
    r.chunkDelayMs = delays[i];
    if (i == 2) r.status = 404;
    server_.Add("/f" + std::to_string(i), r);
    net::TransferCallbacks cb = recs[static_cast<std::size_t>(i)].Callbacks();
    auto done = cb.completed;
    // The saved callback and the index are captured by value, since both are gone when the loop
    // moves on; the order list outlives the transfers' reports and can be captured by reference.
    cb.completed = [&order, done, i](net::Transfer& t, net::Result res, const std::string& m) {
      order.push_back(i);
      done(t, res, m);
    };
    ts.push_back(engine_.Start(server_.Url("/f" + std::to_string(i)), cb, Options()));
  }
  // All four count as active from Start on, before the event loop has run.
  EXPECT_EQ(engine_.ActiveCount(), 4);
  ASSERT_TRUE(WaitFor([&] { return order.size() == 4; }));
  EXPECT_EQ(order.back(), 0);
  // Only the first and last places are checked; the order of the two in between is left to timing.
  EXPECT_EQ(order.front(), 2);  // the 404 needs no body
  for (int i = 0; i < 4; ++i) {
    const Record& r = recs[static_cast<std::size_t>(i)];
    if (i == 2) {
      EXPECT_EQ(r.result, net::Result::NotFound);
      continue;
    }
    EXPECT_EQ(r.result, net::Result::Success) << r.message;
    EXPECT_TRUE(r.data == Pattern(3000, static_cast<unsigned>(i + 7))) << i;
  }
  EXPECT_EQ(engine_.ActiveCount(), 0);
}

TEST_F(TransferTest, FileUrls) {
  QTemporaryDir dir;
  // The name holds a UTF-8 letter, a space and a "#". If the "#" were not encoded, the rest of the
  // name would be read as a fragment and a different file would be looked for.
  const std::string path = dir.path().toStdString() + "/t\xC3\xA9xture #1.png";
  const std::string bytes = Pattern(150 * 1024, 3);
  {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  Record rec;
  auto t = engine_.Start(*net::FilePathToUrl(path), rec.Callbacks(), Options());
  ASSERT_TRUE(WaitFor([&] { return rec.done; }));
  EXPECT_EQ(rec.result, net::Result::Success) << rec.message;
  EXPECT_EQ(rec.mime, "image/png");
  EXPECT_TRUE(rec.data == bytes);
  EXPECT_TRUE(ReadFile(rec.cacheFile) == bytes);
  EXPECT_EQ(rec.progress.back(), std::make_pair(std::int64_t{150 * 1024}, std::int64_t{150 * 1024}));

  // Missing files and folders are not found; remote hosts are not ours to read.
  const struct {
    std::string url;
    net::Result result;
  } failures[] = {
      {*net::FilePathToUrl(dir.path().toStdString() + "/missing.wrl"), net::Result::NotFound},
      {*net::FilePathToUrl(dir.path().toStdString()), net::Result::NotFound},
      {"file://elsewhere/etc/hostname", net::Result::Unsupported},
      {"gopher://127.0.0.1/", net::Result::Unsupported},
      {"textures/relative.png", net::Result::Unsupported},
  };
  for (const auto& f : failures) {
    Record r;
    auto tf = engine_.Start(f.url, r.Callbacks(), Options());
    ASSERT_TRUE(WaitFor([&] { return r.done; })) << f.url;
    EXPECT_EQ(r.result, f.result) << f.url << ": " << r.message;
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ((std::vector<std::string>{"started", "completed"}), r.events) << f.url;
  }
}

// Local files are read where they are; only regular ones, and never by waiting on a
// FIFO or a device that would block the event loop or never end.
TEST_F(TransferTest, LocalFilesAreReadInPlaceAndOnlyRegularOnes) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/scene.wrl";
    const std::string bytes = Pattern(40 * 1024, 5);
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    {
        Record rec;
        auto t = engine_.Start(*net::FilePathToUrl(path), rec.Callbacks(), Options());
        ASSERT_TRUE(WaitFor([&] { return rec.done; }));
        EXPECT_EQ(rec.result, net::Result::Success) << rec.message;
        EXPECT_TRUE(rec.data == bytes);
        EXPECT_EQ(rec.cacheFile, path);  // the file itself: nothing copied
        EXPECT_EQ(CacheFiles(), 0);
    }
    // Neither the finished transfer nor an aborted one removes the user's file.
    {
        Record rec;
        auto t = engine_.Start(*net::FilePathToUrl(path), rec.Callbacks(), Options());
        // The abort comes before the event loop has run, when the transfer has only been queued.
        t->Abort();
        t.reset();
        // The condition is never true, so this simply runs the loop for 50 ms and lets any delayed
        // clean-up happen before the file is checked.
        WaitFor([] { return false; }, 50);
    }
    EXPECT_TRUE(ReadFile(path) == bytes);

    const std::string fifo = dir.path().toStdString() + "/pipe.wrl";
    // Opening a FIFO for reading normally waits for a writer, and there is none here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir.path().toStdString() + "/big.wrl";
    {
        QFile f(QString::fromStdString(big));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(std::string(5000, 'x').c_str(), 5000);
    }
    // The devices show that the kind of file is checked, not only its size: "/dev/zero" has no
    // end, and "/dev/null" would otherwise pass for an empty file. The 5000-byte file is over the
    // cap of 4096 and is refused before any data is delivered.
    const struct {
        std::string path;
        net::Result result;
        const char* words;
    } refused[] = {
        {fifo, net::Result::Unsupported, "Only regular files"},
        {"/dev/zero", net::Result::Unsupported, "Only regular files"},
        {"/dev/null", net::Result::Unsupported, "Only regular files"},
        {dir.path().toStdString(), net::Result::NotFound, "folder"},
        {big, net::Result::TooLarge, "larger than 4096 bytes"},
    };
    for (const auto& r : refused) {
        net::TransferOptions o = Options();
        o.maxBytes = 4096;
        Record rec;
        auto t = engine_.Start(*net::FilePathToUrl(r.path), rec.Callbacks(), o);
        ASSERT_TRUE(WaitFor([&] { return rec.done; }, 2000)) << r.path;
        EXPECT_EQ(rec.result, r.result) << r.path << ": " << rec.message;
        EXPECT_NE(rec.message.find(r.words), std::string::npos) << rec.message;
        EXPECT_NE(rec.message.find(r.path), std::string::npos) << rec.message;
        EXPECT_TRUE(rec.data.empty());
        EXPECT_EQ(CacheFiles(), 0);
    }
}

// A transfer for a world from a public host connects only to public addresses: a
// loopback address, given or reached by a name, is refused before anything is sent.
TEST_F(TransferTest, PublicHostsOnlyNeverConnectsToThisMachine) {
  server_.Add("/service", {200, "text/plain", "private"});
  // The server's port is taken from its own URL, so that the same server can also be addressed by
  // name. The name has to be checked after lookup, as its text does not show where it leads.
  const std::string port = std::to_string(QUrl(QString::fromStdString(server_.Url("/"))).port());
  for (const std::string& url : {server_.Url("/service"), "http://localhost:" + port + "/service"}) {
    net::TransferOptions o = Options();
    o.publicHostsOnly = true;
    Record rec;
    auto t = engine_.Start(url, rec.Callbacks(), o);
    ASSERT_TRUE(WaitFor([&] { return rec.done; })) << url;
    EXPECT_EQ(rec.result, net::Result::Denied) << url << ": " << rec.message;
    EXPECT_NE(rec.message.find("private network"), std::string::npos) << rec.message;
    EXPECT_TRUE(rec.data.empty());
  }
  // The result alone would not prove it: the server's count shows that no request got through.
  EXPECT_EQ(server_.Count("/service"), 0);
  // Without it the same address answers: the server is there.
  Record rec;
  auto t = engine_.Start(server_.Url("/service"), rec.Callbacks(), Options());
  ASSERT_TRUE(WaitFor([&] { return rec.done; }));
  EXPECT_EQ(rec.result, net::Result::Success) << rec.message;
  EXPECT_EQ(server_.Count("/service"), 1);
}

TEST(PrivateAddresses, RangesOfThisMachineAndPrivateNetworks) {
  const struct {
    std::uint32_t address;
    bool isPrivate;
  } v4[] = {{0x7F000001u, true},  {0x7F123456u, true},  {0x0A000001u, true},  {0xAC1F0001u, true},
            {0xAC200001u, false}, {0xC0A80101u, true},  {0xA9FEA9FEu, true},  {0x64400001u, true},
            {0x00000000u, true},  {0x08080808u, false}, {0xC0A70101u, false}, {0x5DB8D822u, false}};
  for (const auto& c : v4) EXPECT_EQ(net::IsPrivateIPv4(c.address), c.isPrivate) << std::hex << c.address;
  std::uint8_t a[16] = {};
  EXPECT_TRUE(net::IsPrivateIPv6(a));  // ::
  a[15] = 1;
  EXPECT_TRUE(net::IsPrivateIPv6(a));  // ::1
  std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  EXPECT_TRUE(net::IsPrivateIPv6(mapped));
  mapped[12] = 8;
  EXPECT_FALSE(net::IsPrivateIPv6(mapped));
  // The remaining bytes are zero-filled: this is fe80::, and the one below is fd12::.
  std::uint8_t linkLocal[16] = {0xFE, 0x80};
  EXPECT_TRUE(net::IsPrivateIPv6(linkLocal));
  std::uint8_t uniqueLocal[16] = {0xFD, 0x12};
  EXPECT_TRUE(net::IsPrivateIPv6(uniqueLocal));
  std::uint8_t global[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_FALSE(net::IsPrivateIPv6(global));
}

TEST_F(TransferTest, ConnectionRefused) {
  quint16 port = 0;
  {
    // Port 0 lets the system choose a free port. It is read while the server listens, and the end
    // of the block closes the server, so nothing answers there any more.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress(QHostAddress::LocalHost), 0));
    port = closed.serverPort();
  }
  Record rec;
  auto t = engine_.Start("http://127.0.0.1:" + std::to_string(port) + "/x", rec.Callbacks(), Options());
  ASSERT_TRUE(WaitFor([&] { return rec.done; }));
  EXPECT_EQ(rec.result, net::Result::Refused) << rec.message;
}

TEST(TransferEngineLifetime, TransfersOutliveTheirEngine) {
  TestServer server;
  TestServer::Route slow{200, "text/plain", Pattern(4000)};
  slow.chunkSize = 500;
  slow.chunkDelayMs = 50;
  server.Add("/slow", slow);
  QTemporaryDir cache;
  net::TransferOptions o;
  o.cacheDir = cache.path().toStdString();
  Record rec;
  std::unique_ptr<net::Transfer> t;
  {
    // The engine is destroyed at the end of this block in the middle of a download: eight chunks
    // at 50 ms take about 400 ms, and the wait ends at the first data.
    net::TransferEngine engine;
    t = engine.Start(server.Url("/slow"), rec.Callbacks(), o);
    ASSERT_TRUE(WaitFor([&] { return rec.dataCalls > 0; }));
  }
  Spin(100);
  EXPECT_FALSE(rec.done);
  // The transfer object stays usable without its engine: it reports Aborted, completed is not
  // called, and the partial file is removed although the object still exists.
  EXPECT_EQ(t->GetResult(), net::Result::Aborted);
  EXPECT_EQ(FilesIn(cache), 0);
}

TEST(TransferCache, DefaultFolderAndPruning) {
  QTemporaryDir home;
  const QByteArray old = qgetenv("XDG_CACHE_HOME");
  // The environment belongs to the whole process, so the old value is put back as soon as the
  // folder has been asked for.
  qputenv("XDG_CACHE_HOME", home.path().toUtf8());
  const std::string dir = net::TransferEngine::DefaultCacheDir();
  EXPECT_TRUE(dir.starts_with(home.path().toStdString() + "/")) << dir;
  EXPECT_TRUE(dir.ends_with("/downloads")) << dir;
  qputenv("XDG_CACHE_HOME", old);

  QTemporaryDir d;
  const QString oldFile = d.path() + "/dl-aaaaaa.png";
  const QString newFile = d.path() + "/dl-bbbbbb.png";
  const QString other = d.path() + "/keep-me.png";
  for (const QString& name : {oldFile, newFile, other}) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Two files are dated back ten days, one with the cache prefix and one without. Qt can set a
  // file's time only while the file is open.
  for (const QString& name : {oldFile, other}) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-10), QFileDevice::FileModificationTime));
  }
  // The limit is 24 * 3600 = 86400 seconds, one day, and the return value is the number of files
  // removed. The new file is too young and "keep-me.png" lacks the "dl-" prefix, so just one goes.
  EXPECT_EQ(net::PruneCacheFiles(d.path().toStdString(), 24 * 3600), 1);
  EXPECT_FALSE(QFile::exists(oldFile));
  EXPECT_TRUE(QFile::exists(newFile));
  EXPECT_TRUE(QFile::exists(other));
}

// Letter case is ignored, and a name without a known extension falls back to the general binary
// type. A dot in a folder name, as in "dir.png/noext", does not count as an extension.
TEST(MimeGuess, ByExtension) {
  EXPECT_EQ(net::GuessMimeType("/a/b/world.WRL"), "model/vrml");
  EXPECT_EQ(net::GuessMimeType("world.wrz"), "model/vrml");
  EXPECT_EQ(net::GuessMimeType("x.png"), "image/png");
  EXPECT_EQ(net::GuessMimeType("x.jpg"), "image/jpeg");
  EXPECT_EQ(net::GuessMimeType("noext"), "application/octet-stream");
  EXPECT_EQ(net::GuessMimeType("dir.png/noext"), "application/octet-stream");
}

}  // namespace
