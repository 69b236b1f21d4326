// Base64 text to bytes and back for the applet (standard alphabet, "="
// padding, no line breaks). Both read the text up to its NUL and only test
// the length for 0; a byte string with a NUL in it cannot be encoded whole.
#ifndef ZEV_APPLET_BASE64_UTILS_H_
#define ZEV_APPLET_BASE64_UTILS_H_

#include <cstddef>
#include <string>

// out := the decoded bytes. False (info line) for a null text, a length of
// 0 or a text that does not decode; out is then unchanged.
bool utilDecodeBase64Data(const char* text, size_t length, std::string& out);

// Appends the base64 text of the bytes to out. False (info line) for a null
// text or a length of 0.
bool utilEncodeDataInBase64(const char* text, size_t length, std::string& out);

#endif  // ZEV_APPLET_BASE64_UTILS_H_
