/*
 * Checks data URL decoding against fixed answers and against bytes the tests encode themselves. A
 * table pairs complete URLs with the bytes, media type and charset they must give, or with a
 * refusal. Two further tests run patterned bytes through a local Base64 encoder and back through
 * the decoder, watching the block sizes handed to the sink and the effect of line breaks. The last
 * test reads a header without decoding its payload.
 */
#include "net/dataurl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Encodes in groups of three bytes to four characters and pads the tail, so the output length is a
// multiple of four. Empty input gives an empty string. No line breaks are added; the test that
// wants them inserts them itself.
std::string Base64(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep bytes of 0x80 and above from being sign-extended over their neighbours. "Man"
    // packs to 0x4D616E, whose 6-bit groups 19, 22, 5 and 46 give "TWFu".
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  // One byte left over fills a group and two bits of the next, the rest being zero: "A" is 0x41,
  // groups 16 and 16, so "QQ==".
  if (bytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    // Two bytes left over fill three groups with two zero bits at the end: "AB" gives 16, 20 and
    // 8, so "QUI=".
    const unsigned v =
        (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    for (int s = 18; s >= 6; s -= 6) out += alphabet[(v >> s) & 63];
    out += "=";
  }
  return out;
}

// Repeatable test bytes starting 11, 48, 85. Because 37 is odd, 256 bytes in a row are all
// different, so a lost or shifted byte shows up in a comparison.
std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  return s;
}

TEST(DataUrl, DecodesTable) {
  const struct {
    const char* url;
    const char* bytes;  // nullptr: must fail
    const char* mediaType;
    const char* charset;
  } cases[] = {
      {"data:,Hello%2C%20World!", "Hello, World!", "text/plain", "US-ASCII"},
      {"data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==", "Hello, World!", "text/plain", ""},
      {"DATA:Text/HTML;Charset=\"UTF-8\",%3Cb%3E", "<b>", "text/html", "UTF-8"},
      {"data:text/plain;charset=utf-8;base64,w6k=", "\xC3\xA9", "text/plain", "utf-8"},
      {"data:;charset=iso-8859-1,caf%E9", "caf\xE9", "text/plain", "iso-8859-1"},
      {"data:image/png;BASE64,iVBORw0KGgo=", "\x89PNG\r\n\x1A\n", "image/png", ""},
      // line breaks, spaces and encoded line breaks inside base64 are skipped
      {"data:;base64,SGVs\r\nbG8g\n V29y%0D%0AbGQ=", "Hello World", "text/plain", "US-ASCII"},
      // padding: "=" ends the data; one lone value before it is invalid
      {"data:;base64,QQ==", "A", "text/plain", "US-ASCII"},
      {"data:;base64,QUI=", "AB", "text/plain", "US-ASCII"},
      {"data:;base64,QUJD", "ABC", "text/plain", "US-ASCII"},
      {"data:;base64,QUJDQ=", nullptr, "", ""},
      {"data:;base64,QUI", nullptr, "", ""},
      {"data:;base64,QQ==QUJD", "A", "text/plain", "US-ASCII"},
      {"data:;base64,", nullptr, "", ""},
      // a fragment is not data
      {"data:,abc#frag", "abc", "text/plain", "US-ASCII"},
      {"data:;base64,QUJD#QUJD", "ABC", "text/plain", "US-ASCII"},
      // an empty text payload is fine; no "," is not a data URL at all
      {"data:text/plain,", "", "text/plain", ""},
      {"data:text/plain;base64", nullptr, "", ""},
      {"http://h/x,y", nullptr, "", ""},
      // an unusable media type falls back to the default
      {"data:nonsense,x", "x", "text/plain", "US-ASCII"},
      {"data:a/b/c,x", "x", "text/plain", "US-ASCII"},
      // what the engine's own loader serves
      {"data:text/plain;base64,SGVs\r\nbG8=", "Hello", "text/plain", ""},
      {"data:,a%20b%2C", "a b,", "text/plain", "US-ASCII"},
      {"data:;charset=utf-8;base64,QUJD", "ABC", "text/plain", "utf-8"},
      {"data:;base64,QUJDR", nullptr, "", ""},  // one stray 6-bit group
      {"data:no-comma", nullptr, "", ""},
  };
  for (const auto& c : cases) {
    // A fresh header for each row, so values left by an earlier URL cannot satisfy the checks.
    net::DataUrlHeader h;
    const auto got = net::DecodeDataUrlToString(c.url, &h);
    if (!c.bytes) {
      EXPECT_FALSE(got.has_value()) << c.url;
      continue;
    }
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << c.url;
    // The expected text is a C string and ends at its first zero byte, so a row cannot expect a
    // payload containing one.
    EXPECT_EQ(*got, c.bytes) << c.url;
    EXPECT_EQ(h.mediaType, c.mediaType) << c.url;
    EXPECT_EQ(h.charset, c.charset) << c.url;
  }
}

TEST(DataUrl, Base64BlocksOf57Bytes) {
  // 60 characters: one call of 45 bytes; 80: 57 then 3.
  for (const auto& [chars, blocks] :
       {std::pair{60u, std::vector<std::size_t>{45}}, std::pair{80u, std::vector<std::size_t>{57, 3}},
        std::pair{76u * 3, std::vector<std::size_t>{57, 57, 57}}}) {
    // Four characters carry three bytes, and the lengths used are multiples of four, so no padding
    // is involved: 80 characters come from 60 bytes, delivered as 57 and 3.
    const std::string bytes = Bytes(chars / 4 * 3);
    const std::string payload = Base64(bytes);
    ASSERT_EQ(payload.size(), chars);
    std::vector<std::size_t> sizes;
    std::string out;
    // This call takes the bare payload, without the "data:" header. The sink copies each block
    // during its call and notes its size.
    EXPECT_TRUE(net::DecodeDataUrl(payload, [&](const char* b, std::size_t n) {
      sizes.push_back(n);
      out.append(b, n);
    }));
    // The whole sequence is compared, so 228 characters must end after three full blocks, with no
    // empty call behind them.
    EXPECT_EQ(sizes, blocks) << chars;
    EXPECT_TRUE(out == bytes);
  }
}

TEST(DataUrl, RoundTripsEveryLengthAndLineBreaks) {
  // Steps of 7 move the length through all three remainders modulo 3 (1, 8, 15), so each form of
  // padding is covered.
  for (std::size_t n = 1; n < 200; n += 7) {
    const std::string bytes = Bytes(n);
    std::string wrapped = Base64(bytes);
    // The step is 64 characters plus the two just inserted. A text of 132 characters is broken at
    // 64 and 130, giving lines of 64, 64 and 4.
    for (std::size_t at = 64; at < wrapped.size(); at += 66) wrapped.insert(at, "\r\n");
    const auto plain = net::DecodeDataUrlToString("data:application/octet-stream;base64," + Base64(bytes));
    const auto broken = net::DecodeDataUrlToString("data:application/octet-stream;base64," + wrapped);
    ASSERT_TRUE(plain && broken) << n;
    EXPECT_TRUE(*plain == bytes) << n;
    EXPECT_TRUE(*broken == bytes) << n;
  }
}

TEST(DataUrl, HeaderParameters) {
  const auto h = net::ParseDataUrlHeader("data:model/vrml;charset=utf-8;name=world%20one.wrl;base64,AAAA");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->mediaType, "model/vrml");
  EXPECT_TRUE(h->base64);
  // The offset points just past the comma, at the first payload character.
  EXPECT_EQ(h->payloadOffset,
            std::string("data:model/vrml;charset=utf-8;name=world%20one.wrl;base64,").size());
  // "base64" sets the flag and is not listed as a parameter. The count must hold before index 1 is
  // read below.
  ASSERT_EQ(h->parameters.size(), 2u);
  EXPECT_EQ(h->parameters[1], (std::pair<std::string, std::string>{"name", "world one.wrl"}));
  // "base64" counts only as the last item.
  const auto notLast = net::ParseDataUrlHeader("data:text/plain;base64;x=y,QUJD");
  // A misplaced "base64" does not make the URL invalid; it only leaves the flag unset.
  ASSERT_TRUE(notLast.has_value());
  EXPECT_FALSE(notLast->base64);
  EXPECT_FALSE(net::IsDataUrl("dat:x"));
  EXPECT_TRUE(net::IsDataUrl("Data:,"));
}

}  // namespace
