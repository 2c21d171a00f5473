// Where a world may fetch from, as browsers have it: a world that came from a network
// address fetches only network addresses (never a local file), and no loopback,
// link-local or private-range host unless it came from such a host itself. A world
// from a local file (or from nowhere) may fetch anything, and so may a world from a
// site the user trusts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pavonix {

// True for http, https and ftp addresses (any letter case).
bool IsNetworkUrl(std::string_view url);

// The host of a network address, lower-cased and percent-decoded, without brackets
// around an IPv6 literal; empty when the address has none.
std::string UrlHost(std::string_view url);

// True when the host is this machine or a private network: "localhost" and names
// below it, loopback, unspecified, link-local, private-range and shared-address IPv4
// (in any form the resolver accepts: "127.1", "2130706433", "0x7f.1"), and the IPv6
// loopback, link-local, site-local and unique-local ranges (IPv4-mapped included).
// An empty host counts as private.
bool IsPrivateHost(const std::string& host);

// Sites the user trusts, from a setting's text: host names or addresses, with an
// optional port ("example.org", "media.example.org:8080"), separated by blanks,
// commas or semicolons. A "*." in front takes every name below the domain.
std::vector<std::string> ParseTrustedSites(std::string_view text);

// Whether a world from `origin` (a network address) may connect to private hosts: it
// came from one, or from a trusted site.
bool PublicOriginMayReachPrivateHosts(const std::string& origin,
                                      const std::vector<std::string>& trustedSites);

// Why a world from `origin` may not fetch `target` (both absolute: a plain path is a
// local file); empty when it may.
std::string OriginRefusal(const std::string& origin, const std::string& target,
                          const std::vector<std::string>& trustedSites);

}  // namespace pavonix
