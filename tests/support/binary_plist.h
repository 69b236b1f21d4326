// Property lists for tests: libplist's own binary form of an XML list, and
// binary lists made by hand for what libplist never writes itself (repeated
// keys, shared objects, cycles).
#ifndef ZEV_TESTS_SUPPORT_BINARY_PLIST_H_
#define ZEV_TESTS_SUPPORT_BINARY_PLIST_H_

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_support {

// Empty when xml is no property list.
inline std::string binaryPlistFromXml(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  if (!root) return std::string();
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  plist_free(root);
  std::string out(bytes ? bytes : "", bytes ? length : 0);
  free(bytes);
  return out;
}

// The tree as libplist writes it in XML.
inline std::string plistAsXml(plist_t root) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  std::string out(xml ? xml : "", xml ? length : 0);
  free(xml);
  return out;
}

inline std::string bigEndian(uint64_t value, size_t width) {
  std::string out(width, '\0');
  for (size_t i = width; i-- > 0; value >>= 8) out[i] = static_cast<char>(value & 0xff);
  return out;
}

// A binary list of the objects, offsets offsetWidth bytes wide, object
// numbers refWidth bytes wide (as the containers were written with).
inline std::string binaryList(const std::vector<std::string>& objects, uint64_t top = 0, size_t refWidth = 4,
                              size_t offsetWidth = 4) {
  std::string out = "bplist00", table;
  for (const std::string& object : objects) {
    table += bigEndian(out.size(), offsetWidth);
    out += object;
  }
  const uint64_t tableOffset = out.size();
  out += table;
  out += std::string(6, '\0') + static_cast<char>(offsetWidth) + static_cast<char>(refWidth) +
         bigEndian(objects.size(), 8) + bigEndian(top, 8) + bigEndian(tableOffset, 8);
  return out;
}

inline std::string container(unsigned marker, const std::vector<uint64_t>& refs, uint64_t count,
                             size_t refWidth = 4) {
  std::string out(1, static_cast<char>(marker << 4 | (count < 15 ? count : 15)));
  if (count >= 15) out += '\x12' + bigEndian(count, 4);
  for (uint64_t ref : refs) out += bigEndian(ref, refWidth);
  return out;
}
inline std::string arrayOf(const std::vector<uint64_t>& refs, size_t refWidth = 4) {
  return container(0xA, refs, refs.size(), refWidth);
}
inline std::string dictOf(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values,
                          size_t refWidth = 4) {
  std::vector<uint64_t> refs = keys;
  refs.insert(refs.end(), values.begin(), values.end());
  return container(0xD, refs, keys.size(), refWidth);
}
inline std::string ascii(const std::string& text) {  // up to 65535 characters
  if (text.size() < 15) return static_cast<char>(0x50 | text.size()) + text;
  if (text.size() < 256) return std::string("\x5f\x10") + static_cast<char>(text.size()) + text;
  return std::string("\x5f\x11") + bigEndian(text.size(), 2) + text;
}
// UTF-16 big-endian text of fewer than 15 units.
inline std::string utf16(const std::u16string& text) {
  std::string out(1, static_cast<char>(0x60 | text.size()));
  for (char16_t unit : text) out += bigEndian(unit, 2);
  return out;
}
inline std::string smallInteger(unsigned char value) { return std::string("\x10") + static_cast<char>(value); }

}  // namespace testing_support

#endif  // ZEV_TESTS_SUPPORT_BINARY_PLIST_H_
