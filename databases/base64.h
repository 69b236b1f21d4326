// Base64 text of raw bytes (standard alphabet, "=" padding, no line breaks).
//
// VRK::Base64Encode(first, last, out) appends the text of the bytes
// [first, last) through out and returns out advanced; it cannot fail.
// VRK::Base64Decode(first, last, out, ok) appends the bytes of the text
// [first, last) through out, sets ok, and returns out advanced. Decoding is
// lenient: characters outside '0'..'z' (other than '+' and '/') are skipped,
// characters inside it that are neither of the alphabet nor "=" count as 0.
// A malformed group (misplaced "=", or a short group at the end) stops the
// decoding with ok false; what was decoded before it stays appended.
// Both only append: the caller clears or keeps the destination.
#ifndef ZEV_DATABASES_BASE64_H_
#define ZEV_DATABASES_BASE64_H_

#include <array>
#include <cstdint>
#include <iterator>

namespace VRK {

namespace base64_detail {

inline const char* base64Alphabet() {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  return kAlphabet;
}

// Values of the alphabet's characters by byte; every other entry is 0.
inline const std::array<uint32_t, 256>& base64Code() {
  static const std::array<uint32_t, 256> kCode = [] {
    std::array<uint32_t, 256> code{};
    const char* alphabet = base64Alphabet();
    for (uint32_t i = 0; i < 64; ++i) code[static_cast<unsigned char>(alphabet[i])] = i;
    return code;
  }();
  return kCode;
}

// The decoder looks only at '+', '/' and '0'..'z'; '=' (61) lies inside.
inline bool isTaken(unsigned char c) { return c == '+' || c == '/' || (c >= '0' && c <= 'z'); }

}  // namespace base64_detail

template <typename InputIt, typename OutputIt>
OutputIt Base64Encode(InputIt first, InputIt last, OutputIt out) {
  const char* alphabet = base64_detail::base64Alphabet();
  unsigned pending = 0;  // 0, 2 or 4 bits waiting
  unsigned rest = 0;     // their value, already shifted into place
  for (; first != last; ++first) {
    const unsigned b = static_cast<unsigned char>(*first);
    *out = alphabet[rest | (b >> (pending + 2))];
    ++out;
    rest = (b & ((1u << (pending + 2)) - 1)) << (4 - pending);
    pending += 2;
    if (pending == 6) {
      *out = alphabet[rest];
      ++out;
      pending = 0;
      rest = 0;
    }
  }
  if (pending != 0) {
    *out = alphabet[rest];
    ++out;
    for (unsigned pads = pending == 2 ? 2 : 1; pads > 0; --pads) {
      *out = '=';
      ++out;
    }
  }
  return out;
}

template <typename InputIt, typename OutputIt>
OutputIt Base64Decode(InputIt first, InputIt last, OutputIt out, bool& ok) {
  const std::array<uint32_t, 256>& code = base64_detail::base64Code();
  ok = true;
  while (first != last) {
    unsigned char group[4];
    int taken = 0;
    for (; first != last && taken < 4; ++first) {
      const unsigned char c = static_cast<unsigned char>(*first);
      if (base64_detail::isTaken(c)) group[taken++] = c;
    }
    if (taken == 0) break;
    if (taken < 4) {
      ok = false;
      break;
    }
    if (group[0] == '=' || group[1] == '=' || (group[2] == '=' && group[3] != '=')) {
      ok = false;
      break;
    }
    const int bytes = group[2] == '=' ? 1 : group[3] == '=' ? 2 : 3;
    const uint32_t bits = ((code[group[0]] & 63) << 18) | ((code[group[1]] & 63) << 12) |
                          ((code[group[2]] & 63) << 6) | (code[group[3]] & 63);
    for (int i = 0; i < bytes; ++i) {
      *out = static_cast<unsigned char>((bits >> (16 - 8 * i)) & 0xFF);
      ++out;
    }
  }
  return out;
}

}  // namespace VRK

#endif  // ZEV_DATABASES_BASE64_H_
