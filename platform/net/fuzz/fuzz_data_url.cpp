// Decodes arbitrary data: URLs and checks the block contract.
#include "net/dataurl.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url = "data:" + std::string(reinterpret_cast<const char*>(data), size);
  std::size_t total = 0;
  const auto sink = [&total](const char*, std::size_t n) {
    if (n == 0 || n > net::kDataUrlBlock) std::abort();
    total += n;
  };
  net::DataUrlHeader header;
  if (net::DecodeDataUrlTo(url, sink, &header)) {
    if (header.mediaType.empty() || header.payloadOffset > url.size()) std::abort();
    // Base64 never yields more than three bytes per four characters.
    if (header.base64 && total > (url.size() - header.payloadOffset) / 4 * 3 + 3) std::abort();
  }
  return 0;
}
