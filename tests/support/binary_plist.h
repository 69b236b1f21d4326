// libplist's own binary form of an XML property list, for tests that need a
// bundle whose Info.plist is binary.
#ifndef ZEV_TESTS_SUPPORT_BINARY_PLIST_H_
#define ZEV_TESTS_SUPPORT_BINARY_PLIST_H_

#include <plist/plist.h>

#include <cstdlib>
#include <string>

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

}  // namespace testing_support

#endif  // ZEV_TESTS_SUPPORT_BINARY_PLIST_H_
