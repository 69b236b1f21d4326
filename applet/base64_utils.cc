/*
 * Checks arguments and logs refusals around the VRK base64 templates, which do the conversion.
 */
#include "applet/base64_utils.h"

#include <cstring>
#include <iterator>

#include "applet/logger.h"
#include "databases/databases.h"

namespace {
constexpr char kComponent[] = "Native-Utils";
constexpr char kDecodeArgumentsLine[] = "Invalid arguments to utilDecodeBase64Data.";
constexpr char kEncodeArgumentsLine[] = "Invalid arguments to utilEncodeDataInBase64.";
constexpr char kDecodeFailedLine[] = "Failed to decode from base 64.";
}  // namespace

bool utilDecodeBase64Data(const char* text, size_t length, std::string& out) {
  if (!text || length == 0) {
    Logger::getInstance()->info(kComponent, "%s", kDecodeArgumentsLine);
    return false;
  }
  // Decoding fills a local string because bytes may already have been appended when the text turns
  // out to be bad. Only the swap after the check of ok touches out.
  std::string bytes;
  bool ok = false;
  VRK::Base64Decode(text, text + strlen(text), std::back_inserter(bytes), ok);
  if (!ok) {
    Logger::getInstance()->info(kComponent, "%s", kDecodeFailedLine);
    return false;
  }
  out.swap(bytes);
  return true;
}

bool utilEncodeDataInBase64(const char* text, size_t length, std::string& out) {
  if (!text || length == 0) {
    Logger::getInstance()->info(kComponent, "%s", kEncodeArgumentsLine);
    return false;
  }
  // The inserter adds behind what out already holds: with "x" in it, the bytes "abc" give "xYWJj".
  VRK::Base64Encode(text, text + strlen(text), std::back_inserter(out));
  return true;
}
