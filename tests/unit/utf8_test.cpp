// UTF-8 decoding and encoding of script text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "support.h"

namespace quelm {
namespace {

constexpr char32_t R = 0xFFFD;

std::string Hex(std::string_view s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// Every byte that does not begin a well-formed sequence is one U+FFFD, and
// decoding goes on at the very next byte.
TEST(DecodeUtf8, WellFormedAndMalformedBytes) {
  const struct {
    std::string_view in;
    std::u32string out;
  } rows[] = {
      {"", U""},
      {std::string_view("a\0b", 3), {U'a', 0, U'b'}},
      // Boundaries of each length.
      {"\x7F", {0x7F}},
      {"\xC2\x80", {0x80}},
      {"\xDF\xBF", {0x7FF}},
      {"\xE0\xA0\x80", {0x800}},
      {"\xED\x9F\xBF", {0xD7FF}},
      {"\xEE\x80\x80", {0xE000}},
      {"\xEF\xBF\xBF", {0xFFFF}},
      {"\xF0\x90\x80\x80", {0x10000}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!", {U'h', 0xE9, 0x20AC, 0x1F600, U'!'}},
      // Stray continuation bytes.
      {"\x80", {R}},
      {"\xBF\x80", {R, R}},
      {"a\x80z", {U'a', R, U'z'}},
      // Truncated sequences, at the end and before other bytes.
      {"\xC3", {R}},
      {"\xE2\x82", {R, R}},
      {"\xF0\x9F\x98", {R, R, R}},
      {"\xE2\x82z", {R, R, U'z'}},
      {"\xC3 ", {R, U' '}},
      // Overlong forms.
      {"\xC0\x80", {R, R}},
      {"\xC1\xBF", {R, R}},
      {"\xE0\x80\xAF", {R, R, R}},
      {"\xE0\x9F\xBF", {R, R, R}},
      {"\xF0\x80\x80\x80", {R, R, R, R}},
      {"\xF0\x8F\xBF\xBF", {R, R, R, R}},
      // Encoded surrogates.
      {"\xED\xA0\x80", {R, R, R}},
      {"\xED\xBF\xBF", {R, R, R}},
      // Above U+10FFFF, and lead bytes that never occur.
      {"\xF4\x90\x80\x80", {R, R, R, R}},
      {"\xF5\x80\x80\x80", {R, R, R, R}},
      {"\xF8\x88\x80\x80\x80", {R, R, R, R, R}},
      {"\xFE\xFF", {R, R}},
      // A valid sequence right after a bad byte.
      {"\xC3\xC3\xA9", {R, 0xE9}},
      {"\xE2\x28\xA1", {R, U'(', R}},
      {"\x80\xE2\x82\xAC", {R, 0x20AC}},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", {R, R, R, 0x1F600}},
      {"\xED\xA0\xC3\xA9", {R, R, 0xE9}},
  };
  for (const auto& r : rows) EXPECT_EQ(DecodeUtf8(r.in), r.out) << Hex(r.in);
}

// Every scalar value encodes in the shortest form and decodes back to itself.
TEST(EncodeUtf8, RoundTripsEveryScalarValue) {
  std::string bytes;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    bytes.clear();
    EncodeUtf8(c, bytes);
    const size_t want = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    ASSERT_EQ(bytes.size(), want) << std::hex << static_cast<uint32_t>(c);
    const char* p = bytes.data();
    ASSERT_EQ(DecodeOne(p, bytes.data() + bytes.size()), c) << std::hex << static_cast<uint32_t>(c);
    ASSERT_EQ(p, bytes.data() + bytes.size());
  }
  const std::u32string text = {U'a', 0, 0xE9, 0x20AC, 0xFFFD, 0x1F600, 0x10FFFF};
  const std::string encoded = EncodeUtf8(text);
  EXPECT_EQ(
      encoded,
      std::string_view("a\0\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", 18));
  EXPECT_EQ(DecodeUtf8(encoded), text);
}

}  // namespace
}  // namespace quelm
