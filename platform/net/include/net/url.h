// URL references: splitting, resolution of a relative reference against a base,
// normalisation, and the mapping between local absolute paths and file: URLs.
// Resolution and dot-segment removal follow RFC 3986 section 5 (strict parser);
// normalisation applies the syntax-based and scheme-based rules of section 6.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// The five components of a URI reference. A component that is absent differs from
// one that is present and empty ("http://h/p?" has an empty query).
struct UrlReference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Splits a reference into its components (never fails: every string is some
// reference). A leading "name:" counts as a scheme only when the name is a valid
// scheme (a letter followed by letters, digits, "+", "-" or "."); otherwise it is
// part of a relative path.
UrlReference SplitUrl(std::string_view reference);

// Joins components again (RFC 3986 section 5.3). So that the result parses back to
// the same parts, a path starting with "//" without an authority gets "/." in front,
// and a relative path whose first segment holds a ':' gets "./".
std::string JoinUrl(const UrlReference& parts);

// Removes "." and ".." segments from a path (RFC 3986 section 5.2.4).
std::string RemoveDotSegments(std::string_view path);

// Resolves a reference against an absolute base (RFC 3986 section 5.2.2, strict):
// no normalisation beyond dot-segment removal. Fails when the reference is relative
// and the base has no scheme.
std::optional<std::string> ResolveUrl(std::string_view base, std::string_view reference);

// Resolves a reference against any base: an absolute URL as ResolveUrl does, and also a
// base without a scheme (a local path or a relative reference), whose result stays
// relative to what the base is relative to ("a/b.wrl" and "../c.png" give "c.png").
// With no base (empty) the reference comes back with its dot segments removed.
std::string ResolveReference(std::string_view base, std::string_view reference);

// Normalises a URL or relative reference:
// - the scheme and the host are lower-cased; percent-encodings get upper-case hex
//   digits and those of unreserved characters are decoded;
// - characters that may not appear in a URI (spaces, controls, bytes above 0x7F,
//   '"', '<', '>', '\', '^', '`', '{', '|', '}') and a '%' that starts no valid
//   encoding are percent-encoded, so the result is a well-formed URI;
// - for http, https, ftp and file a '\' in the authority or path is read as '/';
// - dot segments are removed from the path of an absolute URL;
// - for http, https and ftp an empty path becomes "/" and the scheme's default
//   port is dropped; an empty port is dropped for every scheme.
std::string NormalizeUrl(std::string_view url);

// Normalises base and reference, resolves the reference and normalises the result.
// A reference with a scheme needs no base (the base may be empty). Fails when the
// reference is relative and the base is not an absolute URL.
std::optional<std::string> CombineUrl(std::string_view base, std::string_view reference);

// True when the reference has a (valid) scheme.
bool IsAbsoluteUrl(std::string_view reference);

// The scheme of an absolute URL, lower-cased; empty for a relative reference.
std::string UrlScheme(std::string_view reference);

// "file:///..." for a local absolute path (its UTF-8 bytes; anything but unreserved
// characters, sub-delimiters, ":", "@" and "/" is percent-encoded). Fails for a
// path that is not absolute or holds a NUL.
std::optional<std::string> FilePathToUrl(std::string_view absolutePath);

// The local path of a file: URL with an empty or "localhost" host; query and fragment
// are ignored. Fails for another scheme, a remote host, a relative path or a NUL
// (encoded or not).
std::optional<std::string> UrlToFilePath(std::string_view url);

// Every "%XX" with two hex digits replaced by its byte; any other '%' stays as it is.
std::string PercentDecode(std::string_view s);

// The URL with any password in its user information removed, for messages.
std::string UrlForDisplay(std::string_view url);

// True for addresses of this machine or a private network: this network (0/8),
// 10/8, shared (100.64/10), loopback (127/8), link-local (169.254/16), 172.16/12,
// 192.168/16 and broadcast; for IPv6 the unspecified and loopback addresses,
// link-local, site-local and unique-local ranges, and IPv4 inside IPv6 by the rule above.
bool IsPrivateIPv4(std::uint32_t hostOrder);
bool IsPrivateIPv6(const std::uint8_t bytes[16]);

}  // namespace net
