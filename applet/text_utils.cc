/*
 * Small conversions to std::string that share one calling form, with the text in an out-parameter
 * and success as the result.
 */
#include "applet/text_utils.h"

#include <cstdio>

namespace {
// A 64-bit long needs at most 20 characters with its sign, plus the terminator.
constexpr size_t kNumberBufferSize = 32;
}

bool utilCharToString(const char* text, std::string& out) {
  // Building a std::string from a null pointer is undefined.
  if (!text) return false;
  out = text;
  return true;
}

bool utilConstCharToString(const char* text, std::string& out) { return utilCharToString(text, out); }

bool utilStringToString(const std::string& text, std::string& out) {
  out = text;
  return true;
}

bool utilIntToString(int value, std::string& out) {
  char buffer[kNumberBufferSize];
  snprintf(buffer, sizeof buffer, "%d", value);
  out = buffer;
  return true;
}

bool utilLongToString(long value, std::string& out) {
  char buffer[kNumberBufferSize];
  snprintf(buffer, sizeof buffer, "%ld", value);
  out = buffer;
  return true;
}
