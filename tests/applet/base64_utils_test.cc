/*
 * Checks Base64 decoding and encoding through tables of texts and expected bytes, and the log
 * lines that refusals leave. Each call works on an output string that already holds something,
 * which shows how the two directions differ: decoding replaces the content, encoding appends to
 * it, and a refused call leaves it alone. The fixture starts the logger and looks for messages in
 * the log file below its sandbox.
 */
#include "applet/base64_utils.h"

#include <string>

#include <gtest/gtest.h>

#include "applet/logger.h"
#include "tests/applet/log_lines.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;

class Base64UtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::getInstance()->initialize(4, nullptr, nullptr); }
  bool logged(const std::string& message) {
    return testing_support::logHasMessage(sandbox.logsFolder() + "/Nemra.log", message);
  }
  Sandbox sandbox;
};

TEST_F(Base64UtilsTest, DecodesPaddingGroupsAndLenientCharacters) {
  // Four characters carry three bytes. In "Y_Jj" the values are 24, 0, 9 and 35, which join to the
  // bytes 60 02 63 in hex. "YWJjZ" has one whole group and a lone "Z": the call fails, and even
  // the "abc" of the whole group does not reach the output.
  struct Row {
    const char* text;
    bool result;
    std::string bytes;  // the output afterwards (preset "kept")
  } rows[] = {
      {"YWJj", true, "abc"},
      {"YWJjZA==", true, "abcd"},
      {"YWJjZGU=", true, "abcde"},
      {"YQ==YQ==", true, "aa"},          // padded groups do not end the text
      {"YW Jj\r\n-", true, "abc"},       // blanks, breaks and '-' are skipped
      {"Y_Jj", true, std::string("\x60\x02\x63", 3)},  // '_' counts as 'A'
      {"/+/+", true, "\xff\xef\xfe"},
      {"YWJjZ", false, "kept"},         // a group ends after one character
      {"YWJjZGU", false, "kept"},
      {"=WJj", false, "kept"},
      {"YW=j", false, "kept"},
      {"", false, "kept"},               // length 0
  };
  for (const Row& row : rows) {
    std::string out = "kept";
    EXPECT_EQ(utilDecodeBase64Data(row.text, std::char_traits<char>::length(row.text), out),
              row.result)
        << "'" << row.text << "'";
    EXPECT_EQ(out, row.bytes) << "'" << row.text << "'";
  }
  // The broken groups account for the first message, the row of length 0 for the second.
  EXPECT_TRUE(logged("Failed to decode from base 64."));
  EXPECT_TRUE(logged("Invalid arguments to utilDecodeBase64Data."));
  std::string out;
  EXPECT_FALSE(utilDecodeBase64Data(nullptr, 4, out));
}

TEST_F(Base64UtilsTest, EncodingAppendsAndRefusesLengthZero) {
  struct Row {
    const char* text;
    const char* encoded;
  } rows[] = {
      {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"\xff\xfe", "//4="},
  };
  for (const Row& row : rows) {
    // The prefix must survive in front of the encoded text. For the two bytes ff fe the sixteen
    // bits split into 63, 63 and 56 (the last filled up with two zero bits), giving "//4" and one
    // "=".
    std::string out = "prefix:";
    EXPECT_TRUE(utilEncodeDataInBase64(row.text, std::char_traits<char>::length(row.text), out))
        << row.text;
    EXPECT_EQ(out, std::string("prefix:") + row.encoded) << row.text;
  }
  std::string out = "kept";
  EXPECT_FALSE(utilEncodeDataInBase64("abc", 0, out));
  EXPECT_FALSE(utilEncodeDataInBase64(nullptr, 3, out));
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(logged("Invalid arguments to utilEncodeDataInBase64."));
}

}  // namespace
