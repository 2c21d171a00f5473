// URLs, the engine's own loader, and Inline through it.
#include "test_util.h"

#include "pavonix/vrml/fetch.h"

namespace pavonix {
namespace {

using test::TestWorld;
using test::Vrml;

// Follows a URL from resolving it, through the local loader and ResourceFetch, up to Inline nodes
// and resource requests made by a world. Files are written to a temporary folder and named
// relative to the file that refers to them. The loader only queues a request when it is made; the
// answer comes when DeliverOne, DeliverAll or the world's pump is called. The tests therefore set
// up a request, often check that nothing has happened yet, and then deliver.
TEST(Url, ResolvesReferencesAsRfc3986Says) {
  // The normal and abnormal examples of RFC 3986 section 5.4.
  const char* base = "http://a/b/c/d;p?q";
  // A reference with its own scheme, such as "g:h", is kept whole. Steps up beyond the root are
  // dropped, so "../../../g" gives the same URL as "../../g". A reference with only a query
  // replaces the base's query and keeps its path.
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},           {"g", "http://a/b/c/g"},      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},          {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"}, {";x", "http://a/b/c/;x"},   {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},     {"./", "http://a/b/c/"},       {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},   {"../..", "http://a/"},        {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"}, {"/./g", "http://a/g"},      {"g.", "http://a/b/c/g."},
      {"./../g", "http://a/b/g"}, {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"},
  };
  for (const auto& [ref, want] : cases) EXPECT_EQ(ResolveUrl(base, ref), want) << ref;
  // Local paths and file: URLs as bases.
  EXPECT_EQ(ResolveUrl("/scenes/a/main.wrl", "../tex/t.png"), "/scenes/tex/t.png");
  // The result keeps the form of its base: a file: URL gives a file: URL, while a plain path gives
  // a plain path. A reference with its own scheme, like data: below, ignores the base.
  EXPECT_EQ(ResolveUrl("file:///scenes/main.wrl", "sub/x.wrl"), "file:///scenes/sub/x.wrl");
  EXPECT_EQ(ResolveUrl("/scenes/main.wrl", "data:,abc"), "data:,abc");
  EXPECT_EQ(LocalPathFromUrl("file:///a%20b/c.wrl"), "/a b/c.wrl");
  // An empty result means that the URL names no local file.
  EXPECT_EQ(LocalPathFromUrl("http://host/c.wrl"), "");
  // The fragment is cut off and percent escapes are decoded, but a relative path stays relative:
  // nothing is resolved here.
  EXPECT_EQ(LocalPathFromUrl("sub/a%20b.wrl#view"), "sub/a b.wrl");
  EXPECT_EQ(LocalPathFromUrl("file://localhost/c.wrl"), "/c.wrl");
  // A NUL would cut the path short where the file is opened.
  EXPECT_EQ(LocalPathFromUrl("/scenes/a.wrl%00.png"), "");
  EXPECT_EQ(LocalPathFromUrl("file:///scenes/a.wrl%00.png"), "");
  EXPECT_EQ(LocalPathFromUrl("data:,abc"), "");
}

// Records what a request reports to it. On completion it adds its name to a list shared by several
// sinks, which shows the order in which requests end.
struct Sink : ComObject<IRequestSink> {
  std::string data, name;
  // Not owned: the list has to outlive every sink that points to it.
  std::vector<std::string>* order;
  int retries = 0;
  // Starts as neither S_OK nor E_FAIL, so a request that never completes cannot pass for one that
  // succeeded or failed.
  HResult result = 1;
  Sink(std::string n, std::vector<std::string>* o) : name(std::move(n)), order(o) {}
  HResult QueryInterface(InterfaceId, void** out) override {
    *out = nullptr;
    return hr::E_NOINTERFACE;
  }
  // Reports all n bytes as consumed, so nothing is left for the caller to offer again.
  HResult OnData(const std::uint8_t* b, std::uint32_t n, std::uint32_t* c) override {
    data.append(reinterpret_cast<const char*>(b), n);
    *c = n;
    return hr::S_OK;
  }
  // Called when one candidate has failed and the next is tried. Bytes of the failed one are
  // dropped, so that data ends up holding a single body and not a mixture.
  HResult OnRetry() override {
    ++retries;
    data.clear();
    return hr::S_OK;
  }
  HResult OnCacheFile(const char*) override { return hr::S_OK; }
  HResult OnComplete(HResult r) override {
    result = r;
    order->push_back(name);
    return hr::S_OK;
  }
};

// Three requests wait at once: one whose second candidate exists, one that carries its data in the
// URL, and one with no candidate that can be loaded.
TEST(LocalLoader, CandidatesRetriesAndCompletionOrder) {
  test::TempDir dir;
  std::string base = dir.write("dir/main.wrl", "x");
  dir.write("dir/there.txt", "file body");
  auto loader = ComPtr<IResourceLoader>::Attach(CreateLocalResourceLoader());
  std::vector<std::string> order;
  auto a = ComPtr<Sink>::Attach(new Sink("a", &order));
  auto b = ComPtr<Sink>::Attach(new Sink("b", &order));
  auto c = ComPtr<Sink>::Attach(new Sink("c", &order));
  const char* ua[] = {"missing.txt", "there.txt"};
  const char* ub[] = {"data:,inline%20data"};
  const char* uc[] = {"nope1", "nope2"};
  IResourceRequest *ra = nullptr, *rb = nullptr, *rc = nullptr;
  ASSERT_EQ(loader->CreateRequest(base.c_str(), ua, 2, a.get(), 7, 0, nullptr, &ra), hr::S_OK);
  ASSERT_EQ(loader->CreateRequest(base.c_str(), ub, 1, b.get(), 0, 0, nullptr, &rb), hr::S_OK);
  ASSERT_EQ(loader->CreateRequest(base.c_str(), uc, 2, c.get(), 0, 0, nullptr, &rc), hr::S_OK);
  int busy = 0;
  EXPECT_EQ(loader->IsBusy(&busy), hr::S_OK);
  // On S_OK the count holds the requests still waiting; once all are done the call returns S_FALSE
  // instead.
  EXPECT_EQ(busy, 3);
  // One delivery completes the whole first request, its failed candidate included: missing.txt
  // costs one retry, then there.txt supplies the body.
  EXPECT_EQ(loader->DeliverOne(), hr::S_OK);
  EXPECT_EQ(a->data, "file body");
  EXPECT_EQ(a->retries, 1);
  char url[512];
  // The request now names the candidate that answered, resolved against the base, rather than the
  // first in the list.
  ASSERT_EQ(ra->GetUrl(url, sizeof url), hr::S_OK);
  EXPECT_EQ(std::string(url), dir.path.string() + "/dir/there.txt");
  DeliverAll(loader.get());
  EXPECT_EQ(b->data, "inline data");
  EXPECT_EQ(a->result, hr::S_OK);
  EXPECT_EQ(c->result, hr::E_FAIL);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(loader->IsBusy(&busy), hr::S_FALSE);
  // A request with no usable candidate is refused when it is made. The names nope1 and nope2 above
  // were accepted and failed only on completion.
  const char* none[] = {""};
  IResourceRequest* rn = nullptr;
  EXPECT_EQ(loader->CreateRequest(base.c_str(), none, 1, a.get(), 0, 0, nullptr, &rn), hr::E_INVALIDARG);
  EXPECT_EQ(loader->CreateRequest(base.c_str(), ua, 0, a.get(), 0, 0, nullptr, &rn), hr::E_INVALIDARG);
  // CreateRequest handed out these raw pointers with a reference each, which the test has to give
  // back itself.
  ra->Release();
  rb->Release();
  rc->Release();
}

TEST(ResourceFetch, HandsOverTheAnsweringCandidateOnce) {
  test::TempDir dir;
  std::string base = dir.write("dir/main.wrl", "x");
  dir.write("dir/there.txt", "file body");
  dir.write("dir/big.txt", std::string(100, 'b'));
  auto loader = ComPtr<IResourceLoader>::Attach(CreateLocalResourceLoader());
  const struct {
    std::vector<std::string> urls;
    // The limit is inclusive: the body of 100 bytes passes with a limit of 100 and fails with 99.
    std::size_t maxBytes;
    bool ok;
    const char* url;  // relative to the folder; empty: none
    // Null where the body is checked by its length of 100 instead of its text.
    const char* data;
  } cases[] = {
      {{"missing.txt", "there.txt"}, ResourceFetch::kDefaultMaxBytes, true, "dir/there.txt", "file body"},
      {{"data:,inline%20data"}, ResourceFetch::kDefaultMaxBytes, true, nullptr, "inline data"},
      {{"nope1", "nope2"}, ResourceFetch::kDefaultMaxBytes, false, nullptr, ""},
      // Past the limit the fetch fails and hands over nothing of it.
      {{"big.txt"}, 99, false, nullptr, ""},
      {{"big.txt"}, 100, true, "dir/big.txt", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.urls.front());
    int calls = 0;
    // Starts as the opposite of the expected answer, so the check below fails if the callback
    // never sets it.
    bool ok = !c.ok;
    std::string url, data;
    auto fetch = ComPtr<ResourceFetch>::Attach(new ResourceFetch(
        [&](bool o, const std::string& u, std::string& d) {
          ++calls;
          ok = o;
          url = u;
          // The body comes as a mutable reference, so the callback can move it out instead of
          // copying it.
          if (o) data = std::move(d);
        },
        c.maxBytes));
    ASSERT_TRUE(fetch->start(loader.get(), base, c.urls));
    EXPECT_FALSE(fetch->finished());
    DeliverAll(loader.get());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(fetch->finished());
    EXPECT_EQ(fetch->request(), nullptr);  // let go of at the end
    EXPECT_EQ(ok, c.ok);
    if (c.url) {
      EXPECT_EQ(url, dir.path.string() + "/" + c.url);
    }
    if (c.data) {
      EXPECT_EQ(data, c.data);
    } else if (c.ok) {
      EXPECT_EQ(data.size(), 100u);
    }
    // Completing again changes nothing.
    fetch->OnComplete(hr::S_OK);
    EXPECT_EQ(calls, 1);
  }
}

TEST(ResourceFetch, RefusedOrCancelledFetchesCallNobody) {
  test::TempDir dir;
  std::string base = dir.write("main.wrl", "x");
  dir.write("there.txt", "body");
  auto loader = ComPtr<IResourceLoader>::Attach(CreateLocalResourceLoader());
  int calls = 0;
  auto count = [&](bool, const std::string&, std::string&) { ++calls; };
  auto refused = ComPtr<ResourceFetch>::Attach(new ResourceFetch(count));
  // Each refused start returns false at once and leaves the object able to try again, here with no
  // loader, no candidates and no usable candidate in turn.
  EXPECT_FALSE(refused->start(nullptr, base, {"there.txt"}));
  EXPECT_FALSE(refused->start(loader.get(), base, {}));
  EXPECT_FALSE(refused->start(loader.get(), base, {""}));
  // Cancelling has to work whether or not the loader is passed along. Either way the fetch is
  // finished at once, and after delivery the loader is idle.
  for (bool throughLoader : {false, true}) {
    auto fetch = ComPtr<ResourceFetch>::Attach(new ResourceFetch(count));
    ASSERT_TRUE(fetch->start(loader.get(), base, {"there.txt"}));
    int busy = 0;
    loader->IsBusy(&busy);
    EXPECT_EQ(busy, 1);
    fetch->cancel(throughLoader ? loader.get() : nullptr);
    EXPECT_TRUE(fetch->finished());
    // Gives a request still queued in the loader its chance to complete; the count staying at 0
    // shows that a cancelled fetch no longer passes results on.
    DeliverAll(loader.get());
    EXPECT_EQ(loader->IsBusy(&busy), hr::S_FALSE);
  }
  EXPECT_EQ(calls, 0);
}

// main.wrl inlines sub/a.wrl, which inlines b.wrl by its bare name. That name resolves only
// against the folder sub, so a loader using the main file's folder would not find it.
TEST(Inline, LoadsRelativeToTheIncludingFileAndStopsRecursion) {
  test::TempDir dir;
  dir.write("sub/a.wrl", Vrml("DEF InA Group { children Inline { url [ \"none.wrl\" \"b.wrl\" ] } }"));
  dir.write("sub/b.wrl", Vrml("DEF InB Box {} Inline { url \"a.wrl\" }"));
  std::string main = dir.write("main.wrl", Vrml("DEF I Inline { url \"sub/a.wrl\" }"));
  TestWorld tw;
  tw.world.loadUrl(main);
  // Loading one file can ask for another, so a single pump has to carry the whole chain through.
  tw.pump();
  auto* i = tw.node<InlineNode>("I");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->loadState, InlineNode::LoadState::Loaded);
  EXPECT_EQ(i->loadedUrl, dir.path.string() + "/sub/a.wrl");
  ASSERT_EQ(i->children.size(), 1u);
  auto* g = As<GroupNode>(i->children[0]);
  // Checks the pointer and the size before the first child is taken, as the index would otherwise
  // reach outside the list.
  ASSERT_TRUE(g && g->children.size() == 1);
  auto* inner = As<InlineNode>(g->children[0]);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->loadedUrl, dir.path.string() + "/sub/b.wrl");  // second candidate
  ASSERT_EQ(inner->children.size(), 2u);
  EXPECT_EQ(inner->children[0]->kind(), NodeKind::Box);
  // b.wrl inlines a.wrl again: stopped with a message.
  auto* again = As<InlineNode>(inner->children[1]);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->loadState, InlineNode::LoadState::Failed);
  EXPECT_NE(test::Messages(tw.world).find("Inline recursion"), std::string::npos)
      << test::Messages(tw.world);
  // DEF names of inlined files stay in their own files.
  EXPECT_EQ(tw.world.findNode("InA"), nullptr);
  EXPECT_EQ(tw.world.pendingRequests(), 0);

  // Changing url loads the new file.
  dir.write("other.wrl", Vrml("Sphere {}"));
  // The new name resolves against the folder of main.wrl, where the node stands. The old children
  // are replaced, not added to, so one child remains.
  tw.world.sendEvent(i, "set_url", FieldValue(MFString{"other.wrl"}));
  tw.pump();
  ASSERT_EQ(i->children.size(), 1u);
  EXPECT_EQ(i->children[0]->kind(), NodeKind::Sphere);
}

TEST(Resources, NodesFetchTheirUrlsRelativeToTheirFile) {
  test::TempDir dir;
  dir.write("scene/tex/brick.png", "PNGDATA");
  std::string main = dir.write("scene/main.wrl",
                               test::Vrml("DEF T ImageTexture { url [ \"tex/none.png\" \"tex/brick.png\" ] }\n"
                                          "DEF S Script { url \"javascript: function f() {}\" }"));
  TestWorld tw;
  tw.world.loadUrl(main);
  tw.pump();
  auto* tex = tw.node<ImageTextureNode>("T");
  ASSERT_TRUE(tex);
  bool called = false;
  std::string got, from;
  // The URLs resolve against scene/main.wrl, the file the node came from, so the second candidate
  // becomes scene/tex/brick.png.
  tw.world.requestResource(tex, tex->url, [&](bool ok, const std::string& url, std::string& bytes) {
    called = true;
    EXPECT_TRUE(ok);
    got = bytes;
    from = url;
  });
  EXPECT_FALSE(called);  // the loader answers on its own turn
  tw.pump();
  ASSERT_TRUE(called);
  EXPECT_EQ(got, "PNGDATA");
  EXPECT_EQ(from, dir.path.string() + "/scene/tex/brick.png");
  bool failed = false;
  // The flag turns true only if the callback runs and reports failure. The message names the type
  // of the node that asked, so a bad URL can be traced to its source.
  tw.world.requestResource(tex, MFString{"gone.png"}, [&](bool ok, const std::string&, std::string&) { failed = !ok; });
  tw.pump();
  EXPECT_TRUE(failed);
  EXPECT_NE(test::Messages(tw.world).find("ImageTexture: could not load \"gone.png\""), std::string::npos);
  // Inline script code is no URL to fetch.
  auto* s = tw.node<ScriptNode>("S");
  // Starts true so that only a callback can make it false. There is no pump before the check: the
  // refusal comes during the call itself, unlike the answers above.
  bool code = true;
  tw.world.requestResource(s, s->url, [&](bool ok, const std::string&, std::string&) { code = ok; });
  EXPECT_FALSE(code);
}

TEST(Inline, FanOutIsBoundedByTheNodeLimit) {
  // Every level inlines the next ten times.
  test::TempDir dir;
  // Writes l0 to l7, each with ten Inlines of the next file. Loaded in full, that would make 10 to
  // the power of 8 copies of l8.wrl.
  for (int i = 0; i < 8; ++i) {
    std::string body;
    for (int k = 0; k < 10; ++k) body += "Inline { url \"l" + std::to_string(i + 1) + ".wrl\" }\n";
    dir.write("l" + std::to_string(i) + ".wrl", Vrml(body));
  }
  dir.write("l8.wrl", Vrml("Group {}"));
  TestWorld tw;
  ParseLimits limits;
  // The first three levels alone hold 10 + 100 + 1000 = 1110 Inlines, so 2000 is passed long
  // before the tree is complete. The limit is set before loading, so that it governs the first
  // file too.
  limits.maxNodes = 2000;
  tw.world.setLimits(limits);
  tw.world.loadUrl((dir.path / "l0.wrl").string());
  tw.pump();
  EXPECT_NE(test::Messages(tw.world).find("not loaded: the world has reached 2000 nodes"), std::string::npos);
  // Requests still queued when the limit was reached must end as well, or the world would seem to
  // be loading for ever.
  EXPECT_EQ(tw.world.pendingRequests(), 0);
}

// The file cannot be loaded, yet the Box after the Inline stays in the world: a failed Inline
// costs only its own content and a message.
TEST(Inline, FailedUrlIsReportedAndTheWorldGoesOn) {
  TestWorld tw("Inline { url \"does/not/exist.wrl\" }\nDEF B Box {}");
  tw.pump();
  EXPECT_TRUE(tw.world.findNode("B"));
  EXPECT_NE(test::Messages(tw.world).find("could not load"), std::string::npos);
}

}  // namespace
}  // namespace pavonix
