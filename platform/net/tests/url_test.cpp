#include "net/url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row: the text handed to the function and the exact text it must return.
struct Case {
  const char* in;
  const char* expected;
};

// RFC 3986 section 5.4: normal and abnormal examples against one base.
TEST(UrlResolve, ReferenceResolutionExamples) {
  const std::string base = "http://a/b/c/d;p?q";
  // The reference replaces everything after the base path's last slash: "/b/c/d;p" with "../g"
  // becomes "/b/c/../g" and then "/b/g". A ".." too many stops at the root, and dots in a query or
  // fragment are left alone.
  const Case cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // abnormal
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(net::ResolveUrl(base, c.in).value_or("<none>"), c.expected) << c.in;
    // Every result but one is already normal, so combining gives the same; an
    // http URL's empty path normalises to "/".
    const std::string normal = std::string(c.expected) == "http://g" ? "http://g/" : c.expected;
    EXPECT_EQ(net::CombineUrl(base, c.in).value_or("<none>"), normal) << c.in;
    // With an absolute base the function that cannot fail must give the same text as the one that
    // can.
    EXPECT_EQ(net::ResolveReference(base, c.in), c.expected) << c.in;
  }
}

TEST(UrlResolve, ReferenceAgainstALocalOrRelativeBase) {
  // Here the base may be a plain path or empty, and there is still a result. "/scenes/a/main.wrl"
  // with "../tex/t.png" becomes "/scenes/a/../tex/t.png" and then "/scenes/tex/t.png".
  const struct {
    const char* base;
    const char* ref;
    const char* expected;
  } cases[] = {
      {"/scenes/a/main.wrl", "../tex/t.png", "/scenes/tex/t.png"},
      {"/scenes/main.wrl", "/other/x.wrl", "/other/x.wrl"},
      {"/scenes/main.wrl", "#vp", "/scenes/main.wrl#vp"},
      {"/scenes/main.wrl", "http://h/a/../b", "http://h/b"},
      {"file:///scenes/main.wrl", "sub/x.wrl", "file:///scenes/sub/x.wrl"},
      // a relative base keeps the result relative, and ".." stops where it starts
      {"a/b.wrl", "../c.png", "c.png"},
      {"a/b.wrl", "./d/e.png", "a/d/e.png"},
      {"dir/", "../../z", "z"},
      {"main.wrl", "t.png", "t.png"},
      {"", "x/../y", "y"},
      {"", "//host/p", "//host/p"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(net::ResolveReference(c.base, c.ref), c.expected) << c.base << " + " << c.ref;
}

TEST(UrlResolve, RelativeReferenceNeedsAnAbsoluteBase) {
  // Without a scheme in either the reference or the base there is no absolute URL to return, and a
  // local path as base does not supply one.
  EXPECT_FALSE(net::ResolveUrl("", "g").has_value());
  EXPECT_FALSE(net::CombineUrl("", "textures/a.png").has_value());
  EXPECT_FALSE(net::CombineUrl("/local/dir/x.wrl", "a.png").has_value());
  // A reference with its own scheme needs no base, so an empty one does no harm.
  EXPECT_EQ(net::CombineUrl("", "HTTP://Example.com").value_or(""), "http://example.com/");
  // The base's fragment never carries over.
  EXPECT_EQ(net::CombineUrl("http://h/dir/x.wrl#vp1", "y.png").value_or(""), "http://h/dir/y.png");
}

TEST(UrlNormalize, CaseEncodingDotsAndPorts) {
  // The order of steps matters: "/a/%2E%2E/b" is decoded to "/a/../b" and then shortened to "/b";
  // the other way round, the dots would survive. Ports are dropped only when they are the scheme's
  // own default, so 80 goes for http but stays for https. "%4eTP:x" decodes to "NTP:x", which
  // would read as a scheme, so "./" is put in front.
  const Case cases[] = {
      // scheme and host lower-cased; userinfo, path, query keep their case
      {"HTTP://User@Example.COM/Path?Q", "http://User@example.com/Path?Q"},
      // hex digits upper-cased, unreserved characters decoded, reserved kept encoded
      {"http://h/%7euser/%2fa%2Fb/%41%2d%5F", "http://h/~user/%2Fa%2Fb/A-_"},
      {"http://%48ost/", "http://host/"},
      // decoding first, then dot segments
      {"http://h/a/%2E%2E/b", "http://h/b"},
      // characters a URI may not hold are encoded, bytes as they are (UTF-8)
      {"http://h/my file.wrl", "http://h/my%20file.wrl"},
      {"http://h/\xC3\xA9t\xC3\xA9|x", "http://h/%C3%A9t%C3%A9%7Cx"},
      {"http://h/100%/x%zz", "http://h/100%25/x%25zz"},
      // default, empty and zero-padded ports; an empty path of a web URL
      {"http://h:80", "http://h/"},
      {"https://h:443/x", "https://h/x"},
      {"ftp://h:21/x", "ftp://h/x"},
      {"http://h:/x", "http://h/x"},
      {"http://h:0080/x", "http://h/x"},
      {"http://h:8080/x", "http://h:8080/x"},
      {"https://h:80/x", "https://h:80/x"},
      {"http://[::1]:80/x", "http://[::1]/x"},
      {"http://[::1]:8080", "http://[::1]:8080/"},
      // '\' reads as '/' in the path of the hierarchical schemes, not in the query
      {"http://h\\dir\\a.wrl?x\\y", "http://h/dir/a.wrl?x%5Cy"},
      {"file:///C:\\scenes\\a.wrl", "file:///C:/scenes/a.wrl"},
      {"urn:a\\b", "urn:a%5Cb"},
      // a path that would read as an authority, a segment that would read as a scheme
      {"x:/.//y", "x:/.//y"},
      {"%4eTP:x", "./NTP:x"},
      // a malformed host is left as it stands (lower-cased)
      {"HTTP://A::/", "http://a::/"},
      // other schemes: lower-cased scheme, nothing else to do
      {"MAILTO:Someone@Example.com", "mailto:Someone@Example.com"},
  };
  for (const Case& c : cases) {
    const std::string once = net::NormalizeUrl(c.in);
    EXPECT_EQ(once, c.expected) << c.in;
    // Normalising twice must change nothing, or equal URLs could compare as different. A stray "%"
    // shows the risk: "100%" becomes "100%25", which must not grow to "100%2525".
    EXPECT_EQ(net::NormalizeUrl(once), once) << c.in;
  }
}

TEST(UrlCombine, SceneReferences) {
  // The base itself is not in normal form, with an upper-case scheme and a "/./", so both sides
  // get cleaned. "//host/x.png" takes only the scheme from the base, and a data: URL passes
  // through unchanged.
  const Case cases[] = {
      {"textures\\wood grain.jpg", "file:///home/u/scenes/textures/wood%20grain.jpg"},
      {"../shared/%7eall.wrl#Entry", "file:///home/u/shared/~all.wrl#Entry"},
      {"HTTP://Example.COM:80/a/../b.wrl?x=1", "http://example.com/b.wrl?x=1"},
      {"//host/x.png", "file://host/x.png"},
      {"data:image/png;base64,iVBO", "data:image/png;base64,iVBO"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(net::CombineUrl("FILE:///home/u/scenes/./world.wrl", c.in).value_or("<none>"), c.expected)
        << c.in;
}

TEST(UrlSplit, SchemeMustBeValid) {
  // One letter is a valid scheme, so a path with a drive letter splits as scheme "c"; callers that
  // accept such paths have to check for them first.
  EXPECT_EQ(net::SplitUrl("c:/x").scheme.value_or(""), "c");
  // A scheme starts with a letter, holds no space, and its colon comes before any slash. Otherwise
  // the text is taken as a relative reference.
  EXPECT_FALSE(net::SplitUrl("1abc:x").scheme.has_value());
  EXPECT_FALSE(net::SplitUrl("a b:x").scheme.has_value());
  EXPECT_FALSE(net::SplitUrl("./a:b").scheme.has_value());
  EXPECT_EQ(net::UrlScheme("HtTp://x"), "http");
  EXPECT_EQ(net::UrlScheme("x/y"), "");

  // An empty query or fragment is not the same as a missing one. The fallback "-" would show a
  // missing part, and joining must bring back both "?" and "#".
  const net::UrlReference r = net::SplitUrl("http://h?#");
  EXPECT_EQ(r.authority.value_or("-"), "h");
  EXPECT_EQ(r.path, "");
  EXPECT_EQ(r.query.value_or("-"), "");
  EXPECT_EQ(r.fragment.value_or("-"), "");
  EXPECT_EQ(net::JoinUrl(r), "http://h?#");
}

TEST(FileUrl, PathsRoundTripWithEncoding) {
  // "#", "?" and "%" have to be encoded, as they would otherwise end the path or start an escape;
  // "+", ";" and "=" may stand as they are.
  const Case cases[] = {
      {"/home/u/a.wrl", "file:///home/u/a.wrl"},
      {"/home/u/my scenes/a b.wrl", "file:///home/u/my%20scenes/a%20b.wrl"},
      {"/tmp/\xC3\xA9t\xC3\xA9/x#1?.wrl", "file:///tmp/%C3%A9t%C3%A9/x%231%3F.wrl"},
      {"/tmp/100%/a+b;c=d", "file:///tmp/100%25/a+b;c=d"},
      {"/", "file:///"},
  };
  for (const Case& c : cases) {
    const auto url = net::FilePathToUrl(c.in);
    ASSERT_TRUE(url.has_value()) << c.in;
    EXPECT_EQ(*url, c.expected);
    EXPECT_EQ(net::UrlToFilePath(*url).value_or("<none>"), c.in);
    // Normalising keeps the file a URL names.
    EXPECT_EQ(net::UrlToFilePath(net::NormalizeUrl(*url)).value_or("<none>"), c.in);
  }
  EXPECT_FALSE(net::FilePathToUrl("relative/a.wrl").has_value());
  EXPECT_FALSE(net::FilePathToUrl("").has_value());
  // The length is given because the text holds a NUL; as a plain C string it would end after "/a"
  // and look like a valid path.
  EXPECT_FALSE(net::FilePathToUrl(std::string("/a\0b", 4)).has_value());
}

TEST(FileUrl, UrlToPathAcceptsOnlyLocalFiles) {
  // An empty host, no host and "localhost" in any case all mean this machine. The query and
  // fragment are dropped, as they are not part of the file's name.
  EXPECT_EQ(net::UrlToFilePath("file://localhost/etc/x").value_or(""), "/etc/x");
  EXPECT_EQ(net::UrlToFilePath("FILE://LocalHost/etc/x").value_or(""), "/etc/x");
  EXPECT_EQ(net::UrlToFilePath("file:/etc/x").value_or(""), "/etc/x");
  EXPECT_EQ(net::UrlToFilePath("file:///a/b.wrl?q=1#vp").value_or(""), "/a/b.wrl");
  // Another host, another scheme, a relative path and a plain path without a scheme are refused,
  // not guessed at.
  EXPECT_FALSE(net::UrlToFilePath("file://server/share/x").has_value());
  EXPECT_FALSE(net::UrlToFilePath("http:///etc/x").has_value());
  EXPECT_FALSE(net::UrlToFilePath("file:relative").has_value());
  EXPECT_FALSE(net::UrlToFilePath("/etc/x").has_value());
  // An encoded NUL would cut the path short: refused.
  EXPECT_FALSE(net::UrlToFilePath("file:///etc/passwd%00.png").has_value());
  EXPECT_FALSE(net::UrlToFilePath(std::string("file:///etc/passwd\0.png", 24)).has_value());
}

TEST(UrlDisplay, PasswordIsHidden) {
  // The user name stays, so the display still tells which account is used.
  EXPECT_EQ(net::UrlForDisplay("ftp://user:secret@h/x"), "ftp://user@h/x");
  EXPECT_EQ(net::UrlForDisplay("ftp://user@h/x"), "ftp://user@h/x");
  // Only the part before the host is searched: a colon and "@" in the path are ordinary
  // characters.
  EXPECT_EQ(net::UrlForDisplay("http://h/a:b@c"), "http://h/a:b@c");
  // The password starts at the first colon, so "p:q" disappears as a whole, while the port after
  // the host stays.
  EXPECT_EQ(net::UrlForDisplay("http://u:p:q@h:81/"), "http://u@h:81/");
}

}  // namespace
