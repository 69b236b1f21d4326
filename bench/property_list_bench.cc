// One read of a bundle's Info.plist (platform::PropertyList) beside its
// floor, for the lists that cost the most within the limits and for an
// ordinary bundle's list, in both forms. The floor of an XML list is
// libxml2 parsing the same bytes through SAX callbacks that do nothing, with
// no tree; that of a binary list is libplist building its tree from the same
// bytes. Each line also gives the read's cost() and the time of one unit of
// it, which is what a budget of cost for a whole lookup is sized by. The
// reader is no export of the library: this program links its archive.
#include <libxml/parser.h>
#include <plist/plist.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "platform/property_list.h"
#include "tests/support/binary_plist.h"
#include "tests/support/planted_plists.h"

namespace {

constexpr size_t kListCap = 4 * 1024 * 1024;

// An ordinary application's list, about 1.3 KB.
const char kBundleXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Tavrin//DTD PLIST 1.0//EN\" \"http://example.invalid/plist.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>BuildMachineOSBuild</key>\n\t<string>22A380</string>\n"
    "\t<key>CFBundleDevelopmentRegion</key>\n\t<string>en</string>\n"
    "\t<key>CFBundleDisplayName</key>\n\t<string>Tavrin Editor</string>\n"
    "\t<key>CFBundleDocumentTypes</key>\n\t<array>\n\t\t<dict>\n"
    "\t\t\t<key>CFBundleTypeExtensions</key>\n\t\t\t<array>\n\t\t\t\t<string>zdoc</string>\n"
    "\t\t\t\t<string>ztxt</string>\n\t\t\t</array>\n"
    "\t\t\t<key>CFBundleTypeName</key>\n\t\t\t<string>Tavrin Document</string>\n"
    "\t\t\t<key>CFBundleTypeRole</key>\n\t\t\t<string>Editor</string>\n"
    "\t\t\t<key>LSHandlerRank</key>\n\t\t\t<string>Owner</string>\n\t\t</dict>\n\t</array>\n"
    "\t<key>CFBundleExecutable</key>\n\t<string>Tavrin Editor</string>\n"
    "\t<key>CFBundleIconFile</key>\n\t<string>AppIcon</string>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>com.tavrin.editor</string>\n"
    "\t<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>\n"
    "\t<key>CFBundleName</key>\n\t<string>Tavrin Editor</string>\n"
    "\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n"
    "\t<key>CFBundleShortVersionString</key>\n\t<string>10.1</string>\n"
    "\t<key>CFBundleSignature</key>\n\t<string>TAVR</string>\n"
    "\t<key>CFBundleSupportedPlatforms</key>\n\t<array>\n\t\t<string>MacOSX</string>\n\t</array>\n"
    "\t<key>CFBundleVersion</key>\n\t<string>10.1.3.42</string>\n"
    "\t<key>LSApplicationCategoryType</key>\n\t<string>public.app-category.productivity</string>\n"
    "\t<key>LSMinimumSystemVersion</key>\n\t<string>10.13</string>\n"
    "\t<key>NSHighResolutionCapable</key>\n\t<true/>\n"
    "\t<key>NSHumanReadableCopyright</key>\n\t<string>Copyright \xc2\xa9 2026 Tavrin. All rights reserved.</string>\n"
    "\t<key>NSMainNibFile</key>\n\t<string>MainMenu</string>\n"
    "\t<key>NSPrincipalClass</key>\n\t<string>NSApplication</string>\n"
    "\t<key>NSSupportsAutomaticTermination</key>\n\t<true/>\n"
    "</dict>\n</plist>\n";

void parseWithoutTree(const std::string& bytes) {
  xmlSAXHandler sax;
  memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                          const xmlChar**) {};
  sax.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
  sax.characters = [](void*, const xmlChar*, int) {};
  sax.serror = [](void*, xmlErrorPtr) {};
  xmlSAXUserParseMemory(&sax, nullptr, bytes.data(), static_cast<int>(bytes.size()));
}

void buildWithLibplist(const std::string& bytes) {
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  plist_free(root);
}

void time(const std::string& name, const std::string& bytes, int iterations) {
  platform::PropertyList probe;
  const bool read = probe.read(bytes.data(), bytes.size());
  const uint64_t cost = probe.cost();
  bench::Options options;
  options.iterations = iterations;
  options.rounds = 3;
  options.unit = "read";
  const bool binary = bytes.compare(0, 8, "bplist00") == 0;
  const bench::Result result = bench::compare(
      name, options,
      [&] {
        platform::PropertyList list;
        list.read(bytes.data(), bytes.size());
      },
      [&] { binary ? buildWithLibplist(bytes) : parseWithoutTree(bytes); });
  std::printf("    %zu bytes, %s, cost %llu, %.3f ns per unit of cost; floor: %s\n", bytes.size(),
              read ? "read" : "refused", static_cast<unsigned long long>(cost), result.pathNs / cost,
              binary ? "libplist's binary reader" : "libxml2 without a tree");
}

}  // namespace

int main() {
  xmlInitParser();
  const std::string bundle = kBundleXml;
  time("ordinary bundle list, xml", bundle, 2000);
  time("ordinary bundle list, binary", testing_support::binaryPlistFromXml(bundle), 2000);
  for (const testing_support::HeavyList& heavy : testing_support::heavyLists())
    time(heavy.name, testing_support::expandRuns(heavy.runs, kListCap), 3);
  return bench::finish();
}
