// Info.plist files as a lookup meets them in numbers: an ordinary list of
// about 1.3 KB, and lists within every limit of the reader that cost it the
// most work each (cost() near its largest).
#ifndef ZEV_TESTS_SUPPORT_BUNDLE_LISTS_H_
#define ZEV_TESTS_SUPPORT_BUNDLE_LISTS_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/binary_plist.h"

namespace testing_support {

constexpr char kBundleListHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Tavrin//DTD PLIST 1.0//EN\" \"http://example.invalid/plist.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr char kBundleListTail[] = "</plist>\n";

// A list as an application ships it, about 1.3 KB.
inline std::string ordinaryList(const std::string& identifier, const std::string& extension = "zdoc") {
  return std::string(kBundleListHead) +
         "<dict>\n"
         "\t<key>CFBundleDevelopmentRegion</key>\n\t<string>en</string>\n"
         "\t<key>CFBundleDocumentTypes</key>\n\t<array>\n\t\t<dict>\n"
         "\t\t\t<key>CFBundleTypeExtensions</key>\n\t\t\t<array>\n\t\t\t\t<string>" + extension +
         "</string>\n\t\t\t</array>\n"
         "\t\t\t<key>CFBundleTypeIconFile</key>\n\t\t\t<string>Document.icns</string>\n"
         "\t\t\t<key>CFBundleTypeName</key>\n\t\t\t<string>Tavrin Document</string>\n"
         "\t\t\t<key>CFBundleTypeRole</key>\n\t\t\t<string>Editor</string>\n"
         "\t\t</dict>\n\t</array>\n"
         "\t<key>CFBundleExecutable</key>\n\t<string>Editor</string>\n"
         "\t<key>CFBundleIconFile</key>\n\t<string>AppIcon</string>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n"
         "\t<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>\n"
         "\t<key>CFBundleName</key>\n\t<string>Editor</string>\n"
         "\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n"
         "\t<key>CFBundleShortVersionString</key>\n\t<string>10.1</string>\n"
         "\t<key>CFBundleSignature</key>\n\t<string>TVRN</string>\n"
         "\t<key>CFBundleVersion</key>\n\t<string>10.1.3</string>\n"
         "\t<key>LSMinimumSystemVersion</key>\n\t<string>10.13</string>\n"
         "\t<key>NSHighResolutionCapable</key>\n\t<true/>\n"
         "\t<key>NSHumanReadableCopyright</key>\n\t<string>Copyright 2026 Tavrin. All rights reserved.</string>\n"
         "\t<key>NSMainNibFile</key>\n\t<string>MainMenu</string>\n"
         "\t<key>NSPrincipalClass</key>\n\t<string>NSApplication</string>\n"
         "</dict>\n" + kBundleListTail;
}

// Binary: one 8 KiB string referenced up to the byte limit and a boolean up
// to the value limit, from one array (one-byte object numbers).
inline std::string sharedStringList() {
  constexpr uint64_t kStringRefs = 1023, kBooleanRefs = 261000;
  std::vector<uint64_t> refs(kStringRefs, 3);
  refs.insert(refs.end(), kBooleanRefs, 4);
  return binaryList({dictOf({1}, {2}, 1), ascii("Shared"), container(0xA, refs, refs.size(), 1),
                     ascii(std::string(8192, 's')), std::string("\x09", 1)},
                    0, 1);
}

// XML: arrays 256 levels deep (the top dictionary is level 1), repeated up
// to the value limit.
inline std::string deepArraysList() {
  constexpr size_t kLevels = 254, kRepeats = 1032;
  std::string nest;
  for (size_t i = 0; i < kLevels; ++i) nest += "<array>";
  for (size_t i = 0; i < kLevels; ++i) nest += "</array>";
  std::string out = std::string(kBundleListHead) + "<dict><key>Deep</key><array>";
  for (size_t i = 0; i < kRepeats; ++i) out += nest;
  return out + "</array></dict>\n" + kBundleListTail;
}

// The keys of keyedList: distinct, or all with the same low 12 bits of
// their djb2 hash (one bucket of libplist's dictionary index).
inline std::vector<std::string> listKeys(size_t count, bool oneBucket) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) {
    std::string key = "key" + std::to_string(i);
    if (oneBucket) {
      static const std::string kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
      uint32_t hash = 5381;
      for (char c : key) hash = hash * 33 + static_cast<unsigned char>(c);
      // Two characters, then the third that lands the hash in bucket 0.
      bool placed = false;
      for (size_t a = 0; a < kAlphabet.size() && !placed; ++a)
        for (size_t b = 0; b < kAlphabet.size() && !placed; ++b) {
          const uint32_t partial = ((hash * 33 + kAlphabet[a]) * 33 + kAlphabet[b]) * 33;
          const uint32_t c = (0x1000 - (partial & 0xfff)) & 0xfff;
          if (c != 0 && c < 0x80 && kAlphabet.find(static_cast<char>(c)) != std::string::npos) {
            key += std::string{kAlphabet[a], kAlphabet[b], static_cast<char>(c)};
            placed = true;
          }
        }
    }
    keys.push_back(key);
  }
  return keys;
}

// XML: a dictionary of 131,071 keys, each with a boolean (up to the value
// limit with the dictionary itself).
inline std::string keyedList(bool oneBucket) {
  std::string out = std::string(kBundleListHead) + "<dict>";
  for (const std::string& key : listKeys(131071, oneBucket)) out += "<key>" + key + "</key><true/>";
  return out + "</dict>\n" + kBundleListTail;
}

// count bundles folder/<prefix>NNNNNN.app (in that order by name) whose
// Info.plist is each a hard link of the one file at list.
inline bool linkBundles(const std::string& folder, const std::string& prefix, size_t count, const std::string& list) {
  for (size_t i = 0; i < count; ++i) {
    char number[16];
    snprintf(number, sizeof number, "%06zu", i);
    const std::string bundle = folder + "/" + prefix + number + ".app", contents = bundle + "/Contents";
    if (mkdir(bundle.c_str(), 0755) != 0 || mkdir(contents.c_str(), 0755) != 0 ||
        link(list.c_str(), (contents + "/Info.plist").c_str()) != 0)
      return false;
  }
  return true;
}

}  // namespace testing_support

#endif  // ZEV_TESTS_SUPPORT_BUNDLE_LISTS_H_
