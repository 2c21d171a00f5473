// Requests: candidates, data: URLs, queueing on idle turns, completion order,
// MIME filtering, cache files, failures and cancelling.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <optional>

#include "loadertest.h"

using namespace loadertest;

namespace {

using RequestTest = LoaderTest;

// toBase64 gives one unbroken line padded with =, so an input whose length is a multiple of 3
// yields text without padding.
std::string Base64(const std::string& bytes) {
  return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// The first three calls each break one rule: no place for the result, no URL array, and a count of
// zero. The table then passes well-formed arguments whose URLs are all unusable, and afterwards
// the loader must look untouched, with nothing counted and nothing queued.
TEST_F(RequestTest, RefusesBadArgumentsAndUnusableCandidates) {
  auto sink = NewSink();
  const char* one[] = {"http://127.0.0.1:1/a"};
  // Starts null and is checked after the refused calls, so none of them may hand out a request
  // along with an error code.
  pavonix::IResourceRequest* out = nullptr;
  EXPECT_EQ(f->loader->CreateRequest(nullptr, one, 1, sink.get(), 0, 0, nullptr, nullptr), hr::E_POINTER);
  EXPECT_EQ(f->loader->CreateRequest(nullptr, nullptr, 1, sink.get(), 0, 0, nullptr, &out), hr::E_POINTER);
  EXPECT_EQ(f->loader->CreateRequest(nullptr, one, 0, sink.get(), 0, 0, nullptr, &out), hr::E_INVALIDARG);
  EXPECT_EQ(out, nullptr);

  // No candidate left once empty and relative-without-base URLs are dropped.
  struct Case {
    // The address the URLs are resolved against. In the last row the base is itself relative, so
    // "a.png" still has no absolute address after joining, and "" is dropped as empty, which
    // leaves no candidate.
    std::string base;
    std::vector<std::string> urls;
  } cases[] = {
      {"", {""}},
      {"", {"textures/a.png"}},
      {"scenes/relative.wrl", {"a.png", ""}},
  };
  for (const Case& c : cases) {
    // Starts as success, so the check below also fails if the refusal does not write its code.
    HResult h = hr::S_OK;
    EXPECT_FALSE(f->Request(c.base, c.urls, sink.get(), 0, &h)) << c.base;
    EXPECT_EQ(h, hr::E_INVALIDARG) << c.base;
  }
  // Starts at -1 so that the 0 below must have been written by IsBusy.
  int count = -1;
  EXPECT_EQ(f->loader->IsBusy(&count), hr::S_FALSE);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(f->loader->DeliverOne(), hr::S_FALSE);
}

TEST_F(RequestTest, TriesCandidatesInOrderOneTurnEach) {
  HttpServer server;
  server.Add("/scenes/tex/a.png", {200, "image/png", "PNGBYTES"});
  auto sink = NewSink();
  auto r = f->Request(server.Url("/scenes/world.wrl"), {"missing.png", "", "tex/a.png?size=2#part"}, sink.get());
  ASSERT_TRUE(r);
  EXPECT_EQ(LoaderFixture::State(r.get()), pavonix::kRequestCreated);
  // The host is woken once each time a request enters the queue: once here for the new request,
  // and a second time when the 404 puts it back.
  EXPECT_EQ(f->wakes, 1);
  EXPECT_EQ(LoaderFixture::Url(r.get()), "<none>");  // no candidate is current yet

  IdleTurn(f->loader.get());
  EXPECT_EQ(LoaderFixture::State(r.get()), pavonix::kRequestStarted);
  EXPECT_EQ(LoaderFixture::Url(r.get()), server.Url("/scenes/missing.png"));
  ASSERT_TRUE(WaitFor([&] { return sink->retries == 1; }));
  // The 404 sent the request back to the queue: the next candidate waits for a turn.
  Spin(50);
  // The spin before this gives a second request time to show up, so a count of 1 means the loader
  // really waited for an idle turn. The request still counts as busy meanwhile, though nothing is
  // downloading.
  EXPECT_EQ(server.Requests().size(), 1u);
  int count = 0;
  EXPECT_EQ(f->loader->IsBusy(&count), hr::S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(f->wakes, 2);

  ASSERT_TRUE(RunUntilIdle(f->loader.get()));
  EXPECT_EQ(sink->completions, 1);
  EXPECT_EQ(sink->result, hr::S_OK);
  EXPECT_EQ(sink->data, "PNGBYTES");
  EXPECT_EQ(LoaderFixture::State(r.get()), pavonix::kRequestSucceeded);
  // The fragment stays on the candidate but never goes to the server; the query does.
  EXPECT_EQ(LoaderFixture::Url(r.get()), server.Url("/scenes/tex/a.png?size=2#part"));
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/scenes/missing.png", "/scenes/tex/a.png?size=2"}));
  std::uint32_t value = 0;
  EXPECT_EQ(r->GetValue(&value), hr::S_OK);
  EXPECT_EQ(value, 7u);
  // Only the 404 is reported. The empty candidate leaves no trace here, because it was dropped and
  // not tried.
  ASSERT_EQ(f->reports.size(), 1u);
  EXPECT_NE(f->reports[0].find("missing.png"), std::string::npos);
}

// "nothing" gets a 404 and "gone" a 500, so both candidates fail. The sink hears of the first
// failure only as a retry; its single completion comes when no candidate is left.
TEST_F(RequestTest, AllCandidatesFailingCompletesWithTheLastFailure) {
  HttpServer server;
  server.Add("/gone", {500, "text/plain", "broken"});
  auto sink = NewSink();
  auto r = f->Request(server.Base(), {"nothing", "gone"}, sink.get());
  ASSERT_TRUE(r);
  ASSERT_TRUE(RunUntilIdle(f->loader.get()));
  EXPECT_EQ(sink->completions, 1);
  EXPECT_EQ(sink->result, loaderhr::INET_E_DOWNLOAD_FAILURE);
  EXPECT_EQ(LoaderFixture::State(r.get()), pavonix::kRequestFailed);
  // Counts moves to a further candidate, not failures: two failures with two candidates make one
  // retry.
  EXPECT_EQ(sink->retries, 1);
  char name[64];
  EXPECT_EQ(r->GetCacheFileName(name, sizeof name), hr::E_FAIL);  // a failed download leaves none

  // A scheme nothing can fetch is skipped at once; with no other candidate, E_FAIL.
  auto sink2 = NewSink();
  // The URL is absolute, so the request is created without complaint, unlike the unusable
  // candidates refused at creation. The scheme is judged only on the idle turn, and as the
  // candidate never becomes current, the request still has no URL at the end.
  auto r2 = f->Request("", {"gopher://127.0.0.1/x"}, sink2.get());
  ASSERT_TRUE(r2);
  IdleTurn(f->loader.get());
  EXPECT_EQ(sink2->completions, 1);
  EXPECT_EQ(sink2->result, hr::E_FAIL);
  EXPECT_EQ(LoaderFixture::Url(r2.get()), "<none>");
}

TEST_F(RequestTest, DataUrlsAreServedFromMemory) {
  // Lengths divisible by 3 encode without padding: 45 bytes become 45 / 3 * 4 = 60 characters, and
  // 60 bytes become 80. The two sizes lie on either side of the block limit that the table shows.
  const std::string bytes45(45, 'x'), bytes60(60, 'y');
  const std::string sixty = Base64(bytes45), eighty = Base64(bytes60);  // no padding
  ASSERT_EQ(sixty.size(), 60u);
  ASSERT_EQ(eighty.size(), 80u);
  // Each row is one request. A "#" ends the data, so "SGk=#SGVsbG8=" yields only "Hi". "SGVsbG8"
  // has seven characters: "SGVs" decodes to "Hel", but "bG8" is no whole group of four, so the
  // request fails. A charset parameter makes a candidate unusable with or without base64, and the
  // request moves on if another candidate follows.
  struct Case {
    const char* what;
    std::vector<std::string> urls;
    std::uint32_t flags;
    bool ok;
    std::string data;
    // Sizes of the pieces the sink receives, in order. One piece holds at most 57 bytes, which is
    // 76 base64 characters: 80 characters arrive as 57 bytes and then 3 from the last group of
    // four, while 60 characters fit in a single piece of 45.
    std::vector<std::uint32_t> blocks;
    int retries;
  } cases[] = {
      {"base64", {"data:text/plain;base64,SGVsbG8sIHdvcmxkIQ=="}, 0, true, "Hello, world!", {13}, 0},
      {"line breaks", {"data:text/plain;base64,SGVs\r\nbG8s\nIHdv cmxk\tIQ=="}, 0, true, "Hello, world!", {13}, 0},
      {"60 characters", {"data:;base64," + sixty}, 0, true, bytes45, {45}, 0},
      {"80 characters", {"data:;BASE64," + eighty}, 0, true, bytes60, {57, 3}, 0},
      {"fragment", {"data:;base64,SGk=#SGVsbG8="}, 0, true, "Hi", {2}, 0},
      {"percent-encoded", {"data:,Hello%2C%20world"}, 0, true, "Hello, world", {12}, 0},
      {"charset, then another", {"data:text/plain;charset=utf-8;base64,SGk=", "data:;base64,SGk="}, 0, true, "Hi",
       {2}, 1},
      {"charset alone", {"data:text/plain;charset=utf-8,Hi"}, 0, false, "", {}, 0},
      {"partial group", {"data:;base64,SGVsbG8"}, 0, false, "Hel", {3}, 0},
      {"lone value before =", {"data:;base64,S="}, 0, false, "", {}, 0},
      {"no comma", {"data:text/plain;base64"}, 0, false, "", {}, 0},
      {"refused by flag", {"data:;base64,SGk="}, pavonix::kRequestNoDataUrls, false, "", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sink = NewSink();
    auto r = f->Request("", c.urls, sink.get(), c.flags);
    ASSERT_TRUE(r);
    // In the charset row this one turn covers both candidates: a refused data: URL passes straight
    // on to the next, where a failed download would go back to the queue.
    IdleTurn(f->loader.get());  // decoded within the turn that starts it
    EXPECT_EQ(sink->completions, 1);
    EXPECT_EQ(hr::Succeeded(sink->result), c.ok);
    EXPECT_EQ(LoaderFixture::State(r.get()), c.ok ? pavonix::kRequestSucceeded : pavonix::kRequestFailed);
    if (c.ok) {
      EXPECT_EQ(sink->data, c.data);
      EXPECT_EQ(sink->blocks, c.blocks);
    } else {
      EXPECT_EQ(sink->result, hr::E_FAIL);
    }
    EXPECT_EQ(sink->retries, c.retries);
    // The count pointer may be null when only the busy state is wanted.
    EXPECT_EQ(f->loader->IsBusy(nullptr), hr::S_FALSE);
  }
  // Unlike failed downloads, the failing data: URLs in the table add no reports.
  EXPECT_TRUE(f->reports.empty());
}

// With the flag set, the data: candidate is passed over and not tried, so the move to "a.png" is
// no retry. Compare the charset row of the previous test, where a data: URL that was tried and
// refused does count as one.
TEST_F(RequestTest, DataUrlsAreSkippedByFlagInFavourOfDownloads) {
  HttpServer server;
  server.Add("/a.png", {200, "image/png", "from the server"});
  auto sink = NewSink();
  auto r = f->Request(server.Base(), {"data:;base64,SGk=", "a.png"}, sink.get(), pavonix::kRequestNoDataUrls);
  ASSERT_TRUE(r);
  ASSERT_TRUE(RunUntilIdle(f->loader.get()));
  EXPECT_EQ(sink->data, "from the server");
  EXPECT_EQ(sink->retries, 0);
  EXPECT_EQ(LoaderFixture::Url(r.get()), server.Url("/a.png"));
}

// The size argument must cover the text and its zero. The data: URL here has 17 characters, so 17
// is refused and 18 is enough. The two kinds of URL refuse with different codes: E_OUTOFMEMORY for
// data:, E_INVALIDARG for http.
TEST_F(RequestTest, GetUrlNeedsRoomForTheTerminatingZero) {
  auto sink = NewSink();
  const std::string data = "data:;base64,SGk=";
  auto d = f->Request("", {data}, sink.get());
  HttpServer server;
  server.Add("/x", {200, "text/plain", "x"});
  auto h = f->Request("", {server.Url("/x")}, sink.get());
  ASSERT_TRUE(d && h);
  // Both requests must have run first, because a request has no current URL until a turn has made
  // a candidate current.
  ASSERT_TRUE(RunUntilIdle(f->loader.get()));
  const std::string url = server.Url("/x");
  // Far larger than the sizes passed below, so the size argument alone decides what is refused.
  std::vector<char> buffer(4096);
  EXPECT_EQ(d->GetUrl(nullptr, 100), hr::E_POINTER);
  EXPECT_EQ(d->GetUrl(buffer.data(), data.size()), hr::E_OUTOFMEMORY);
  EXPECT_EQ(d->GetUrl(buffer.data(), data.size() + 1), hr::S_OK);
  EXPECT_EQ(std::string(buffer.data()), data);
  EXPECT_EQ(h->GetUrl(buffer.data(), url.size()), hr::E_INVALIDARG);
  EXPECT_EQ(h->GetUrl(buffer.data(), url.size() + 1), hr::S_OK);
  EXPECT_EQ(std::string(buffer.data()), url);
}

// The held answers keep every started download working until Release, so the states can be checked
// turn by turn without racing the server.
TEST_F(RequestTest, OneDownloadStartsPerIdleTurn) {
  HttpServer server;
  for (const char* p : {"/1", "/2", "/3"})
    server.Add(p, {.status = 200, .contentType = "text/plain", .body = p, .held = true});
  auto sink = NewSink();
  std::vector<ComPtr<pavonix::IResourceRequest>> rs;
  for (const char* p : {"1", "2", "3"}) rs.push_back(f->Request(server.Base(), {p}, sink.get()));
  EXPECT_EQ(f->wakes, 3);
  int count = 0;
  EXPECT_EQ(f->loader->IsBusy(&count), hr::S_OK);
  EXPECT_EQ(count, 3);

  EXPECT_EQ(f->loader->DeliverOne(), hr::S_OK);  // more remain queued
  EXPECT_EQ(LoaderFixture::State(rs[0].get()), pavonix::kRequestStarted);
  EXPECT_EQ(LoaderFixture::State(rs[1].get()), pavonix::kRequestCreated);
  EXPECT_EQ(LoaderFixture::State(rs[2].get()), pavonix::kRequestCreated);
  ASSERT_TRUE(WaitFor([&] { return server.Requests().size() == 1; }));
  // Gives a second download time to reach the server, should one have been started in the same
  // turn.
  Spin(50);
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"/1"});

  EXPECT_EQ(f->loader->DeliverOne(), hr::S_OK);
  EXPECT_EQ(LoaderFixture::State(rs[1].get()), pavonix::kRequestStarted);
  EXPECT_EQ(LoaderFixture::State(rs[2].get()), pavonix::kRequestCreated);
  // This call starts the third download and still returns S_FALSE: the result tells whether
  // requests remain queued, not whether this call did anything.
  EXPECT_EQ(f->loader->DeliverOne(), hr::S_FALSE);  // the last one
  EXPECT_EQ(f->loader->DeliverOne(), hr::S_FALSE);  // nothing queued
  ASSERT_TRUE(WaitFor([&] { return server.Requests().size() == 3; }));
  EXPECT_EQ(f->loader->IsBusy(&count), hr::S_OK);
  // The queue is empty by now, yet the count is unchanged, since started requests count as well as
  // queued ones.
  EXPECT_EQ(count, 3);
  for (const char* p : {"/1", "/2", "/3"}) server.Release(p);
  ASSERT_TRUE(RunUntilIdle(f->loader.get()));
  EXPECT_EQ(sink->completions, 3);
}

// Finished requests are kept back while any other still works, and are then reported from the last
// finished to the first. Here A, B and C finish in that order and D after them, so the log must
// read D, C, B, A.
TEST_F(RequestTest, CompletionsWaitForTheLastWorkingRequestAndComeLastFinishedFirst) {
  HttpServer server;
  server.Add("/slow", {.status = 200, .contentType = "text/plain", .body = "slow", .held = true});
  std::vector<std::string> log;
  auto sd = NewSink(&log, "D");
  auto d = f->Request(server.Base(), {"slow"}, sd.get());
  // D has to be started before the others exist; otherwise A, B and C could finish with nothing
  // working and be reported at once.
  IdleTurn(f->loader.get());
  ASSERT_TRUE(WaitFor([&] { return server.Requests().size() == 1; }));

  std::vector<ComPtr<RecordingSink>> sinks;
  std::vector<ComPtr<pavonix::IResourceRequest>> rs;
  for (const char* name : {"A", "B", "C"}) {
    sinks.push_back(NewSink(&log, name));
    rs.push_back(f->Request("", {"data:;base64,SGk="}, sinks.back().get()));
  }
  for (int i = 0; i < 3; ++i) IdleTurn(f->loader.get());
  for (const auto& r : rs) EXPECT_EQ(LoaderFixture::State(r.get()), pavonix::kRequestSucceeded);
  EXPECT_TRUE(log.empty());  // finished, but D still works
  int count = 0;
  EXPECT_EQ(f->loader->IsBusy(&count), hr::S_OK);
  // Three finished but unreported requests and one still downloading: a request stops counting
  // only once its completion has been delivered.
  EXPECT_EQ(count, 4);

  server.Release("/slow");
  // Needs no further idle turn: the end of D's download itself sets off all four completions.
  ASSERT_TRUE(WaitFor([&] { return log.size() == 4; }));
  EXPECT_EQ(log, (std::vector<std::string>{"D", "C", "B", "A"}));
  EXPECT_EQ(f->loader->IsBusy(&count), hr::S_FALSE);
  EXPECT_EQ(count, 0);
}

// The sink is asked about the type when an answer arrives and can turn it down, which counts as a
// failed candidate. The refused page must leave nothing in the sink's data, only its type in the
// list, a retry and a report.
TEST_F(RequestTest, MimeFilterRefusalMovesToTheNextCandidateAndCacheFileIsReported) {
  HttpServer server;
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(3000, 'p');
  server.Add("/page", {200, "text/html; charset=utf-8", "<html>error page</html>"});
  server.Add("/image", {200, "image/png", png});
  auto sink = NewSink();
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  sink->filter = [](const std::string& type) { return type.rfind("image/", 0) == 0; };
  auto r = f->Request(server.Base(), {"page", "image"}, sink.get());
  ASSERT_TRUE(RunUntilIdle(f->loader.get()));
  // The server sent "text/html; charset=utf-8"; the sink gets the type without its parameters.
  EXPECT_EQ(sink->mimeTypes, (std::vector<std::string>{"text/html", "image/png"}));
  EXPECT_EQ(sink->retries, 1);
  EXPECT_EQ(sink->result, hr::S_OK);
  EXPECT_EQ(sink->data, png);
  ASSERT_FALSE(sink->cacheFile.empty());
  // For a file, absolutePath is the directory holding it, so this requires the cache file to lie
  // directly in the cache directory and not in a subdirectory.
  EXPECT_EQ(QDir(QString::fromStdString(f->cacheDir)).absolutePath(),
            QFileInfo(QString::fromStdString(sink->cacheFile)).absolutePath());
  QFile cached(QString::fromStdString(sink->cacheFile));
  ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
  EXPECT_EQ(cached.readAll().toStdString(), png);
  char name[4096];
  ASSERT_EQ(r->GetCacheFileName(name, sizeof name), hr::S_OK);
  EXPECT_EQ(std::string(name), sink->cacheFile);
  // A size equal to the name's length leaves no room for the terminating zero and is refused.
  EXPECT_EQ(r->GetCacheFileName(name, sink->cacheFile.size()), hr::E_INVALIDARG);
  ASSERT_EQ(f->reports.size(), 1u);
  EXPECT_NE(f->reports[0].find("text/html"), std::string::npos);

  // Refused as the only candidate: the request fails as aborted.
  auto refused = NewSink();
  refused->filter = [](const std::string&) { return false; };
  f->Request(server.Base(), {"image"}, refused.get());
  ASSERT_TRUE(RunUntilIdle(f->loader.get()));
  EXPECT_EQ(refused->result, loaderhr::E_ABORT);
  EXPECT_TRUE(refused->data.empty());
}

TEST_F(RequestTest, LocalPathsAndFileUrls) {
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString();
  ASSERT_TRUE(QDir(dir.path()).mkpath("tex"));
  QFile file(dir.filePath("tex/a b.png"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("local bytes");
  // Closing writes out QFile's buffer; before that the loader could find an empty file.
  file.close();
  // All three rows reach the same file. Plain paths take the space as it stands, while in the
  // file: row "%20" must become a space and "#frag" must not become part of the file name.
  // Whichever form went in, the request's URL comes out as a file: address.
  struct Case {
    std::string base;
    std::string url;
  } cases[] = {
      {root + "/world.wrl", "tex/a b.png"},         // a plain path as the base
      {"", root + "/tex/a b.png"},                  // a plain path as the URL
      {"file://" + root + "/world.wrl", "tex/a%20b.png#frag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " | " + c.url);
    auto sink = NewSink();
    auto r = f->Request(c.base, {c.url}, sink.get());
    ASSERT_TRUE(r);
    ASSERT_TRUE(RunUntilIdle(f->loader.get()));
    EXPECT_EQ(sink->result, hr::S_OK);
    EXPECT_EQ(sink->data, "local bytes");
    EXPECT_EQ(LoaderFixture::Url(r.get()).rfind("file://", 0), 0u);
  }
}

// The silent server never answers, so only the loader's own timeout can end the request. The
// fixture is rebuilt with 300 to make that happen well inside the 4000 allowed for the whole run.
TEST_F(RequestTest, StalledServerFailsWithinTheStallTimeout) {
  f.reset();
  f.emplace(300);
  HttpServer server;
  server.Add("/stall", {.status = 200, .contentType = "text/plain", .body = "", .silent = true});
  auto sink = NewSink();
  f->Request(server.Base(), {"stall"}, sink.get());
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(RunUntilIdle(f->loader.get(), 4000));
  EXPECT_LT(clock.elapsed(), 4000);
  EXPECT_EQ(sink->completions, 1);
  EXPECT_EQ(sink->result, loaderhr::INET_E_CONNECTION_TIMEOUT);
  ASSERT_EQ(f->reports.size(), 1u);
}

// The fixture's second argument, 1000, is the number of bytes that a world and everything fetched
// after it may use together. A request with the world flag starts a new count and is itself
// charged: 100 for the world, then 400 for each fetch of "/a", even though the address is the
// same.
TEST_F(RequestTest, AWorldsDownloadsTogetherStayWithinItsBudget) {
  f.reset();
  f.emplace(5000, 1000);
  HttpServer server;
  server.Add("/world.wrl", {200, "model/vrml", std::string(100, 'w')});
  server.Add("/a", {200, "text/plain", std::string(400, 'a')});
  server.Add("/big", {200, "text/plain", std::string(400, 'b')});
  server.Add("/c", {200, "text/plain", std::string(50, 'c')});
  // Runs each download to its end before returning, so the bytes of one are settled before the
  // next begins and the sums below are exact.
  auto fetch = [&](const std::string& path, std::uint32_t flags = 0) {
    auto sink = NewSink();
    EXPECT_TRUE(f->Request(server.Base(), {path}, sink.get(), flags)) << path;
    EXPECT_TRUE(RunUntilIdle(f->loader.get())) << path;
    EXPECT_EQ(sink->completions, 1) << path;
    return sink;
  };
  EXPECT_EQ(fetch("world.wrl", pavonix::kRequestWorld)->result, hr::S_OK);
  EXPECT_EQ(fetch("a")->result, hr::S_OK);
  EXPECT_EQ(fetch("a")->result, hr::S_OK);  // 900 bytes so far
  EXPECT_TRUE(f->reports.empty());
  // 400 more would make 1300: that download fails and says why, naming its address.
  auto big = fetch("big");
  EXPECT_TRUE(hr::Failed(big->result));
  // Only 1000 - 900 = 100 bytes were left, so the sink may have seen at most that many before the
  // failure. The failed download does not use them up: the two 50-byte fetches that follow still
  // fit.
  EXPECT_LE(big->data.size(), 100u);
  ASSERT_EQ(f->reports.size(), 1u);
  EXPECT_NE(f->reports[0].find(server.Url("/big")), std::string::npos) << f->reports[0];
  EXPECT_NE(f->reports[0].find("more than 1000 bytes"), std::string::npos) << f->reports[0];
  EXPECT_NE(f->reports[0].find("WorldDownloadLimit"), std::string::npos) << f->reports[0];
  // The rest of the world goes on while it fits: 950, then 1000 exactly.
  EXPECT_EQ(fetch("c")->data, std::string(50, 'c'));
  EXPECT_EQ(fetch("c")->result, hr::S_OK);
  // Nothing is left: the next download is refused before it connects.
  const int asked = server.Count("/c");
  // The server's count for "/c" stays the same, which shows that the refusal came from the loader
  // with no request sent.
  EXPECT_TRUE(hr::Failed(fetch("c")->result));
  EXPECT_EQ(server.Count("/c"), asked);
  ASSERT_EQ(f->reports.size(), 2u);
  EXPECT_NE(f->reports[1].find(server.Url("/c")), std::string::npos) << f->reports[1];
  // The next world counts anew.
  EXPECT_EQ(fetch("world.wrl", pavonix::kRequestWorld)->result, hr::S_OK);
  // The new world has used 100 bytes, so the 400 that were too many before now make 500.
  EXPECT_EQ(fetch("big")->data, std::string(400, 'b'));
  EXPECT_EQ(f->reports.size(), 2u);
}

// One request is downloading and the other still queued when both are cancelled. Neither may
// complete, and the queued one must never reach the server.
TEST_F(RequestTest, CancelStopsQueuedAndRunningRequests) {
  HttpServer server;
  server.Add("/held", {.status = 200, .contentType = "text/plain", .body = "never seen", .held = true});
  auto sink = NewSink();
  auto running = f->Request(server.Base(), {"held"}, sink.get());
  auto queued = f->Request(server.Base(), {"held?second"}, sink.get());
  IdleTurn(f->loader.get());
  ASSERT_TRUE(WaitFor([&] { return server.Requests().size() == 1; }));

  EXPECT_EQ(f->loader->CancelRequest(nullptr), hr::E_POINTER);
  // CancelRequest accepts pointers to sinks as well as requests, so the wrong kind is found out
  // only at run time.
  EXPECT_EQ(f->loader->CancelRequest(static_cast<pavonix::IRequestSink*>(sink.get())), hr::E_INVALIDARG);  // no request
  EXPECT_EQ(f->loader->CancelRequest(running.get()), hr::S_OK);
  EXPECT_EQ(LoaderFixture::State(running.get()), pavonix::kRequestAborted);
  EXPECT_EQ(f->loader->CancelRequest(queued.get()), hr::S_OK);
  EXPECT_EQ(LoaderFixture::State(queued.get()), pavonix::kRequestAborted);
  EXPECT_EQ(running->Abort(), hr::S_OK);  // twice is harmless

  ASSERT_TRUE(RunUntilIdle(f->loader.get()));  // the queued one is dropped on its turn
  server.Release("/held");
  // Time for the released answer to arrive, if the aborted download were still listening.
  Spin(100);
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(sink->completions, 0);
  EXPECT_TRUE(sink->data.empty());
  EXPECT_EQ(running->Start(nullptr, f->loader.get()), hr::E_UNEXPECTED);
}

// The sink cancels from inside the loader's own callback. The 200000 bytes would take more than
// one piece, so exactly one recorded block shows that delivery stopped there, and the second
// request shows that the loader carries on afterwards.
TEST_F(RequestTest, SinkMayCancelItsRequestFromOnData) {
  HttpServer server;
  server.Add("/big", {200, "application/octet-stream", std::string(200000, 'b')});
  server.Add("/other", {200, "text/plain", "other"});
  auto sink = NewSink();
  auto other = NewSink();
  auto r = f->Request(server.Base(), {"big"}, sink.get());
  f->Request(server.Base(), {"other"}, other.get());
  // A plain pointer, so the sink's callback does not hold a reference to the request; r keeps the
  // request alive throughout.
  pavonix::IResourceRequest* raw = r.get();
  sink->onData = [&] { f->loader->CancelRequest(raw); };
  ASSERT_TRUE(RunUntilIdle(f->loader.get()));
  EXPECT_EQ(LoaderFixture::State(r.get()), pavonix::kRequestAborted);
  EXPECT_EQ(sink->blocks.size(), 1u);
  EXPECT_EQ(sink->completions, 0);
  EXPECT_EQ(other->data, "other");
  EXPECT_EQ(other->completions, 1);
}

// Dropping the returned pointer does not cancel anything: the loader keeps a reference of its own
// until the request has completed.
TEST_F(RequestTest, RequestLetGoByItsOwnerStillFinishes) {
  HttpServer server;
  server.Add("/late", {.status = 200, .contentType = "text/plain", .body = "late", .delayMs = 150});
  auto sink = NewSink();
  f->Request(server.Base(), {"late"}, sink.get()).reset();
  IdleTurn(f->loader.get());
  EXPECT_EQ(f->loader->IsBusy(nullptr), hr::S_OK);
  ASSERT_TRUE(RunUntilIdle(f->loader.get()));
  EXPECT_EQ(sink->data, "late");
  EXPECT_EQ(sink->completions, 1);
}

TEST_F(RequestTest, LoaderLetGoOfWhileDownloadingLastsUntilTheDownloadEnds) {
  HttpServer server;
  server.Add("/late", {.status = 200, .contentType = "text/plain", .body = "late", .delayMs = 100});
  auto sink = NewSink();
  // Taken with the fixture's loader alive and after the sink is made, so the sink cannot disturb
  // the differences. The request then adds one, and at the end both request and loader are gone,
  // one fewer than at the start: 1, 2, 0 if only the loader was counted.
  const int before = LoaderObjectCount();
  f->Request(server.Base(), {"late"}, sink.get()).reset();
  // A second reference, needed because the idle turn that starts the download must still be given
  // after the fixture has let go.
  ComPtr<ResourceLoader> loader = f->loader;
  f->loader.reset();
  IdleTurn(loader.get());
  loader.reset();  // only the working request holds the loader now
  EXPECT_EQ(LoaderObjectCount(), before + 1);
  ASSERT_TRUE(WaitFor([&] { return sink->completions == 1; }));
  EXPECT_EQ(sink->data, "late");
  // Lets the event loop finish whatever releases follow the completion before the objects are
  // counted.
  Spin(20);
  EXPECT_EQ(LoaderObjectCount(), before - 1);
}

// Shuts down with one request downloading and one still queued. Both stop counting as busy at
// once, neither sink call for completion is made, and the loader can still be asked for its state.
TEST_F(RequestTest, ShutdownAbortsWorkAndReleasesEverything) {
  HttpServer server;
  server.Add("/held", {.status = 200, .contentType = "text/plain", .body = "x", .held = true});
  auto sink = NewSink();
  auto r = f->Request(server.Base(), {"held"}, sink.get());
  f->Request(server.Base(), {"held"}, sink.get());
  IdleTurn(f->loader.get());
  f->loader->Shutdown();
  EXPECT_EQ(f->loader->IsBusy(nullptr), hr::S_FALSE);
  EXPECT_EQ(LoaderFixture::State(r.get()), pavonix::kRequestAborted);
  EXPECT_EQ(sink->completions, 0);
}

}  // namespace

namespace {

TEST(LoaderCreation, PrunesOldCacheFiles) {
  QTemporaryDir dir;
  // Creates a one-byte file that looks ageSeconds old.
  auto touch = [&](const char* name, qint64 ageSeconds) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    // The byte must be on disk before the time is set; written later, on closing, it would make
    // the file look new again.
    file.flush();
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                 QFileDevice::FileModificationTime));
  };
  // Both conditions have to hold for removal: the dl- name and the age. The second file has the
  // name but is a minute old, and the third is three days old without the name.
  touch("dl-old", 3 * 24 * 3600);
  touch("dl-recent", 60);
  touch("keep-not-ours", 3 * 24 * 3600);
  ResourceLoaderOptions options;
  options.transfer.cacheDir = dir.path().toStdString();
  auto loader = ComPtr<ResourceLoader>::Attach(ResourceLoader::Create(options));
  EXPECT_FALSE(QFile::exists(dir.filePath("dl-old")));
  EXPECT_TRUE(QFile::exists(dir.filePath("dl-recent")));
  EXPECT_TRUE(QFile::exists(dir.filePath("keep-not-ours")));
}

}  // namespace
