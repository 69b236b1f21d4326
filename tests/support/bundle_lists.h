// Info.plist files as a lookup meets them in numbers: an ordinary list of
// about 1.3 KB, and one that costs the reader near the most work a list can
// (the others are heavyLists() of planted_plists.h).
#ifndef ZEV_TESTS_SUPPORT_BUNDLE_LISTS_H_
#define ZEV_TESTS_SUPPORT_BUNDLE_LISTS_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/binary_plist.h"
#include "tests/support/planted_plists.h"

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

// Binary: one 8 KiB string referenced up to the byte limit and true up to
// the value limit, as the heavy lists have it.
inline std::string sharedStringList() { return expandRuns(sharedLongStringRuns(), 4 * 1024 * 1024); }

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
