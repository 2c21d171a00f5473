// Feeds base and reference pairs (split at the first newline) to the URL code and
// checks the properties normalisation promises.
#include "net/url.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Accepts printable ASCII other than the characters a URI may not hold, so a space, a control, a
// NUL or a byte from 0x7F up makes it false. The cast keeps high bytes from comparing as negative
// numbers. An empty string passes.
bool WellFormed(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}')
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  // An input without a newline is all reference with an empty base, so a single URL needs no
  // separator.
  const std::string_view base = nl == std::string_view::npos ? std::string_view() : input.substr(0, nl);
  const std::string_view ref = nl == std::string_view::npos ? input : input.substr(nl + 1);

  const std::string normal = net::NormalizeUrl(ref);
  if (!WellFormed(normal)) std::abort();
  // Normalising is idempotent for absolute URLs.
  if (net::IsAbsoluteUrl(normal) && net::NormalizeUrl(normal) != normal) std::abort();

  if (const auto combined = net::CombineUrl(base, ref)) {
    if (!WellFormed(*combined) || !net::IsAbsoluteUrl(*combined)) std::abort();
    if (net::NormalizeUrl(*combined) != *combined) std::abort();
  }
  (void)net::ResolveUrl(base, ref);
  (void)net::RemoveDotSegments(ref);
  if (const auto path = net::UrlToFilePath(ref)) {
    if (path->find('\0') != std::string::npos) std::abort();
    const auto back = net::FilePathToUrl(*path);
    // An empty optional compares unequal to a string, so a second conversion that fails aborts
    // just as a changed path does.
    if (!back || net::UrlToFilePath(*back) != *path) std::abort();
  }
  (void)net::UrlForDisplay(ref);
  return 0;
}
