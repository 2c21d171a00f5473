// The origin rule: what a world from a network address may fetch.
#include <gtest/gtest.h>

#include "pavonix/vrml/origin.h"
#include "test_util.h"

namespace pavonix {
namespace {

using test::TestWorld;
using test::Vrml;

// Runs the rule as a plain function on pairs of addresses, with no world and no loader. The origin
// is the world that asks and the target is what it wants to fetch.
TEST(Origin, NetworkWorldsFetchOnlyPublicNetworkAddresses) {
  struct Case {
    const char* origin;
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      // Local worlds (and worlds from nowhere) fetch anything.
      {"file:///home/u/a.wrl", "file:///etc/passwd", true},
      {"/home/u/a.wrl", "http://127.0.0.1:8080/x", true},
      {"", "file:///etc/passwd", true},
      // A public world: network addresses of public hosts only.
      {"http://example.org/a.wrl", "http://example.org/b.wrl", true},
      {"http://example.org/a.wrl", "https://cdn.example.net/t.png", true},
      {"http://example.org/a.wrl", "ftp://files.example.net/t.png", true},
      {"http://example.org/a.wrl", "data:text/plain,x", true},
      {"http://example.org/a.wrl", "http://8.8.8.8/x", true},
      {"http://example.org/a.wrl", "http://[2001:db8::1]/x", true},
      {"http://example.org/a.wrl", "file:///etc/passwd", false},
      {"HTTP://example.org/a.wrl", "FILE:///etc/passwd", false},
      {"http://example.org/a.wrl", "/etc/passwd", false},
      {"http://example.org/a.wrl", "javascript:alert(1)", false},
      {"http://example.org/a.wrl", "gopher://example.org/x", false},
      {"http://example.org/a.wrl", "http://127.0.0.1:631/", false},
      {"http://example.org/a.wrl", "http://127.1/", false},
      {"http://example.org/a.wrl", "http://2130706433/", false},
      {"http://example.org/a.wrl", "http://0x7f.0.0.1/", false},
      {"http://example.org/a.wrl", "http://0.0.0.0:22/", false},
      {"http://example.org/a.wrl", "http://localhost/", false},
      {"http://example.org/a.wrl", "http://LocalHost./", false},
      {"http://example.org/a.wrl", "http://db.localhost/", false},
      {"http://example.org/a.wrl", "http://user:pw@127.0.0.1@/", false},
      {"http://example.org/a.wrl", "http://%31%32%37.0.0.1/", false},
      {"http://example.org/a.wrl", "http://10.1.2.3/", false},
      {"http://example.org/a.wrl", "http://172.20.0.1/", false},
      {"http://example.org/a.wrl", "http://192.168.1.1/", false},
      {"http://example.org/a.wrl", "http://169.254.169.254/latest/meta-data", false},
      {"http://example.org/a.wrl", "http://100.64.0.1/", false},
      {"http://example.org/a.wrl", "http://[::1]:8080/", false},
      {"http://example.org/a.wrl", "http://[fe80::1%25eth0]/", false},
      {"http://example.org/a.wrl", "http://[fd00::5]/", false},
      {"http://example.org/a.wrl", "http://[::ffff:127.0.0.1]/", false},
      {"http://example.org/a.wrl", "http://[::ffff:7f00:1]/", false},
      {"http://example.org/a.wrl", "http:\\\\127.0.0.1\\x", false},
      // A world from a private host reaches private hosts, still no local files.
      {"http://127.0.0.1:8000/a.wrl", "http://127.0.0.1:9000/b", true},
      {"http://192.168.1.5/a.wrl", "http://10.0.0.1/b", true},
      {"http://127.0.0.1:8000/a.wrl", "file:///etc/passwd", false},
      {"http://[::1]/a.wrl", "/etc/passwd", false},
  };
  // An empty refusal text means the fetch is allowed. The trusted list is empty here, so the two
  // addresses alone decide.
  for (const Case& c : cases)
    EXPECT_EQ(OriginRefusal(c.origin, c.target, {}).empty(), c.allowed) << c.origin << " -> " << c.target;
}

TEST(Origin, TrustedSitesFetchAsLocalWorldsDo) {
  // Commas and semicolons both separate entries, and the blanks around them are dropped. The count
  // of 3 shows that the blanks at either end do not become entries.
  const auto trusted = ParseTrustedSites(" Intranet.example.org, *.lab.example;media.example.net:8080 ");
  ASSERT_EQ(trusted.size(), 3u);
  struct Case {
    const char* origin;
    bool allowed;
  };
  // Host names match without regard to case, and as whole names, so notintranet does not match. An
  // entry without a port accepts any port, such as 8443, while one with a port accepts just that
  // port. The *. form matches by the end of the host, so lab.example.evil.org stays out. A trusted
  // name in the query part of an address does not count.
  const Case cases[] = {
      {"http://intranet.example.org/a.wrl", true},
      {"https://INTRANET.example.org:8443/a.wrl", true},
      {"http://x.lab.example/a.wrl", true},
      {"http://lab.example.evil.org/a.wrl", false},
      {"http://notintranet.example.org/a.wrl", false},
      {"http://media.example.net:8080/a.wrl", true},
      {"http://media.example.net/a.wrl", false},
      {"http://evil.org/?intranet.example.org", false},
  };
  for (const Case& c : cases) {
    // A local file and a private host are both out of reach for a public world, so each origin is
    // tried on both: trust must lift the two limits together.
    EXPECT_EQ(OriginRefusal(c.origin, "file:///srv/models/m.wrl", trusted).empty(), c.allowed) << c.origin;
    EXPECT_EQ(OriginRefusal(c.origin, "http://10.0.0.7/m.wrl", trusted).empty(), c.allowed) << c.origin;
  }
}

// The same scene with a local Inline, once from a local file and once as if served.
TEST(Origin, AWorldFromTheNetworkNeverReadsALocalFile) {
  test::TempDir dir;
  const std::string secret = dir.write("secret.wrl", Vrml("DEF Secret Box {}"));
  // The data: address decodes to a complete small world, a header line and one Sphere, so it loads
  // without a file or a network.
  const std::string body = "DEF Local Inline { url \"file://" + secret +
                           "\" }\n"
                           "DEF Service Inline { url \"http://127.0.0.1:9/admin.wrl\" }\n"
                           "DEF Data Inline { url \"data:model/vrml,%23VRML%20V2.0%20utf8%0ASphere%20%7B%7D\" }\n"
                           "DEF Rest Shape { geometry Cone {} }";
  {
    // The text is passed in directly, so the address serves only as the origin by which the
    // world's requests are judged.
    TestWorld tw(body, "http://example.org/world.wrl");
    tw.pump();
    const std::string log = test::Messages(tw.world);
    auto* local = tw.node<InlineNode>("Local");
    ASSERT_TRUE(local);
    // The refused Inline stays in the scene as a node without children.
    EXPECT_TRUE(local->children.empty());
    EXPECT_NE(log.find("refused to fetch \"file://" + secret + "\""), std::string::npos) << log;
    EXPECT_NE(log.find("refused to fetch \"http://127.0.0.1:9/admin.wrl\""), std::string::npos) << log;
    // The rest of the world goes on: the data: Inline loads, the shape is there.
    auto* data = tw.node<InlineNode>("Data");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->children.size(), 1u);
    EXPECT_TRUE(tw.world.findNode("Rest"));
  }
  {
    // The same text again with only the origin changed, so a different outcome can come from
    // nothing but the rule. It also proves that the file is there to be read, without which the
    // empty children above would show nothing.
    TestWorld tw(body, "file://" + dir.path.string() + "/world.wrl");
    tw.pump();
    auto* local = tw.node<InlineNode>("Local");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->children.size(), 1u) << test::Messages(tw.world);
    EXPECT_EQ(test::Messages(tw.world).find("refused"), std::string::npos);
  }
  {
    // The world starts empty so that the trusted list is in place before loadString makes the
    // Inline requests.
    TestWorld tw;
    tw.world.setTrustedSites(ParseTrustedSites("example.org"));
    tw.world.loadString(Vrml(body), "http://example.org/world.wrl");
    tw.pump();
    auto* local = tw.node<InlineNode>("Local");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->children.size(), 1u) << test::Messages(tw.world);
  }
}

// The host's loader, as the world's requests reach it: the flags of each request.
class FlagRecorder final : public ComObject<IResourceLoader> {
 public:
  // Wraps a working loader, so the world runs as usual while its requests are recorded.
  explicit FlagRecorder(IResourceLoader* inner) : inner_(inner) {}
  // One entry for each CreateRequest call, in call order.
  std::vector<std::uint32_t> flags;
  HResult IsBusy(int* count) override { return inner_->IsBusy(count); }
  HResult CreateRequest(const char* base, const char* const* urls, int count, IRequestSink* sink,
                        std::uint32_t value, std::uint32_t f, void* reserved,
                        IResourceRequest** out) override {
    // Recorded before the call is passed on, so a request that the inner loader fails is counted
    // too.
    flags.push_back(f);
    return inner_->CreateRequest(base, urls, count, sink, value, f, reserved, out);
  }
  HResult CancelRequest(IUnknown* r) override { return inner_->CancelRequest(r); }
  HResult CreateGroup(void* i, IGroupSink* s, std::uint32_t c, int m, IDownloadGroup** o) override {
    return inner_->CreateGroup(i, s, c, m, o);
  }
  HResult GetTopGroup(IDownloadGroup** o) override { return inner_->GetTopGroup(o); }
  HResult PushGroup(IDownloadGroup* g) override { return inner_->PushGroup(g); }
  HResult PopGroup() override { return inner_->PopGroup(); }
  HResult RemoveGroup(IDownloadGroup* g) override { return inner_->RemoveGroup(g); }
  HResult SetBindHost(IBindHost* h) override { return inner_->SetBindHost(h); }
  HResult GetBindHost(IBindHost** o) override { return inner_->GetBindHost(o); }
  HResult DeliverOne() override { return inner_->DeliverOne(); }

 private:
  // The counted pointer keeps the inner loader alive for as long as the recorder forwards to it.
  ComPtr<IResourceLoader> inner_;
};

// A world from a public host asks the host to connect only to public addresses, so a
// redirect or a name that resolves to this machine cannot take its requests there.
TEST(Origin, RequestsOfAPublicWorldAskForPublicHostsOnly) {
  // Only a public origin without trust sets the flag. Trust, a loopback origin and a local file
  // each leave it off.
  const struct {
    const char* origin;
    const char* trusted;
    bool publicOnly;
  } cases[] = {
      {"http://example.org/world.wrl", "", true},
      {"http://example.org/world.wrl", "example.org", false},
      {"http://127.0.0.1:8000/world.wrl", "", false},
      {"file:///home/u/world.wrl", "", false},
  };
  for (const auto& c : cases) {
    auto local = ComPtr<IResourceLoader>::Attach(CreateLocalResourceLoader());
    auto recorder = ComPtr<FlagRecorder>::Attach(new FlagRecorder(local.get()));
    World world;
    world.setTrustedSites(ParseTrustedSites(c.trusted));
    // The loader and the trusted list must both be set before loadString, which creates the
    // Inline's request at once: the flags are read below before anything is delivered.
    world.setResourceLoader(recorder.get());
    world.loadString(Vrml("Inline { url \"other.wrl\" }"), c.origin);
    // Stops here unless there is exactly one request, since flags[0] is read next.
    ASSERT_EQ(recorder->flags.size(), 1u) << c.origin;
    // Tests the one bit, so other flags on the request do not matter.
    EXPECT_EQ((recorder->flags[0] & kRequestPublicHostsOnly) != 0, c.publicOnly)
        << c.origin << " " << c.trusted;
    // The outstanding request is delivered before the world lets go of its loader.
    DeliverAll(local.get());
    world.setResourceLoader(nullptr);
  }
}

// Going to another world is judged by the same rule as a fetch. A refusal both returns false and
// leaves the same message in the console.
TEST(Origin, OpeningAnotherWorldFollowsTheRule) {
  TestWorld tw("Group {}", "http://example.org/world.wrl");
  EXPECT_TRUE(tw.world.mayOpen("http://example.org/next.wrl"));
  EXPECT_FALSE(tw.world.mayOpen("file:///home/u/private.wrl"));
  EXPECT_NE(test::Messages(tw.world).find("refused to fetch \"file:///home/u/private.wrl\""), std::string::npos);
}

}  // namespace
}  // namespace pavonix
