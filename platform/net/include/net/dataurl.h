// "data:" URLs: data:[<media type>][;<name>=<value>]*[;base64],<data>
//
// The data is percent-decoded, then, with ";base64", decoded as base64 (RFC 2045
// alphabet; characters outside it, such as line breaks, are skipped, and "=" ends
// the data). A fragment ("#...") is not part of the data.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

struct DataUrlHeader {
  std::string mediaType;  // lower-case; "text/plain" when none is given
  std::string charset;    // as given; "US-ASCII" for the default text/plain
  std::vector<std::pair<std::string, std::string>> parameters;  // names lower-case
  bool base64 = false;
  std::size_t payloadOffset = 0;  // where the data starts in the URL
};

// Receives decoded bytes in order, in blocks of at most kDataUrlBlock bytes.
using DataSink = std::function<void(const char* bytes, std::size_t count)>;
constexpr std::size_t kDataUrlBlock = 57;

// True when the URL starts with "data:" (the scheme in any case).
bool IsDataUrl(std::string_view url);

// The header of a data: URL; nothing when it is none or has no ",".
std::optional<DataUrlHeader> ParseDataUrlHeader(std::string_view url);

// Decodes a base64 payload, handing full 57-byte blocks to the sink as they fill
// and the rest at the end. False for an empty payload, a lone value before "=",
// or a partial group left without "=" padding; bytes decoded before the fault
// have been handed on.
bool DecodeDataUrl(std::string_view payload, const DataSink& sink);

// Decodes a whole data: URL (base64 or percent-encoded data). False for no
// data: URL, a header without ",", or a base64 payload DecodeDataUrl refuses; an
// empty percent-encoded payload is valid and gives no bytes.
bool DecodeDataUrlTo(std::string_view url, const DataSink& sink, DataUrlHeader* header = nullptr);

// The same, collected into a string.
std::optional<std::string> DecodeDataUrlToString(std::string_view url, DataUrlHeader* header = nullptr);

}  // namespace net
