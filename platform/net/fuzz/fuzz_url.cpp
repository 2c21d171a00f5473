// Parses arbitrary bytes as a scene name, composes the parts again and checks what
// must hold for every name.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/urlparser.h"

using namespace net;

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "url invariant broken: %s\n", what);
    std::abort();
  }
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool IsFileScheme(const std::string& s) {
  return s.size() == 4 && std::tolower(static_cast<unsigned char>(s[0])) == 'f' &&
         std::tolower(static_cast<unsigned char>(s[1])) == 'i' &&
         std::tolower(static_cast<unsigned char>(s[2])) == 'l' &&
         std::tolower(static_cast<unsigned char>(s[3])) == 'e';
}

bool Has(const std::string& s, std::string_view chars) { return s.find_first_of(chars) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view trimmed = Trim(text);

  UrlParts parts;
  Check(ParseUrl(text, parts), "parsing always succeeds");

  // The kind follows from the scheme; a local name without a scheme is a drive or UNC path.
  Check(parts.kind >= -1 && parts.kind <= 1, "kind in range");
  if (parts.scheme.empty()) {
    Check(parts.kind != 1, "no scheme, no Internet address");
    if (parts.kind == 0) {
      bool drive = parts.authority.size() == 2 && parts.authority[1] == ':';
      bool unc = parts.authority.size() >= 2 && parts.authority[0] == '\\' && parts.authority[1] == '\\';
      Check(drive || unc, "a local name without a scheme is a drive or UNC path");
      Check(parts.fragment.empty() && parts.query.empty() && parts.params.empty(),
            "drive and UNC paths keep everything in the path");
    }
  } else {
    Check(parts.kind == (IsFileScheme(parts.scheme) ? 0 : 1), "kind of the scheme");
    Check(!Has(parts.scheme, ":#"), "the scheme ends at the first colon");
  }

  // Every part is text of the name, and together they are no longer than it.
  size_t total = 0;
  for (const std::string* part :
       {&parts.scheme, &parts.authority, &parts.path, &parts.fragment, &parts.query, &parts.params}) {
    Check(trimmed.find(*part) != std::string_view::npos, "each part is text of the name");
    total += part->size();
  }
  Check(total <= trimmed.size(), "the parts do not overlap");

  bool plainPath = !(parts.scheme.empty() && parts.kind == 0);
  if (plainPath) {
    Check(!Has(parts.path, "#?;"), "the path stops at the fragment, query and params");
    Check(!Has(parts.params, "#?"), "the params stop at the query");
    Check(!Has(parts.query, "#"), "the query stops at the fragment");
  }

  // Composing only puts back marks that parsing took away: the result is the trimmed
  // name itself, or shorter when parsing dropped something (blanks, empty parts).
  std::string composed = ComposeUrl(parts);
  Check(composed == trimmed || composed.size() < trimmed.size(), "composing adds nothing");

  // Blanks around a name change nothing.
  UrlParts padded;
  ParseUrl(" \t" + std::string(text) + "\n ", padded);
  Check(padded == parts, "surrounding blanks are ignored");

  // A composed name composes to itself or shrinks again.
  UrlParts again;
  ParseUrl(composed, again);
  std::string recomposed = ComposeUrl(again);
  Check(recomposed == Trim(composed) || recomposed.size() < composed.size(), "composing is stable");
  return 0;
}
