/*
 * Splits URI references into scheme, authority, path, query and fragment, then resolves,
 * normalises and rebuilds them, with helpers for file paths, display text and address range tests.
 * SplitUrl and JoinUrl are the two ends of the URL paths through the code: a string becomes a
 * UrlReference, the internal functions work on that, and JoinUrl writes it out. ResolveUrl and
 * ResolveReference combine a base and a reference with no case or encoding clean-up, while
 * NormalizeUrl and CombineUrl also run NormalizeParts. An absent component differs from an empty
 * one throughout, so "a?" keeps its "?" and "a" gains none. The functions share no mutable state.
 */
#include "net/url.h"

#include <cstdint>
#include <cstring>

namespace net {
namespace {

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Needs a character that passed IsHex, since anything else falls through to the last line and
// gives a meaningless number. 'b' gives 11.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsUnreserved(char c) { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool IsSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=': return true;
    default: return false;
  }
}
bool IsGenDelim(char c) {
  switch (c) {
    case ':':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '@': return true;
    default: return false;
  }
}
// A character that may stand for itself somewhere in a URI.
bool IsUriChar(char c) { return IsUnreserved(c) || IsSubDelim(c) || IsGenDelim(c); }

const char kHexDigits[] = "0123456789ABCDEF";

// Takes an unsigned byte so that both table indexes stay within 0 to 15; a negative char would
// index before the table. 0x2F gives "%2F".
void AppendEncoded(std::string& out, unsigned char byte) {
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

bool IsValidScheme(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return false;
  for (char c : s)
    if (!(IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.')) return false;
  return true;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}

// Schemes whose hierarchy we know: '\' reads as '/', and (except file) empty paths
// and default ports normalise.
bool IsSpecialScheme(const std::string& lowerScheme) {
  return lowerScheme == "http" || lowerScheme == "https" || lowerScheme == "ftp" || lowerScheme == "file";
}
// Expects a lower-case scheme. An empty result means no default is known, and since "file" is
// among those cases, callers that test for emptiness treat it like an unknown scheme.
std::string_view DefaultPort(const std::string& lowerScheme) {
  if (lowerScheme == "http") return "80";
  if (lowerScheme == "https") return "443";
  if (lowerScheme == "ftp") return "21";
  return {};
}

// Percent-encoding normalisation of one component: valid encodings get upper-case
// hex digits, encodings of unreserved characters are decoded, and anything that may
// not appear in a URI is encoded. With lowerCase the literal characters are
// lower-cased (host names); a decoded letter is lower-cased as well.
std::string NormalizeComponent(std::string_view s, bool lowerCase) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Two hex digits must follow within the string. A '%' without them is taken literally and
      // encoded itself, so "100%" becomes "100%25".
      if (i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
        const auto byte = static_cast<unsigned char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
        const char decoded = static_cast<char>(byte);
        // Only unreserved characters are decoded, because they mean the same either way: "%7e"
        // becomes "~". A delimiter stays encoded, as turning "%2f" into "/" would change how the
        // component splits; it only becomes "%2F".
        if (byte < 0x80 && IsUnreserved(decoded)) out += lowerCase ? ToLower(decoded) : decoded;
        else AppendEncoded(out, byte);
        i += 2;
      } else {
        AppendEncoded(out, '%');
      }
    } else if (IsUriChar(c)) {
      out += lowerCase ? ToLower(c) : c;
    } else {
      AppendEncoded(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string NormalizeAuthority(std::string_view authority, const std::string& scheme) {
  std::string_view userinfo;
  bool hasUserinfo = false;
  // The last '@' ends the userinfo, so any earlier one belongs to the userinfo.
  const std::size_t at = authority.rfind('@');
  std::string_view hostPort = authority;
  if (at != std::string_view::npos) {
    hasUserinfo = true;
    userinfo = authority.substr(0, at);
    hostPort = authority.substr(at + 1);
  }
  std::string_view host = hostPort;
  std::optional<std::string_view> port;
  std::size_t colon = std::string_view::npos;
  // The colons inside a bracketed address are not port separators, so only a ':' directly after
  // the ']' counts: "[::1]:80" has port 80.
  if (!hostPort.empty() && hostPort[0] == '[') {
    const std::size_t close = hostPort.find(']');
    if (close != std::string_view::npos && close + 1 < hostPort.size() && hostPort[close + 1] == ':')
      colon = close + 1;
  } else {
    colon = hostPort.find(':');  // a host name holds no ':'
  }
  if (colon != std::string_view::npos) {
    const std::string_view digits = hostPort.substr(colon + 1);
    bool allDigits = true;
    for (char c : digits) allDigits = allDigits && IsDigit(c);
    // If anything but digits follows the colon, host keeps the whole text, colon included. An
    // empty port does pass this test, and is dropped below together with its colon.
    if (allDigits) {
      host = hostPort.substr(0, colon);
      port = digits;
    }
  }
  std::string out;
  if (hasUserinfo) {
    out += NormalizeComponent(userinfo, false);
    out += '@';
  }
  out += NormalizeComponent(host, true);
  if (port && !port->empty()) {
    // Leading zeros do not change the port number.
    std::string_view p = *port;
    while (p.size() > 1 && p[0] == '0') p.remove_prefix(1);
    // The port is non-empty here, so for a scheme without a known default the comparison always
    // differs and the port is kept.
    if (p != DefaultPort(scheme)) {
      out += ':';
      out += p;
    }
  }
  return out;
}

}  // namespace

// Cuts the reference from the left, then from the right; nothing is decoded or rejected, and
// whatever is left over becomes the path.
UrlReference SplitUrl(std::string_view ref) {
  UrlReference parts;
  // A ':' ends a scheme only if it comes before any '/', '?' or '#', so "a/b:c" is all path.
  const std::size_t schemeEnd = ref.find_first_of(":/?#");
  if (schemeEnd != std::string_view::npos && ref[schemeEnd] == ':' &&
      IsValidScheme(ref.substr(0, schemeEnd))) {
    parts.scheme = std::string(ref.substr(0, schemeEnd));
    ref.remove_prefix(schemeEnd + 1);
  }
  if (ref.size() >= 2 && ref[0] == '/' && ref[1] == '/') {
    ref.remove_prefix(2);
    const std::size_t end = ref.find_first_of("/?#");
    parts.authority = std::string(ref.substr(0, end));
    ref.remove_prefix(end == std::string_view::npos ? ref.size() : end);
  }
  // The fragment must come off before the query, since it may contain a '?': "a#b?c" has fragment
  // "b?c" and no query.
  const std::size_t hash = ref.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = std::string(ref.substr(hash + 1));
    ref = ref.substr(0, hash);
  }
  const std::size_t question = ref.find('?');
  if (question != std::string_view::npos) {
    parts.query = std::string(ref.substr(question + 1));
    ref = ref.substr(0, question);
  }
  parts.path = std::string(ref);
  return parts;
}

// Writes the parts back in order, adding a prefix where the bare path would be parsed as something
// else. Path "//x" without an authority is written "/.//x", and path "a:b" without a scheme or
// authority "./a:b".
std::string JoinUrl(const UrlReference& parts) {
  std::string out;
  if (parts.scheme) {
    out += *parts.scheme;
    out += ':';
  }
  if (parts.authority) {
    out += "//";
    out += *parts.authority;
  } else if (parts.path.starts_with("//")) {
    // Without an authority such a path would read as one when parsed again.
    out += "/.";
  } else if (!parts.scheme && parts.path.substr(0, parts.path.find('/')).find(':') != std::string::npos) {
    // Likewise a first segment with a ':' would read as a scheme.
    out += "./";
  }
  out += parts.path;
  if (parts.query) {
    out += '?';
    out += *parts.query;
  }
  if (parts.fragment) {
    out += '#';
    out += *parts.fragment;
  }
  return out;
}

// Consumes the input from the front and moves whole segments to the output, so that ".." can take
// back the last one moved. For "/a/b/../c" the output grows to "/a/b", drops to "/a", and ends as
// "/a/c". A ".." with nothing left to remove has no effect: "/../x" gives "/x".
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  // Removes the last segment and its preceding "/" (if any) from the output.
  auto popSegment = [&out] {
    const std::size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);  // leaves "/"
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);  // leaves "/"
      popSegment();
    } else if (in == "/..") {
      in = "/";
      popSegment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Move the first segment (with its leading "/", if any) to the output.
      std::size_t end = in.find('/', in[0] == '/' ? 1 : 0);
      if (end == std::string_view::npos) end = in.size();
      out += in.substr(0, end);
      in.remove_prefix(end);
    }
  }
  return out;
}

namespace {

// Replaces everything after the base path's last '/' with the reference path: "/a/b" and "c" give
// "/a/c". A base with an authority but an empty path counts as "/", which keeps the result from
// running into the host.
std::string MergePaths(const UrlReference& base, const std::string& refPath) {
  if (base.authority && base.path.empty()) return "/" + refPath;
  const std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return refPath;
  return base.path.substr(0, slash + 1) + refPath;
}

UrlReference Resolve(const UrlReference& base, const UrlReference& ref) {
  UrlReference t;
  if (ref.scheme) {
    t.scheme = ref.scheme;
    t.authority = ref.authority;
    t.path = RemoveDotSegments(ref.path);
    t.query = ref.query;
  } else {
    if (ref.authority) {
      t.authority = ref.authority;
      t.path = RemoveDotSegments(ref.path);
      t.query = ref.query;
    } else {
      if (ref.path.empty()) {
        t.path = base.path;
        // The base's query survives only when the reference has neither path nor query. A bare "?"
        // supplies an empty query and so replaces it.
        t.query = ref.query ? ref.query : base.query;
      } else {
        if (ref.path[0] == '/') t.path = RemoveDotSegments(ref.path);
        else t.path = RemoveDotSegments(MergePaths(base, ref.path));
        t.query = ref.query;
      }
      t.authority = base.authority;
    }
    t.scheme = base.scheme;
  }
  // The base's fragment is never inherited.
  t.fragment = ref.fragment;
  return t;
}

// Reads '\' as '/' in the authority and path of a reference to a known hierarchical
// scheme (query and fragment keep theirs).
void BackslashesToSlashes(std::string& s) {
  const std::size_t end = s.find_first_of("?#");
  for (std::size_t i = 0; i < s.size() && i < end; ++i)
    if (s[i] == '\\') s[i] = '/';
}

// The order matters: the scheme is lower-cased first because the port and empty-path rules look it
// up, and the path is decoded before its dot segments are removed, so that "%2e%2e" acts as "..".
UrlReference NormalizeParts(UrlReference parts) {
  std::string scheme;
  if (parts.scheme) {
    scheme = LowerAscii(*parts.scheme);
    parts.scheme = scheme;
  }
  if (parts.authority) parts.authority = NormalizeAuthority(*parts.authority, scheme);
  parts.path = NormalizeComponent(parts.path, false);
  // Without a scheme the path may still be waiting for a base, and removing its leading ".." here
  // would lose it.
  if (parts.scheme) parts.path = RemoveDotSegments(parts.path);
  if (parts.authority && parts.path.empty() && !DefaultPort(scheme).empty()) parts.path = "/";
  if (parts.query) parts.query = NormalizeComponent(*parts.query, false);
  if (parts.fragment) parts.fragment = NormalizeComponent(*parts.fragment, false);
  return parts;
}

// A reference as written, with '\' read as '/' when the scheme it will end up with
// (its own, or the base's for a relative one) is a known hierarchical scheme.
UrlReference SplitForScheme(std::string_view reference, const std::string& baseScheme) {
  UrlReference parts = SplitUrl(reference);
  const std::string scheme = parts.scheme ? LowerAscii(*parts.scheme) : baseScheme;
  if (IsSpecialScheme(scheme) && reference.find('\\') != std::string_view::npos) {
    std::string copy(reference);
    if (parts.scheme) {
      std::string rest = copy.substr(parts.scheme->size() + 1);
      BackslashesToSlashes(rest);
      copy = *parts.scheme + ":" + rest;
    } else {
      BackslashesToSlashes(copy);
    }
    // Splitting again is needed because the new slashes can create an authority: "http:\\h\a"
    // first splits as one path, and then as host "h" with path "/a".
    parts = SplitUrl(copy);
  }
  return parts;
}

}  // namespace

// A reference with its own scheme ignores the base entirely. Otherwise the base must have a
// scheme, or the result is nullopt.
std::optional<std::string> ResolveUrl(std::string_view base, std::string_view reference) {
  const UrlReference ref = SplitUrl(reference);
  if (ref.scheme) return JoinUrl(Resolve(UrlReference{}, ref));
  const UrlReference b = SplitUrl(base);
  if (!b.scheme) return std::nullopt;
  return JoinUrl(Resolve(b, ref));
}

// Unlike ResolveUrl, accepts a base without a scheme, so the result may itself be relative.
std::string ResolveReference(std::string_view base, std::string_view reference) {
  const UrlReference ref = SplitUrl(reference);
  if (ref.scheme) return JoinUrl(Resolve(UrlReference{}, ref));
  const UrlReference b = SplitUrl(base);
  UrlReference t = Resolve(b, ref);
  if (!b.scheme && !ref.authority && !ref.path.empty() && ref.path[0] != '/') {
    // A relative merged path: remove its dot segments as if it were rooted, so
    // that ".." cannot climb above where it starts and it stays relative.
    const std::string merged = MergePaths(b, ref.path);
    // The added '/' is what stops the climb: base "a/b" with "../../c" merges to "a/../../c", is
    // reduced as "/a/../../c" to "/c", and gives "c". The reduced path keeps its leading '/', so
    // substr(1) is in range.
    if (!merged.empty() && merged[0] != '/') t.path = RemoveDotSegments("/" + merged).substr(1);
  }
  return JoinUrl(t);
}

std::string NormalizeUrl(std::string_view url) {
  return JoinUrl(NormalizeParts(SplitForScheme(url, std::string())));
}

std::optional<std::string> CombineUrl(std::string_view base, std::string_view reference) {
  UrlReference b;
  std::string baseScheme;
  const UrlReference raw = SplitUrl(reference);
  if (!raw.scheme) {
    b = NormalizeParts(SplitForScheme(base, std::string()));
    if (!b.scheme) return std::nullopt;
    // A relative reference has no scheme to say how '\' should be read, so the normalised base's
    // scheme is handed on for that.
    baseScheme = *b.scheme;
  }
  const UrlReference ref = NormalizeParts(SplitForScheme(reference, baseScheme));
  // The second normalisation is needed because a relative reference was normalised without a
  // scheme. "//h:80/x" keeps its port until the base's "http" is known.
  return JoinUrl(NormalizeParts(Resolve(b, ref)));
}

// Looks for a scheme only, so "mailto:x" is absolute and "//host/x" is not.
bool IsAbsoluteUrl(std::string_view reference) { return SplitUrl(reference).scheme.has_value(); }

std::string UrlScheme(std::string_view reference) {
  const UrlReference parts = SplitUrl(reference);
  return parts.scheme ? LowerAscii(*parts.scheme) : std::string();
}

std::optional<std::string> FilePathToUrl(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string out = "file://";
  for (char c : path) {
    if (c == '\0') return std::nullopt;
    if (IsUnreserved(c) || IsSubDelim(c) || c == '/' || c == ':' || c == '@') out += c;
    else AppendEncoded(out, static_cast<unsigned char>(c));
  }
  return out;
}

std::optional<std::string> UrlToFilePath(std::string_view url) {
  const UrlReference parts = SplitUrl(url);
  if (!parts.scheme || LowerAscii(*parts.scheme) != "file") return std::nullopt;
  // An absent or empty authority and "localhost" in any case are accepted; any other host gives
  // nullopt.
  if (parts.authority && !parts.authority->empty() && LowerAscii(*parts.authority) != "localhost")
    return std::nullopt;
  if (parts.path.empty() || parts.path[0] != '/') return std::nullopt;
  std::string out = PercentDecode(parts.path);
  // Tested after decoding, because "%00" only turns into a NUL there.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

// Decodes each valid escape once and copies malformed ones unchanged. The output is not scanned
// again, so "%2541" gives "%41".
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string UrlForDisplay(std::string_view url) {
  UrlReference parts = SplitUrl(url);
  if (!parts.authority) return std::string(url);
  const std::size_t at = parts.authority->rfind('@');
  if (at == std::string::npos) return std::string(url);
  const std::size_t colon = parts.authority->find(':');
  // A first colon after the '@' belongs to the host or port, not to the userinfo.
  if (colon == std::string::npos || colon > at) return std::string(url);
  parts.authority = parts.authority->substr(0, colon) + parts.authority->substr(at);
  return JoinUrl(parts);
}

bool IsPrivateIPv4(std::uint32_t a) {
  const auto in = [a](std::uint32_t net, int bits) {
    // Keeps the top bits and compares them with the network: for a 12-bit prefix 0xAC1F0001 masks
    // to 0xAC100000 and matches. A prefix length of 0 must not be passed, as a shift by 32 is
    // undefined for this type.
    return (a & (~std::uint32_t(0) << (32 - bits))) == net;
  };
  return in(0x00000000u, 8) || in(0x0A000000u, 8) || in(0x64400000u, 10) || in(0x7F000000u, 8) ||
         in(0xA9FE0000u, 16) || in(0xAC100000u, 12) || in(0xC0A80000u, 16) || a == 0xFFFFFFFFu;
}

// Reads exactly 16 bytes, most significant first.
bool IsPrivateIPv6(const std::uint8_t b[16]) {
  static const std::uint8_t zero[16] = {};
  if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  if (b[0] == 0xFE && (b[1] & 0x80) == 0x80) return true;  // link-local fe80::/10, site-local fec0::/10
  if ((b[0] & 0xFE) == 0xFC) return true;                  // unique local fc00::/7
  const bool mapped = std::memcmp(b, zero, 10) == 0 && b[10] == 0xFF && b[11] == 0xFF;
  if (mapped || std::memcmp(b, zero, 12) == 0)
    return IsPrivateIPv4(std::uint32_t(b[12]) << 24 | std::uint32_t(b[13]) << 16 | std::uint32_t(b[14]) << 8 |
                         b[15]);
  return false;
}

}  // namespace net
