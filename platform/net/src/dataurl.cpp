/*
 * Splits the header off a data: URL and decodes what follows into blocks for a caller's sink.
 * Header parsing runs first and yields the payload offset and the base64 flag; the flag picks
 * between the base64 decoder and plain percent-decoding, and both pass their bytes through the
 * same kind of block buffer. The string variant takes the same path with an appending sink.
 * Nothing is kept between calls, and bytes already handed on are not taken back on failure.
 */
#include "net/dataurl.h"

#include "net/url.h"

namespace net {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A media type's type or subtype: one or more characters, none a space, control or
// separator.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    if (std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos) return false;
  }
  return true;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Collects bytes into blocks for the sink.
class BlockWriter {
 public:
  // Keeps a reference, so the sink must outlive the writer. An empty sink is allowed and its bytes
  // are dropped. The user must call Flush at the end, as the destructor hands nothing on.
  explicit BlockWriter(const DataSink& sink) : sink_(sink) {}
  void Put(char c) {
    block_[used_++] = c;
    if (used_ == kDataUrlBlock) Flush();
  }
  void Flush() {
    if (used_ > 0 && sink_) sink_(block_, used_);
    used_ = 0;
  }

 private:
  const DataSink& sink_;
  char block_[kDataUrlBlock] = {};
  std::size_t used_ = 0;
};

// Cuts at a literal '#' before any decoding, so an encoded "%23" stays in the data. Only the tail
// goes, which keeps payloadOffset valid for the shortened URL.
std::string_view WithoutFragment(std::string_view url) {
  const std::size_t hash = url.find('#');
  return hash == std::string_view::npos ? url : url.substr(0, hash);
}

}  // namespace

bool IsDataUrl(std::string_view url) { return url.size() >= 5 && Lower(url.substr(0, 5)) == "data:"; }

std::optional<DataUrlHeader> ParseDataUrlHeader(std::string_view url) {
  if (!IsDataUrl(url)) return std::nullopt;
  url = WithoutFragment(url);
  const std::size_t comma = url.find(',', 5);
  if (comma == std::string_view::npos) return std::nullopt;
  DataUrlHeader h;
  // In "data:image/png;base64,AAAA" the comma is at 21, so the data starts at 22.
  h.payloadOffset = comma + 1;
  std::string_view rest = url.substr(5, comma - 5);

  std::vector<std::string_view> items;
  for (;;) {
    const std::size_t semi = rest.find(';');
    items.push_back(Trim(rest.substr(0, semi)));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  // The flag counts only as the last item after a ';', so "data:base64,x" has no flag: there the
  // word stands in the media type's place.
  if (items.size() > 1 && Lower(items.back()) == "base64") {
    h.base64 = true;
    items.pop_back();
  }
  const std::string type = Lower(PercentDecode(items.front()));
  const std::size_t slash = type.find('/');
  const bool validType = slash != std::string::npos && IsToken(std::string_view(type).substr(0, slash)) &&
                         IsToken(std::string_view(type).substr(slash + 1));
  for (std::size_t i = 1; i < items.size(); ++i) {
    const std::size_t eq = items[i].find('=');
    if (eq == std::string_view::npos) continue;  // a bare token means nothing here
    std::string name = Lower(Trim(items[i].substr(0, eq)));
    std::string value = PercentDecode(Trim(items[i].substr(eq + 1)));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (name.empty()) continue;
    if (name == "charset") h.charset = value;
    h.parameters.emplace_back(std::move(name), std::move(value));
  }
  if (validType) {
    h.mediaType = type;
  } else {
    // A missing or malformed type falls back, but a charset given alongside it is kept:
    // "data:;charset=utf-8,x" is text/plain with utf-8.
    h.mediaType = "text/plain";
    if (h.charset.empty()) h.charset = "US-ASCII";
  }
  return h;
}

// Gathers four 6-bit values into three bytes. "TQ==" gives T=19 and Q=16, so at the first '=' the
// byte is 19<<2 | 16>>4 = 77, "M"; with three values a second byte follows. An escape such as
// "%3D" is undone first and so works as '='.
bool DecodeDataUrl(std::string_view payload, const DataSink& sink) {
  if (payload.empty()) return false;
  BlockWriter out(sink);
  int values[4] = {};
  int have = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    char c = payload[i];
    if (c == '%' && i + 2 < payload.size() && IsHex(payload[i + 1]) && IsHex(payload[i + 2])) {
      c = static_cast<char>(HexValue(payload[i + 1]) * 16 + HexValue(payload[i + 2]));
      i += 2;
    }
    if (c == '=') {
      // One value holds 6 bits, too few for a byte.
      if (have == 1) {
        out.Flush();
        return false;
      }
      if (have >= 2) out.Put(static_cast<char>((values[0] << 2) | (values[1] >> 4)));
      if (have == 3) out.Put(static_cast<char>(((values[1] & 0xF) << 4) | (values[2] >> 2)));
      out.Flush();
      return true;
    }
    const int v = Base64Value(c);
    if (v < 0) continue;
    values[have++] = v;
    if (have == 4) {
      out.Put(static_cast<char>((values[0] << 2) | (values[1] >> 4)));
      out.Put(static_cast<char>(((values[1] & 0xF) << 4) | (values[2] >> 2)));
      out.Put(static_cast<char>(((values[2] & 0x3) << 6) | values[3]));
      have = 0;
    }
  }
  out.Flush();
  return have == 0;
}

bool DecodeDataUrlTo(std::string_view url, const DataSink& sink, DataUrlHeader* header) {
  const auto h = ParseDataUrlHeader(url);
  if (!h) return false;
  // Filled in before decoding, so the caller has the header even when the payload is then refused.
  if (header) *header = *h;
  const std::string_view payload = WithoutFragment(url).substr(h->payloadOffset);
  if (h->base64) return DecodeDataUrl(payload, sink);
  BlockWriter out(sink);
  for (char c : PercentDecode(payload)) out.Put(c);
  out.Flush();
  return true;
}

std::optional<std::string> DecodeDataUrlToString(std::string_view url, DataUrlHeader* header) {
  std::string bytes;
  if (!DecodeDataUrlTo(
          url, [&bytes](const char* b, std::size_t n) { bytes.append(b, n); }, header))
    return std::nullopt;
  return bytes;
}

}  // namespace net
