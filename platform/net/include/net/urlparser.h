// Splitting scene names and addresses into their parts, and joining parts again.
//
// A name may be a local path ("C:\scenes\a.wrl", "/home/me/a.wrl"), a UNC path
// ("\\server\share\a.wrl"), a "file:" address or an Internet address. The parser is
// purely textual: it neither decodes escapes nor checks schemes other than "file".
#pragma once

#include <string>
#include <string_view>

namespace net {

// Kinds of name, as told by ParseUrl.
constexpr int kUrlNoScheme = -1;    // a relative or plain name
constexpr int kUrlLocalFile = 0;    // a drive path, a UNC path or a "file:" address
constexpr int kUrlOtherScheme = 1;  // any other scheme (an Internet address)

struct UrlParts {
  std::string scheme;
  std::string authority;
  std::string path;
  std::string fragment;
  std::string query;
  std::string params;
  int kind = kUrlNoScheme;

  bool operator==(const UrlParts&) const = default;
};

// Splits `text` into `parts` (every part holds exactly its own characters; absent parts
// are empty). Always succeeds.
bool ParseUrl(std::string_view text, UrlParts& parts);

// Joins parts into a name: "scheme:" when there is a scheme, "//" when there are both a
// scheme and an authority, the authority, the path, ";params", "?query", "#fragment".
std::string ComposeUrl(const UrlParts& parts);

}  // namespace net
