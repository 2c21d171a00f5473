/*
 * Decides from the text of two addresses, without looking up a name, whether a world loaded from
 * one may read the other. OriginRefusal splits both with Scheme and Authority, lets trusted
 * origins through, then asks IsPrivateHost about each side; it returns an empty string for yes and
 * the reason for no. Authority lower-cases and percent-decodes a host and drops its trailing dots
 * before any comparison. No state is kept between calls: the trusted list, as ParseTrustedSites
 * makes it, is passed in.
 */
#include "pavonix/vrml/origin.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

#include "net/url.h"

namespace pavonix {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// The scheme before the first ':', lower-cased; empty when there is none.
std::string Scheme(std::string_view url) {
  std::size_t i = 0;
  while (i < url.size() && (url[i] == ' ' || url[i] == '\t')) ++i;
  const std::size_t start = i;
  if (i >= url.size() || !((url[i] >= 'a' && url[i] <= 'z') || (url[i] >= 'A' && url[i] <= 'Z'))) return {};
  while (i < url.size()) {
    const char c = url[i];
    if (c == ':') return LowerText(url.substr(start, i - start));
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return {};
    ++i;
  }
  return {};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Turns "%41" into "A" (4 * 16 + 1 = 65); an incomplete or malformed escape such as "%4" or "%zz"
// is copied unchanged.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The authority's host and port ("host" or "host:port"; IPv6 without brackets and
// with its port apart).
struct HostPort {
  std::string host;
  std::string port;
};

HostPort Authority(std::string_view url) {
  HostPort hp;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return hp;
  std::string_view rest = url.substr(colon + 1);
  // Resolvers take back slashes as forward ones.
  std::size_t slashes = 0;
  while (slashes < rest.size() && (rest[slashes] == '/' || rest[slashes] == '\\')) ++slashes;
  // Fewer than two slashes means there is no authority, so the host stays empty, which
  // IsPrivateHost counts as private.
  if (slashes < 2) return hp;
  rest = rest.substr(slashes);
  const std::size_t end = rest.find_first_of("/\\?#");
  std::string_view auth = rest.substr(0, end);
  // The last '@' ends the user part: in "a@b@c" the host is c.
  if (const std::size_t at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
  if (!auth.empty() && auth[0] == '[') {
    const std::size_t close = auth.find(']');
    hp.host = std::string(auth.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    if (close != std::string_view::npos && close + 1 < auth.size() && auth[close + 1] == ':')
      hp.port = std::string(auth.substr(close + 2));
  } else {
    const std::size_t pc = auth.rfind(':');
    hp.host = std::string(auth.substr(0, pc));
    if (pc != std::string_view::npos) hp.port = std::string(auth.substr(pc + 1));
  }
  // Decoding comes first because an escape can hide a capital letter: "%41" becomes "A", then "a".
  hp.host = LowerText(PercentDecode(hp.host));
  while (!hp.host.empty() && hp.host.back() == '.') hp.host.pop_back();
  return hp;
}

bool PrivateV4(std::uint32_t a) { return net::IsPrivateIPv4(a); }

bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool Trusted(const HostPort& origin, const std::vector<std::string>& trusted) {
  for (const std::string& entry : trusted) {
    std::string host = entry, port;
    if (!host.empty() && host[0] == '[') {
      const std::size_t close = host.find(']');
      if (close == std::string::npos) continue;
      if (close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
      host = host.substr(1, close - 1);
    } else if (const std::size_t c = host.rfind(':'); c != std::string::npos && host.find(':') == c) {
      port = host.substr(c + 1);
      host = host.substr(0, c);
    }
    // An entry without a port matches the origin on whatever port it has; one with a port needs
    // the same text.
    if (!port.empty() && port != origin.port) continue;
    if (host.rfind("*.", 0) == 0) {
      // The dot stays in the tail: "*.abc" is compared as ".abc", so "x.abc" matches and "abc"
      // alone does not.
      if (EndsWith(origin.host, host.substr(1))) return true;
    } else if (host == origin.host) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsNetworkUrl(std::string_view url) {
  const std::string s = Scheme(url);
  return s == "http" || s == "https" || s == "ftp";
}

std::string UrlHost(std::string_view url) {
  if (!IsNetworkUrl(url)) return {};
  return Authority(url).host;
}

bool IsPrivateHost(const std::string& hostIn) {
  std::string host = LowerText(hostIn);
  while (!host.empty() && host.back() == '.') host.pop_back();
  // A host that could not be read counts as private, so a public origin is refused it.
  if (host.empty()) return true;
  if (host == "localhost" || EndsWith(host, ".localhost")) return true;
  if (host.find(':') != std::string::npos) {
    // inet_pton takes no interface suffix such as "%eth0", so it is cut off first.
    if (const std::size_t zone = host.find('%'); zone != std::string::npos) host.resize(zone);
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) return true;  // not a usable literal
    return net::IsPrivateIPv6(a6.s6_addr);
  }
  // inet_aton takes every form resolvers take for a number: "127.1", "0x7f.0.0.1",
  // "2130706433", "017700000001".
  in_addr a4{};
  if (inet_aton(host.c_str(), &a4) != 0) return PrivateV4(ntohl(a4.s_addr));
  return false;
}

std::vector<std::string> ParseTrustedSites(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  // Empty words are dropped: in "a, b" the comma ends "a" and the space after it adds nothing.
  auto flush = [&] {
    if (!word.empty()) out.push_back(LowerText(word));
    word.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';')
      flush();
    else
      word += c;
  }
  flush();
  return out;
}

bool PublicOriginMayReachPrivateHosts(const std::string& origin,
                                      const std::vector<std::string>& trustedSites) {
  const HostPort from = Authority(origin);
  return IsPrivateHost(from.host) || Trusted(from, trustedSites);
}

// The order of the tests is the rule. A local origin may read anything, and so may a trusted one,
// local files included. Any other network origin is limited to data: and network addresses, even
// when its own host is private; a public one is also kept from private hosts.
std::string OriginRefusal(const std::string& origin, const std::string& target,
                          const std::vector<std::string>& trustedSites) {
  if (!IsNetworkUrl(origin)) return {};
  const HostPort from = Authority(origin);
  if (Trusted(from, trustedSites)) return {};
  const std::string scheme = Scheme(target);
  if (scheme == "data") return {};
  if (!IsNetworkUrl(target))
    return "a world from a network address may not read " +
           std::string(scheme.empty() || scheme == "file" ? "local files" : "\"" + scheme + ":\" addresses");
  if (IsPrivateHost(from.host)) return {};
  if (IsPrivateHost(Authority(target).host))
    return "a world from a public host may not reach this machine or a private network";
  return {};
}

}  // namespace pavonix
