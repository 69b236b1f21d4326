#include "platform/property_list.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <string>
#include <vector>

#include "tests/support/binary_plist.h"
#include "tests/support/planted_plists.h"

namespace {

int gDictionaryInserts = 0;

}  // namespace

// libplist's dictionary insert, counted on its way: it searches the
// dictionary at every call, so a reader that calls it once an entry is
// quadratic in the entries of a dictionary.
extern "C" void plist_dict_set_item(plist_t node, const char* key, plist_t item) {
  using Insert = void (*)(plist_t, const char*, plist_t);
  static const Insert real = reinterpret_cast<Insert>(dlsym(RTLD_NEXT, "plist_dict_set_item"));
  ++gDictionaryInserts;
  real(node, key, item);
}

namespace {

using testing_support::arrayOf;
using testing_support::ascii;
using testing_support::binaryList;
using testing_support::binaryPlistFromXml;
using testing_support::container;
using testing_support::dictOf;
using testing_support::plistAsXml;
using testing_support::repeated;

constexpr char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
constexpr char kTail[] = "</plist>\n";

std::string xmlList(const std::string& body) { return kHead + body + kTail; }

// The tree libplist itself makes of the list; empty when it reads none.
std::string libplistTree(const std::string& bytes) {
  plist_t root = nullptr;
  if (plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size())))
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  else
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  const std::string tree = root ? plistAsXml(root) : std::string();
  plist_free(root);
  return tree;
}

// Our tree of the list, counting the dictionary inserts that built it;
// empty when it is refused.
std::string ourTree(const std::string& bytes, int& inserts) {
  platform::PropertyList list;
  gDictionaryInserts = 0;
  const bool read = list.read(bytes.data(), bytes.size());
  inserts = gDictionaryInserts;
  return read && list.root() ? plistAsXml(list.root()) : std::string();
}

std::string entry(const std::string& key, const std::string& value) { return "<key>" + key + "</key>" + value; }

// Keys that all fall in one bucket of libplist's dictionary table.
std::string bucketKey(uint64_t i) { return testing_support::counterText(testing_support::kBucketCounter, 6, i); }

// A repeated key keeps the place it first had and the last value given to
// it, in every dictionary, as libplist's XML reader builds it; the tree is
// made without libplist's dictionary insert.
TEST(PropertyListTest, RepeatedXmlKeysFoldAsLibplistFoldsThemWithoutItsInsert) {
  std::string colliding, collidingRepeats;
  for (uint64_t i = 0; i < 600; ++i) colliding += entry(bucketKey(i), "<integer>" + std::to_string(i) + "</integer>");
  for (uint64_t i = 0; i < 600; i += 7) collidingRepeats += entry(bucketKey(i), "<string>again</string>");
  std::string manyRepeats;
  for (int i = 0; i < 300; ++i) manyRepeats += entry("B", "<integer>" + std::to_string(i) + "</integer>") +
                                                 entry("C" + std::to_string(i % 3), "<true/>");
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"a repeat keeps the first place and the last value",
       "<dict>" + entry("A", "<string>1</string>") + entry("B", "<string>2</string>") +
           entry("A", "<string>3</string>") + entry("C", "<false/>") + "</dict>"},
      {"a repeat of a container by a scalar and back",
       "<dict>" + entry("A", "<array><string>x</string></array>") + entry("B", "<true/>") +
           entry("A", "<string>s</string>") + entry("A", "<dict>" + entry("K", "<real>1.5</real>") + "</dict>") +
           "</dict>"},
      {"many repeats of a few keys", "<dict>" + manyRepeats + entry("A", "<date>2026-01-02T03:04:05Z</date>") + "</dict>"},
      {"repeats in nested dictionaries",
       "<dict>" + entry("Top", "<array><dict>" + entry("X", "<integer>1</integer>") + entry("X", "<integer>2</integer>") +
                                   "</dict><dict>" + entry("X", "<data>AAE=</data>") + "</dict></array>") +
           entry("Top", "<dict>" + entry("Y", "<string>a</string>") + entry("Z", "<string/>") +
                            entry("Y", "<string>b</string>") + "</dict>") +
           "</dict>"},
      {"600 keys of one bucket, every seventh again", "<dict>" + colliding + collidingRepeats + "</dict>"},
      {"keys that differ in their last byte or their length",
       "<dict>" + entry("key", "<string>1</string>") + entry("kez", "<string>2</string>") +
           entry("ke", "<string>3</string>") + entry("key ", "<string>4</string>") + entry("", "<string>5</string>") +
           entry("", "<string>6</string>") + entry("k\xc3\xa9y", "<string>7</string>") + entry("key", "<string>8</string>") +
           "</dict>"},
  };
  for (const Case& c : cases) {
    const std::string xml = xmlList(c.body);
    const std::string want = libplistTree(xml);
    ASSERT_FALSE(want.empty()) << c.name;
    int inserts = 0;
    EXPECT_EQ(ourTree(xml, inserts), want) << c.name;
    EXPECT_EQ(inserts, 0) << c.name;
  }
}

// The lists that held one lookup for minutes, and the others that cost the
// most, are read or refused as their limits say, without libplist's
// dictionary insert; a folded dictionary holds each key once.
TEST(PropertyListTest, HeavyListsAreReadOrRefusedWithoutTheDictionaryInsert) {
  for (const testing_support::HeavyList& heavy : testing_support::heavyLists()) {
    const std::string bytes = testing_support::expandRuns(heavy.runs, 4 * 1024 * 1024);
    ASSERT_LT(bytes.size(), 4u * 1024 * 1024) << heavy.name;
    platform::PropertyList list;
    gDictionaryInserts = 0;
    EXPECT_EQ(list.read(bytes.data(), bytes.size()), heavy.readable) << heavy.name;
    EXPECT_EQ(gDictionaryInserts, 0) << heavy.name;
    EXPECT_GE(list.cost(), bytes.size()) << heavy.name;
    if (!list.root()) continue;
    uint32_t entries = 0;
    platform::forEachDictEntry(list.root(), [&](const char*, plist_t) { ++entries; });
    EXPECT_EQ(entries, heavy.entries) << heavy.name;
  }
}

// Values deep down cost libplist a look at every level above them: their
// levels added up are bounded, in both forms, through shared objects too.
TEST(PropertyListTest, ValuesDeepDownAreBoundedByTheirLevelsAddedUp) {
  constexpr size_t kDepth = platform::kMaxPropertyListDepth;
  // A top array, arrays down to level kDepth - 1, and the last one holding
  // items values of level kDepth.
  auto levelsOf = [&](uint64_t items) { return (kDepth - 1) * kDepth / 2 + items * kDepth; };
  const uint64_t fit = (platform::kMaxPropertyListLevels - levelsOf(0)) / kDepth;
  ASSERT_LE(levelsOf(fit), platform::kMaxPropertyListLevels);
  ASSERT_GT(levelsOf(fit + 1), platform::kMaxPropertyListLevels);
  auto xml = [&](uint64_t items) {
    return xmlList(repeated("<array>", kDepth - 1) + repeated("<true/>", items) + repeated("</array>", kDepth - 1));
  };
  auto binary = [&](uint64_t items) {
    std::vector<std::string> objects;
    for (uint64_t i = 1; i < kDepth - 1; ++i) objects.push_back(arrayOf({i}));
    objects.push_back(container(0xA, std::vector<uint64_t>(items, kDepth - 1), items));
    objects.push_back("\x09");
    return binaryList(objects);
  };
  // The same through references: a top array holding one chain twice.
  auto shared = [&](uint64_t items) {
    std::vector<std::string> objects = {arrayOf({1, 1})};
    for (uint64_t i = 2; i < kDepth - 1; ++i) objects.push_back(arrayOf({i}));
    objects.push_back(container(0xA, std::vector<uint64_t>(items, kDepth - 1), items));
    objects.push_back("\x09");
    return binaryList(objects);
  };
  auto sharedLevelsOf = [&](uint64_t items) { return 1 + 2 * (levelsOf(items) - 1); };
  const uint64_t sharedFit = (platform::kMaxPropertyListLevels - sharedLevelsOf(0)) / (2 * kDepth);
  ASSERT_LE(sharedLevelsOf(sharedFit), platform::kMaxPropertyListLevels);
  ASSERT_GT(sharedLevelsOf(sharedFit + 1), platform::kMaxPropertyListLevels);
  struct Case {
    const char* name;
    std::string bytes;
    bool read;
  } cases[] = {
      {"xml up to the levels", xml(fit), true},
      {"xml one value past the levels", xml(fit + 1), false},
      {"binary up to the levels", binary(fit), true},
      {"binary one value past the levels", binary(fit + 1), false},
      {"binary shared up to the levels", shared(sharedFit), true},
      {"binary shared one value past the levels", shared(sharedFit + 1), false},
  };
  for (const Case& c : cases) {
    platform::PropertyList list;
    EXPECT_EQ(list.read(c.bytes.data(), c.bytes.size()), c.read) << c.name;
  }
}

// Lists that libplist reads, and writes itself, are read into the tree it
// makes of them: binary numbers of any width from 1 to 8 bytes, '=' outside
// tags, blank lines and comments before the declaration, raw control
// characters, base64 without its padding.
TEST(PropertyListTest, OrdinaryListsRefusedOnceAreReadAsLibplistReadsThem) {
  const std::string rule(300, '=');
  std::vector<std::pair<std::string, std::string>> lists = {
      {"libplist's own 3-byte offsets",
       binaryPlistFromXml(xmlList("<dict>" + entry("Long", "<string>" + std::string(70000, 'x') + "</string>") +
                                  entry("CFBundleIdentifier", "<string>com.tavrin.long</string>") + "</dict>"))},
      {"a comment banner of '='", xmlList("<!-- " + rule + " --><dict>" + entry("K", "<string>v</string>") + "</dict>")},
      {"a copyright ruled with '='", xmlList("<dict>" + entry("NSHumanReadableCopyright", "<string>" + rule +
                                                                 "\n(c) Tavrin\n" + rule + "</string>") +
                                             "</dict>")},
      {"'=' in CDATA, an instruction and a quoted value",
       xmlList("<?note " + rule + "?><dict>" + entry("K", "<string><![CDATA[" + rule + "]]></string>") +
               entry("L", "<string a=\"" + rule + "\">x</string>") + "</dict>")},
      {"a blank line before the declaration",
       "\n\n" + xmlList("<dict>" + entry("K", "<string>v</string>") + "</dict>")},
      {"comments and blanks before the declaration",
       " <!-- made by hand <dict> -->\r\n<!-- again -->\t" + xmlList("<dict>" + entry("K", "<string>v</string>") + "</dict>")},
      {"base64 decoded four symbols at a time",
       xmlList("<dict>" + entry("A", "<data>AAE</data>") + entry("B", "<data>AA==AAAA</data>") +
               entry("C", "<data>Q=JD</data>") + entry("D", "<data>=QUJD</data>") +
               entry("E", "<data>QU JD\n\tRA==</data>") + "</dict>")},
      {"raw control characters in a string and a key",
       xmlList("<dict>" + entry("Bindings", "<dict>" + entry("\x1b[A", "<string>up\x03\x19</string>") +
                                            entry("^\x01", "<string>\x1f\x0b\x0c\x7f</string>") + "</dict>") +
               "</dict>")},
      {"raw control characters in CDATA and a comment, beside U+10FF00 to U+10FF1F",
       xmlList("<!-- \x1b --><dict>" + entry("K", "<string><![CDATA[\x1b]]>\xf4\x8f\xbc\x80\x02\xf4\x8f\xbc\x9b</string>") +
               entry("\xf4\x8f\xbc\x81", "<string>\xf4\x8f\xbc\x80\xf4\x8f\xbc\x80</string>") + "</dict>")},
  };
  for (size_t refWidth = 1; refWidth <= 8; ++refWidth)
    for (size_t offsetWidth : {size_t{1}, size_t{3}, size_t{5}, size_t{8}})
      lists.push_back({"binary numbers " + std::to_string(refWidth) + " and offsets " + std::to_string(offsetWidth) +
                           " bytes wide",
                       binaryList({dictOf({1, 2}, {3, 4}, refWidth), ascii("A"), ascii("B"), ascii("x"),
                                   arrayOf({3, 3}, refWidth)},
                                  0, refWidth, offsetWidth)});
  for (const auto& [name, bytes] : lists) {
    const std::string want = libplistTree(bytes);
    ASSERT_FALSE(want.empty()) << name;
    int inserts = 0;
    const std::string got = ourTree(bytes, inserts);
    EXPECT_TRUE(got == want) << name << (want.size() < 2000 ? "\n" + got + "\nwanted\n" + want : "");
  }

  // What stays refused, though libplist reads some of it: a tag of 257
  // attributes, a reference to a control character, NUL, bytes that are
  // no UTF-8, text between values, a byte order mark, a comment before the
  // declaration that never ends.
  std::string attributes = "<string";
  for (int i = 0; i < 257; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  attributes += ">x</string>";
  const std::string refused[] = {
      xmlList("<dict>" + entry("K", attributes) + "</dict>"),
      xmlList("<dict>" + entry("K", "<string>a&#27;b</string>") + "</dict>"),
      xmlList(std::string("<dict><key>K</key><string>a\0b</string></dict>", 43)),
      xmlList("<dict>" + entry("K", "<string>a\xff</string>") + "</dict>"),
      xmlList("<dict>\x1b" + entry("K", "<string>a</string>") + "</dict>"),
      "\xef\xbb\xbf\n" + xmlList("<dict/>"),
      "<!-- unclosed " + xmlList("<dict/>"),
  };
  for (const std::string& bytes : refused) {
    int inserts = 0;
    EXPECT_EQ(ourTree(bytes, inserts), "") << bytes;
  }
}

// Nothing that a DTD declares is read, even if the list never uses it.
TEST(PropertyListTest, DeclaredEntitiesRefuseTheListUnused) {
  const std::string body = "<plist version=\"1.0\"><dict><key>K</key><string>v</string></dict></plist>\n";
  const std::string doctypes[] = {
      "<!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n",
      "<!DOCTYPE plist [<!ENTITY % p SYSTEM \"http://example.invalid/p.dtd\">]>\n",
      "<!DOCTYPE plist [<!ENTITY e \"inside\">]>\n",
  };
  for (const std::string& doctype : doctypes) {
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype + body;
    platform::PropertyList list;
    EXPECT_FALSE(list.read(xml.data(), xml.size())) << doctype;
  }
}

// A binary object counts at every reference to it, as libplist builds it
// anew at each: 20 arrays, each holding the next one twice, end in one
// boolean and make 2^21 values; an array holding 600 times one array of
// 600 booleans makes 360,603, few levels deep.
TEST(PropertyListTest, BinaryValuesCountThroughEveryReference) {
  std::vector<std::string> chain = {dictOf({1}, {2}), ascii("K")};
  for (uint64_t i = 2; i < 22; ++i) chain.push_back(arrayOf({i + 1, i + 1}));
  chain.push_back("\x09");
  const std::vector<std::string> wide = {dictOf({1}, {2}), ascii("K"), arrayOf(std::vector<uint64_t>(600, 3)),
                                         arrayOf(std::vector<uint64_t>(600, 4)), "\x09"};
  for (const std::string& bytes : {binaryList(chain), binaryList(wide)}) {
    ASSERT_LT(bytes.size(), 6000u);
    platform::PropertyList list;
    EXPECT_FALSE(list.read(bytes.data(), bytes.size())) << bytes.size() << " bytes";
  }
}

}  // namespace
