/*
 * Checks VRK::Base64Encode and VRK::Base64Decode with fixed tables, two iterator types and a round
 * trip. Results go through back inserters, so strings and byte vectors can both receive them. The
 * decoder tolerates some foreign characters and reports a broken group through a flag, keeping the
 * bytes it had already written.
 */
#include "databases/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string encode(const std::string& bytes) {
  std::string out;
  VRK::Base64Encode(bytes.begin(), bytes.end(), std::back_inserter(out));
  return out;
}

TEST(Base64, EncodesAsRfc4648) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff", "/w=="},
      {"\xfb\xff", "+/8="}, {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.bytes), c.text) << "bytes of " << c.text;
}

TEST(Base64, EveryInstanceEncodesAlike) {
  const std::vector<uint8_t> bytes = {0x00, 0x7f, 0x80, 0xff, 0x10};
  std::string fromVector, fromChars;
  VRK::Base64Encode(bytes.begin(), bytes.end(), std::back_inserter(fromVector));
  // char may be signed, so 0x80 and 0xff can arrive negative; a sign-extended value would spill
  // into neighbouring six-bit fields.
  const char chars[] = {0x00, 0x7f, static_cast<char>(0x80), static_cast<char>(0xff), 0x10};
  VRK::Base64Encode(chars, chars + sizeof chars, std::back_inserter(fromChars));
  EXPECT_EQ(fromVector, "AH+A/xA=");
  EXPECT_EQ(fromChars, fromVector);
}

TEST(Base64, DecodesLeniently) {
  // An underscore has the value 0, so Zm_v carries 25, 38, 0 and 47, which regroup into 0x66, 0x60
  // and 0x2f. Skipped characters take no place in a group, but a colon does and leaves Zm9v: with
  // an unfinished second group.
  struct Case {
    const char* name;
    std::string text;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"plain", "Zm9vYmFy", "foobar", true},
      {"empty", "", "", true},
      {"blanks and line breaks", " Zm9v\r\nYm\tFy\n", "foobar", true},
      {"skipped minus and high bytes", "-Zm\xc3\xa9" "9v-", "foo", true},
      {"one byte group", "Zg==", "f", true},
      {"two byte group", "Zm8=", "fo", true},
      {"two padded groups", "Zg==Zg==", "ff", true},
      {"underscore counts as A", "Zm_v", std::string("f`/", 3), true},
      {"short last group", "Zm9vYg", "foo", false},
      {"pad first", "=Zm9", "", false},
      {"pad second", "Z=m9", "", false},
      {"pad third then letter", "Zm=v", "", false},
      {"stops at bad group", "Zm9v=AAAZm9v", "foo", false},
      {"colon is taken", "Zm9v:", "foo", false},
  };
  for (const Case& c : cases) {
    std::string out;
    // Starting from the opposite of the expected answer shows that the decoder sets the flag on
    // success as well as on failure.
    bool ok = !c.ok;
    VRK::Base64Decode(c.text.begin(), c.text.end(), std::back_inserter(out), ok);
    EXPECT_EQ(out, c.bytes) << c.name;
    EXPECT_EQ(ok, c.ok) << c.name;
  }
}

TEST(Base64, DecodeAppendsToBytesAndRoundTripsAllValues) {
  std::vector<uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  std::string text;
  VRK::Base64Encode(all.begin(), all.end(), std::back_inserter(text));
  // 256 bytes make 85 full groups and one of a single byte: 86 * 4 = 344 characters.
  EXPECT_EQ(text.size(), 344u);
  std::vector<uint8_t> out = {42};
  bool ok = false;
  VRK::Base64Decode(text.begin(), text.end(), std::back_inserter(out), ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(out.size(), 257u);
  EXPECT_EQ(out[0], 42);
  EXPECT_TRUE(std::equal(all.begin(), all.end(), out.begin() + 1));
}

}  // namespace
