#include <gtest/gtest.h>

#include "net/urlparser.h"

namespace net {

// Found by the test framework's printer through the type's namespace.
void PrintTo(const UrlParts& p, std::ostream* os) {
  *os << "{scheme '" << p.scheme << "', authority '" << p.authority << "', path '" << p.path
            << "', fragment '" << p.fragment << "', query '" << p.query << "', params '" << p.params
            << "', kind " << p.kind << "}";
}

}  // namespace net

using namespace net;

namespace {

struct Case {
  const char* text;
  UrlParts want;
};

// Fields: scheme, authority, path, fragment, query, params, kind.
const Case kCases[] = {
    // Empty and blank names.
    {"", {"", "", "", "", "", "", -1}},
    {" \t\r\n ", {"", "", "", "", "", "", -1}},
    // Drive paths, with either separator; a fragment or query stays in the path.
    {"C:\\scenes\\a.wrl", {"", "C:", "\\scenes\\a.wrl", "", "", "", 0}},
    {"  d:/scenes/a b.wrl  ", {"", "d:", "/scenes/a b.wrl", "", "", "", 0}},
    {"C:\\a#b?c;d", {"", "C:", "\\a#b?c;d", "", "", "", 0}},
    // A drive letter and colon alone is a scheme.
    {"C:", {"C", "", "", "", "", "", 1}},
    {"C:a.wrl", {"C", "", "a.wrl", "", "", "", 1}},
    // UNC paths.
    {"\\\\server\\share\\a.wrl", {"", "\\\\server", "\\share\\a.wrl", "", "", "", 0}},
    {"\\\\server/share", {"", "\\\\server", "/share", "", "", "", 0}},
    {"\\\\server", {"", "\\\\server", "", "", "", "", 0}},
    {"\\\\", {"", "\\\\", "", "", "", "", 0}},
    // Internet addresses.
    {"ftp://host.example/dir/a.wrl?x=1&y=2#view",
     {"ftp", "host.example", "/dir/a.wrl", "view", "x=1&y=2", "", 1}},
    {"http://host", {"http", "host", "", "", "", "", 1}},
    {"HTTP://host\\dir\\a.wrl", {"HTTP", "host", "\\dir\\a.wrl", "", "", "", 1}},
    {"http://host/a;type=x?q", {"http", "host", "/a", "", "q", "type=x", 1}},
    {"http://host/a?q;p", {"http", "host", "/a", "", "q;p", "", 1}},
    {"http://host/a#f:g?h", {"http", "host", "/a", "f:g?h", "", "", 1}},
    {"http://host/a#", {"http", "host", "/a", "", "", "", 1}},
    {"mailto:someone@example.org", {"mailto", "", "someone@example.org", "", "", "", 1}},
    {"urn:a:b", {"urn", "", "a:b", "", "", "", 1}},
    // "file:" addresses.
    {"file:///C:/scenes/a.wrl", {"file", "/C:", "/scenes/a.wrl", "", "", "", 0}},
    {"FILE:////server/share/a.wrl", {"FILE", "//server", "/share/a.wrl", "", "", "", 0}},
    {"file://host/a.wrl", {"file", "host", "/a.wrl", "", "", "", 0}},
    {"file:/home/me/a.wrl", {"file", "", "/home/me/a.wrl", "", "", "", 0}},
    // Fewer than five characters after the colon: the authority ends at the third.
    {"file:///a", {"file", "", "/a", "", "", "", 0}},
    {"file:////", {"file", "", "//", "", "", "", 0}},
    {"file:////x", {"file", "//x", "", "", "", "", 0}},
    // Short "//" rests of another scheme stop at the first separator after the slashes.
    {"x-y:///a", {"x-y", "", "/a", "", "", "", 1}},
    // Names without a scheme.
    {"a.wrl", {"", "", "a.wrl", "", "", "", -1}},
    {"scenes/sub\\a.wrl#top", {"", "", "scenes/sub\\a.wrl", "top", "", "", -1}},
    {"/home/me/a.wrl", {"", "", "/home/me/a.wrl", "", "", "", -1}},
    {"//host/a", {"", "host", "/a", "", "", "", -1}},
    {":a.wrl", {"", "", "a.wrl", "", "", "", -1}},
    {"#only", {"", "", "", "only", "", "", -1}},
};

TEST(UrlParser, SplitsNamesIntoTheirParts) {
  for (const Case& c : kCases) {
    UrlParts got;
    got.path = "left over";
    got.kind = 7;
    EXPECT_TRUE(ParseUrl(c.text, got));
    EXPECT_EQ(got, c.want) << "text: '" << c.text << "'";
  }
}

TEST(UrlParser, ComposesParsedNamesBack) {
  // Names that compose back to themselves once parsed.
  const char* same[] = {
      "C:\\scenes\\a.wrl",
      "\\\\server\\share\\a.wrl",
      "file:///C:/scenes/a.wrl",
      "file:////server/share/a.wrl",
      "http://host/a;type=x?q#f",
      "http://host/a?q;p",
      "ftp://host.example/dir/a.wrl?x=1#view",
      "a.wrl",
      "scenes/sub\\a.wrl#top",
  };
  for (const char* text : same) {
    UrlParts parts;
    ParseUrl(text, parts);
    EXPECT_EQ(ComposeUrl(parts), text);
  }

  // Dropping the fragment keeps the query.
  UrlParts parts;
  ParseUrl("ftp://host.example/dir/a.wrl?x=1&y=2#view", parts);
  parts.fragment.clear();
  EXPECT_EQ(ComposeUrl(parts), "ftp://host.example/dir/a.wrl?x=1&y=2");

  // Composing normalises what parsing drops: blanks around the name, a colon at the
  // start, an empty fragment, and "//" before an authority without a scheme.
  const std::pair<const char*, const char*> normalised[] = {
      {"  http://host/a  ", "http://host/a"},
      {":a.wrl", "a.wrl"},
      {"http://host/a#", "http://host/a"},
      {"//host/a", "host/a"},
      {"x-y:///a", "x-y:/a"},
  };
  for (const auto& [text, want] : normalised) {
    ParseUrl(text, parts);
    EXPECT_EQ(ComposeUrl(parts), want) << text;
  }
}

TEST(UrlParser, ComposesPartsInFixedOrder) {
  UrlParts p;
  EXPECT_EQ(ComposeUrl(p), "");
  p.scheme = "http";
  p.authority = "h";
  p.path = "/p";
  p.params = "m";
  p.query = "q";
  p.fragment = "f";
  EXPECT_EQ(ComposeUrl(p), "http://h/p;m?q#f");
  p.scheme.clear();
  EXPECT_EQ(ComposeUrl(p), "h/p;m?q#f");
  p.scheme = "s";
  p.authority.clear();
  EXPECT_EQ(ComposeUrl(p), "s:/p;m?q#f");
}

}  // namespace
