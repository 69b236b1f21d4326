/*
 * Writes property lists into bundles of a sandbox and checks what the platform code makes of them.
 * The fixture's helpers store a list as a bundle's Info.plist and read it back through
 * readBundleProperties, while readList hands the bytes straight to PropertyList, with no file
 * between. Small builders make lists that sit exactly at a limit or just past it, so that a limit
 * that shifts by one fails a test. XML and binary forms are held to the same results, and the last
 * test compares both with the tree that libplist builds itself.
 */
#include "platform/app_catalog.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/property_list.h"
#include "tests/support/binary_plist.h"
#include "tests/support/planted_plists.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::arrayOf;
using testing_support::ascii;
using testing_support::binaryList;
using testing_support::binaryPlistFromXml;
using testing_support::container;
using testing_support::dictOf;
using testing_support::makeFolders;
using testing_support::plistAsXml;
using testing_support::repeated;
using testing_support::Sandbox;
using testing_support::smallInteger;
using testing_support::utf16;
using testing_support::writeFile;

// The DOCTYPE names an external DTD but declares nothing itself. Lists with this head must be
// readable; it is declarations inside the DOCTYPE that XmlListsAreReadAsXmlWithinTheLimits expects
// to be refused.
constexpr char kXmlHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Tavrin//DTD PLIST 1.0//EN\" \"http://example.invalid/plist.dtd\">\n"
    "<plist version=\"1.0\">";
constexpr char kXmlTail[] = "</plist>\n";

// A bundle's list with what the catalog reads and what it passes over.
const std::string kEditorXml = std::string(kXmlHead) +
    "<dict>\n"
    "<key>CFBundleIdentifier</key><string>com.tavrin.editor</string>\n"
    "<key>CFBundleVersion</key><string>10.1.3</string>\n"
    "<key>Spaced</key><string>  a &amp; b &#233; <![CDATA[<c>]]></string>\n"
    "<key>Empty</key><string/>\n"
    "<key>Count</key><integer>4</integer><key>Flag</key><true/>\n"
    "<key>Repeated</key><string>first</string><key>Repeated</key><string>last</string>\n"
    "<key>Hidden</key><string>string</string><key>Hidden</key><integer>2</integer>\n"
    "<key>CFBundleDocumentTypes</key><array><dict><key>CFBundleTypeExtensions</key>"
    "<array><string>old</string></array></dict></array>\n"
    "<key>CFBundleDocumentTypes</key><array>\n"
    "  <dict><key>CFBundleTypeExtensions</key><array><string>zdoc</string><integer>1</integer>"
    "<string>ZTXT</string></array></dict>\n"
    "  <string>not a type</string>\n"
    "  <dict><key>CFBundleTypeName</key><string>Picture</string>"
    "<key>CFBundleTypeExtensions</key><array><string>zpic</string></array></dict>\n"
    "</array>\n"
    "</dict>" + kXmlTail;

// A top dictionary whose key "Deep" holds arrays nested to the given level
// (the dictionary is level 1), each form as small as it can be.
std::string deepXml(size_t levels, const std::string& before = "") {
  // before lands inside the plist element, ahead of the dictionary, so it can carry a comment
  // without adding a level. levels must be at least 2, or the key has no value. With levels 3 the
  // key holds <array><array></array></array>: the dictionary and two arrays.
  std::string out = std::string(kXmlHead) + before + "<dict><key>Deep</key>";
  for (size_t i = 1; i < levels; ++i) out += "<array>";
  for (size_t i = 1; i < levels; ++i) out += "</array>";
  return out + "</dict>" + kXmlTail;
}
std::string deepBinary(size_t levels) {
  // Object 0 is the dictionary, object 1 its key and object 2 the key's value, so array i sits at
  // index i and refers to i + 1.
  std::vector<std::string> objects = {dictOf({1}, {2}), ascii("Deep")};
  for (size_t i = 2; i < levels; ++i) objects.push_back(arrayOf({i + 1}));
  // The innermost array is empty and has index levels, which ends the chain. For levels 3, object
  // 2 holds object 3 and object 3 holds nothing: depth 3. As in deepXml, levels must be at least
  // 2.
  objects.push_back(arrayOf({}));
  return binaryList(objects);
}

// gtest builds the fixture anew for each test, so a test starts with a box of its own and does not
// share bundles with the others.
class AppCatalogTest : public ::testing::Test {
 protected:
  // Returns the bundle's path, not its list's. A second call with the same name replaces the list.
  std::string bundle(const std::string& name, const std::string& plist) {
    const std::string path = box.applications() + "/" + name;
    makeFolders(path + "/Contents");
    // An ASSERT macro returns void and cannot be used in a function with a result, so a failed
    // write is recorded and the test goes on.
    EXPECT_TRUE(writeFile(path + "/Contents/Info.plist", plist));
    return path;
  }
  // Uses the one bundle Probe.app for each call, so a loop over cases leaves a single bundle
  // behind. properties is handed on as the caller filled it, which lets a test see whether a
  // refused list changed it.
  bool read(const std::string& plist, platform::BundleProperties& properties) {
    return platform::readBundleProperties(bundle("Probe.app", plist), properties);
  }
  Sandbox box;
};

TEST_F(AppCatalogTest, BinaryAndXmlListsOfOneBundleSayTheSame) {
  const std::string binary = binaryPlistFromXml(kEditorXml);
  // Without this check a conversion that returned XML would go unnoticed, and the test would
  // compare XML with XML.
  ASSERT_EQ(binary.compare(0, 8, "bplist00"), 0);
  platform::BundleProperties fromXml, fromBinary;
  ASSERT_TRUE(platform::readBundleProperties(bundle("Xml.app", kEditorXml), fromXml));
  ASSERT_TRUE(platform::readBundleProperties(bundle("Binary.app", binary), fromBinary));
  // The whole map is compared, so what is missing counts as well. Count and Flag are no strings,
  // and Hidden is a string first and an integer last, so none of the three appears. Spaced keeps
  // its leading blanks, and its character 233 comes out as the two UTF-8 bytes c3 a9.
  const std::map<std::string, std::string> strings = {
      {"CFBundleIdentifier", "com.tavrin.editor"},
      {"CFBundleVersion", "10.1.3"},
      {"Spaced", "  a & b \xc3\xa9 <c>"},
      {"Empty", ""},
      {"Repeated", "last"},
  };
  // The second CFBundleDocumentTypes replaces the first, so "old" is gone. Inside it the integer
  // among the extensions and the string among the types are passed over without spoiling their
  // neighbours, and ZTXT keeps its case.
  const std::vector<std::string> extensions = {"zdoc", "ZTXT", "zpic"};
  for (const platform::BundleProperties* p : {&fromXml, &fromBinary}) {
    EXPECT_EQ(p->strings, strings) << (p == &fromXml ? "xml" : "binary");
    EXPECT_EQ(p->documentExtensions, extensions) << (p == &fromXml ? "xml" : "binary");
  }

  // The catalog finds both bundles, whichever form their list has.
  platform::AppCatalog& catalog = platform::scanningAppCatalog();
  // Upper-case ZPIC must match the listed zpic. Binary.app is expected before Xml.app although it
  // was written second, so the answer does not follow the order of creation.
  EXPECT_EQ(catalog.applicationsForFile("/tmp/x.ZPIC"),
            (std::vector<std::string>{box.applications() + "/Binary.app", box.applications() + "/Xml.app"}));
  std::string found;
  // Both bundles have this identifier in other case. The lookup has to settle on one, and it is
  // the one that also comes first in the list above.
  ASSERT_TRUE(catalog.bundleForIdentifier("COM.tavrin.Editor", found));
  EXPECT_EQ(found, box.applications() + "/Binary.app");
}

// A binary list may hold a key twice, which XML parsing folds away: the
// last value counts there too.
TEST_F(AppCatalogTest, RepeatedKeysOfABinaryListKeepTheirLastValue) {
  // The numbers are indexes into this list, with 0 for the top dictionary: keys first, then the
  // values at the same positions. Key 1 thus gets "first" (3) and then "last" (4), and key 2 gets
  // "string" (5) and then the integer (6). Inserting an object shifts the indexes of those after
  // it.
  const std::string binary = binaryList({
      dictOf({1, 1, 2, 2, 7}, {3, 4, 5, 6, 8}),
      ascii("Repeated"), ascii("Hidden"), ascii("first"), ascii("last"), ascii("string"), smallInteger(2),
      ascii("CFBundleDocumentTypes"),  // 7
      arrayOf({9}),                     // 8
      dictOf({10, 10}, {11, 12}),       // 9
      ascii("CFBundleTypeExtensions"),  // 10
      arrayOf({13}), arrayOf({14}),     // 11, 12
      ascii("old"), ascii("new"),       // 13, 14
  });
  platform::BundleProperties properties;
  ASSERT_TRUE(read(binary, properties));
  // Hidden is absent because its last value is an integer: an earlier string under the same key
  // must not survive.
  EXPECT_EQ(properties.strings, (std::map<std::string, std::string>{{"Repeated", "last"}}));
  // The repeated key is inside the document type here, so the last value has to win in nested
  // dictionaries too, not just at the top.
  EXPECT_EQ(properties.documentExtensions, std::vector<std::string>{"new"});
}

TEST_F(AppCatalogTest, RefusesWhatIsNoDictionaryListWithinTheLimits) {
  const std::string binary = binaryPlistFromXml(kEditorXml);
  // Each level of a reference chain doubles: 2^40 values from 43 objects.
  std::vector<std::string> bomb = {dictOf({1}, {2}), ascii("Bomb")};
  // Objects 2 to 41 are 40 arrays, each naming the next one twice, and object 42 is the string.
  // The file stays tiny, so its size alone gives no reason to refuse it.
  for (uint64_t i = 2; i < 42; ++i) bomb.push_back(arrayOf({i + 1, i + 1}));
  bomb.push_back(ascii("x"));
  // Each case must be refused. The deep ones stay below the file size cap so that depth is what
  // refuses them: deepXml(270000) has 269,999 pairs of tags at 15 bytes, about 4.05 million bytes,
  // against a cap of 4,194,304.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated binary", binary.substr(0, binary.size() - 1)},
      {"binary cut in the middle", binary.substr(0, binary.size() / 2)},
      {"binary header only", "bplist00"},
      {"binary top array", binaryPlistFromXml(std::string(kXmlHead) + "<array><string>a</string></array>" + kXmlTail)},
      {"binary top string", binaryList({ascii("alone")})},
      {"binary holding itself", binaryList({dictOf({1}, {2}), ascii("Loop"), arrayOf({2})})},
      {"binary top past the objects", binaryList({dictOf({}, {})}, 1)},
      {"binary reference past the objects", binaryList({dictOf({1}, {5}), ascii("K")})},
      {"binary count past the file", binaryList({container(0xD, {}, 1000)})},
      {"binary reference bomb", binaryList(bomb)},
      {"binary nested one level too deep", deepBinary(platform::kMaxPropertyListDepth + 1)},
      {"binary nested as deep as the size cap allows", deepBinary(460000)},
      {"xml top array", std::string(kXmlHead) + "<array><string>a</string></array>" + kXmlTail},
      {"xml top string", std::string(kXmlHead) + "<string>a</string>" + kXmlTail},
      {"xml cut", kEditorXml.substr(0, kEditorXml.size() / 2)},
      {"xml nested one level too deep", deepXml(platform::kMaxPropertyListDepth + 1)},
      {"xml nested as deep as the size cap allows", deepXml(270000)},
      // Closing tags in text do not hide how deep the tree nests.
      {"xml nested deep with closing tags in its text",
       std::string(kXmlHead) + "<dict><key>Deep</key>" +
           repeated("<array><string><![CDATA[</array>]]></string>", 60000) + repeated("</array>", 60000) +
           "</dict>" + kXmlTail},
      {"not a list", "not a plist"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    platform::BundleProperties properties;
    // Put there before the read to show that a refused list leaves the caller's properties as they
    // were, neither cleared nor half filled.
    properties.strings["kept"] = "yes";
    EXPECT_FALSE(read(c.bytes, properties)) << c.name;
    EXPECT_EQ(properties.strings.count("kept"), 1u) << c.name;
  }
  // At the depth limit both forms are read.
  platform::BundleProperties properties;
  EXPECT_TRUE(read(deepXml(platform::kMaxPropertyListDepth), properties));
  // The 300 tags stand in a comment and open nothing: the tree is three levels deep. A depth check
  // that merely searched the bytes for tags would count them.
  EXPECT_TRUE(read(deepXml(3, "<!--" + repeated("<array>", 300) + "-->"), properties));
  EXPECT_TRUE(read(deepBinary(platform::kMaxPropertyListDepth), properties));
  // A shared object counts at every reference, up to the limit.
  std::vector<std::string> shared = {dictOf({1}, {2}), ascii("Shared")};
  // Objects 2 to 17 are 16 arrays, each naming the next one twice. Followed through every
  // reference they make 2^16 - 1 arrays and 2^16 strings, and that is still accepted.
  for (uint64_t i = 2; i < 18; ++i) shared.push_back(arrayOf({i + 1, i + 1}));
  shared.push_back(ascii("x"));  // 2^17 - 1 arrays and 2^16 leaves
  EXPECT_TRUE(read(binaryList(shared), properties));
}

TEST_F(AppCatalogTest, ReadsOnlyARegularFileWithinTheSizeCap) {
  constexpr size_t kCap = 4 * 1024 * 1024;
  const std::string target = bundle("Target.app", kEditorXml) + "/Contents/Info.plist";
  std::string padded = kEditorXml;
  // sizeof counts the terminating NUL, so the position is nine bytes before the end, right in
  // front of the closing plist tag. Blanks there are legal XML and fill the file up to exactly
  // kCap.
  padded.insert(padded.size() - sizeof kXmlTail + 1, kCap - kEditorXml.size(), ' ');
  platform::BundleProperties properties;
  EXPECT_TRUE(read(padded, properties));
  // One more blank after the closing tag is still well-formed XML, so the size is the only thing
  // that differs from the accepted list.
  EXPECT_FALSE(read(padded + " ", properties));

  const std::string linked = box.applications() + "/Linked.app";
  makeFolders(linked + "/Contents");
  // The link leads to a complete, ordinary list in a bundle of the same folder: it is refused for
  // being a link, not for what it points to.
  ASSERT_EQ(symlink(target.c_str(), (linked + "/Contents/Info.plist").c_str()), 0);
  EXPECT_FALSE(platform::readBundleProperties(linked, properties));
  const std::string folder = box.applications() + "/Folder.app";
  // makeFolders creates Info.plist itself as a folder, so the path exists but is no regular file.
  makeFolders(folder + "/Contents/Info.plist");
  EXPECT_FALSE(platform::readBundleProperties(folder, properties));
  EXPECT_FALSE(platform::readBundleProperties(box.applications() + "/Missing.app", properties));
}

// Tests the parser by itself, without a bundle file and without picking out strings and
// extensions. A read that reports success but has no root counts as refused.
bool readList(const std::string& bytes) {
  platform::PropertyList list;
  return list.read(bytes.data(), bytes.size()) && list.root();
}

// The lists once planted in a user's Applications folder, each within the
// size cap: each is read right, or refused, without crashing.
TEST_F(AppCatalogTest, PlantedListsAreReadRightOrRefused) {
  for (const testing_support::PlantedList& planted : testing_support::plantedLists()) {
    const std::string bytes = testing_support::expandRuns(planted.runs, 4 * 1024 * 1024);
    // A list past the cap could be refused for its size alone, which would prove nothing about its
    // content.
    ASSERT_LE(bytes.size(), 4u * 1024 * 1024) << planted.name;
    platform::BundleProperties properties;
    ASSERT_EQ(read(bytes, properties), planted.readable) << planted.name;
    // A refused list has no properties to compare; being refused, and the test still running, is
    // the whole result.
    if (!planted.readable) continue;
    // The whole map must match, so a list that is read with a string too many or a shortened text
    // fails as well. Text has to come out as kPlantedEntities ampersands.
    EXPECT_EQ(properties.strings, (std::map<std::string, std::string>{
                                      {"CFBundleIdentifier", testing_support::kPlantedIdentifier},
                                      {"Text", std::string(testing_support::kPlantedEntities, '&')}}))
        << planted.name;
  }
}

// A binary list costs what libplist builds of it, an object at every
// reference: its values, its bytes and its height are measured through
// shared objects too, the top's own references included.
TEST_F(AppCatalogTest, BinaryListsAreMeasuredThroughEveryReference) {
  const uint64_t kValues = platform::kMaxPropertyListValues;
  auto topEntries = [](uint64_t entries) {  // keys and values one object each
    // Each entry makes two references, and the dictionary is a value too. With an even limit,
    // kValues / 2 entries come to kValues + 1 values, and one entry fewer to kValues - 1, although
    // the file holds just three objects.
    return binaryList({dictOf(std::vector<uint64_t>(entries, 1), std::vector<uint64_t>(entries, 2)), ascii("k"),
                       ascii("v")});
  };
  // A string of 1023 characters costs 1 KiB.
  auto sharedKibibytes = [](uint64_t times) {
    // The string is stored once and referred to times over, so the file stays small while the
    // measured bytes grow by 1 KiB per reference.
    return binaryList({arrayOf(std::vector<uint64_t>(times, 1)), ascii(std::string(1023, 's'))});
  };
  // Arrays 1 .. low in a chain, then high more whose last holds array 1;
  // the top holds both chains' first arrays, the lower one first.
  auto sharedChains = [](uint64_t low, uint64_t high) {
    // Array 1 is met first at level 2, where its chain reaches down to level 1 + low. The second
    // chain then leads to it again, high levels lower, for a depth of 1 + high + low. With 200 and
    // 100 that is 201 on the first path and 301 on the second, so a depth noted at the first visit
    // falls short.
    std::vector<std::string> objects = {arrayOf({1, low + 1})};
    for (uint64_t i = 1; i < low; ++i) objects.push_back(arrayOf({i + 1}));
    objects.push_back(arrayOf({}));
    for (uint64_t i = low + 1; i < low + high; ++i) objects.push_back(arrayOf({i + 1}));
    objects.push_back(arrayOf({1}));
    return binaryList(objects);
  };
  const uint64_t kibibytes = platform::kMaxPropertyListBytes / 1024;
  // Pairs on both sides of a limit come first, then malformed objects. sharedChains(200, limit -
  // 201) has a depth of 1 + (limit - 201) + 200, the limit itself. Strings with a NUL inside are
  // given their length, as a plain literal would end at it; such a string is refused as a key and
  // accepted as a value.
  struct Case {
    const char* name;
    std::string bytes;
    bool read;
  } cases[] = {
      {"the top's references one past the values", topEntries(kValues / 2), false},
      {"the top's references up to the values", topEntries(kValues / 2 - 1), true},
      {"a shared string one KiB past the bytes", sharedKibibytes(kibibytes + 1), false},
      {"a shared string up to the bytes", sharedKibibytes(kibibytes), true},
      {"a depth that only shared objects show", sharedChains(200, 100), false},
      {"shared objects as deep as the limit", sharedChains(200, platform::kMaxPropertyListDepth - 201), true},
      {"an ASCII key holding NUL", binaryList({dictOf({1}, {2}), ascii(std::string("k\0y", 3)), ascii("x")}), false},
      {"a UTF-16 key holding U+0000",
       binaryList({dictOf({1}, {2}), utf16(std::u16string(u"k\0y", 3)), ascii("x")}), false},
      {"a value holding NUL", binaryList({dictOf({1}, {2}), ascii("k"), ascii(std::string("x\0y", 3))}), true},
      {"a UTF-16 key", binaryList({dictOf({1}, {2}), utf16(u"k\u00e9y"), ascii("x")}), true},
      {"an integer as key", binaryList({dictOf({1}, {2}), smallInteger(7), ascii("x")}), false},
      {"an array as key", binaryList({dictOf({1}, {2}), arrayOf({}), ascii("x")}), false},
      {"a string longer than the objects", binaryList({dictOf({1}, {2}), ascii("k"), "\x5f\x10\xc8xyz"}), false},
      {"an object of no known kind", binaryList({dictOf({1}, {2}), ascii("k"), "\x70"}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(readList(c.bytes), c.read) << c.name;
}

// An XML list is read by its XML: nothing that its DTD declares, no
// entity but the predefined ones, values and text within the limits.
TEST_F(AppCatalogTest, XmlListsAreReadAsXmlWithinTheLimits) {
  auto list = [](const std::string& body, const std::string& doctype = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype + "<plist version=\"1.0\">" + body + kXmlTail;
  };
  // When a DOCTYPE names an external DTD, XML does not make an undeclared entity a well-formedness
  // error for a parser that skips that DTD. The reader has to refuse such an entity on its own
  // account.
  const std::string kDoctype = "<!DOCTYPE plist PUBLIC \"-//Tavrin//DTD PLIST 1.0//EN\" \"x.dtd\">\n";
  auto attributes = [](size_t count) {
    std::string out = "<dict><key>k</key><string";
    // The names differ (a0, a1, a2) because a repeated attribute is an XML error by itself and
    // would hide whether their number is what gets refused.
    for (size_t i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=\"\"";
    return out + ">x</string></dict>";
  };
  // The array counts as a value, hence values - 1 elements: the list holds exactly the given
  // number.
  auto flat = [](size_t values) { return "<array>" + repeated("<true/>", values - 1) + "</array>"; };
  auto text = [](size_t bytes) { return "<string>" + std::string(bytes, 'x') + "</string>"; };
  const std::string utf8 = list("<dict><key>k</key><string>x</string></dict>");
  std::string utf16Bytes = "\xff\xfe";
  // The text is plain ASCII, so a zero byte after each character makes it little-endian UTF-16, to
  // match the byte order mark. The '\0' must be a char, since the literal "\0" would append
  // nothing.
  for (char c : utf8) utf16Bytes += std::string(1, c) + '\0';
  // The string with a NUL gives its length, 45, or it would end at the NUL and be refused for
  // being cut off instead. The accepted cases keep the limits from being drawn too tightly: a few
  // attributes, and exactly as many values and text bytes as allowed.
  struct Case {
    const char* name;
    std::string bytes;
    bool read;
  } cases[] = {
      {"an entity of its own", list("<string>&e;</string>", "<!DOCTYPE plist [<!ENTITY e \"x\">]>\n"), false},
      {"an entity never declared", list("<dict><key>k</key><string>a&e;b</string></dict>", kDoctype), false},
      {"attribute defaults", list("<dict/>", "<!DOCTYPE plist [<!ATTLIST dict a CDATA \"x\">]>\n"), false},
      {"an element declaration", list("<dict/>", "<!DOCTYPE plist [<!ELEMENT dict ANY>]>\n"), false},
      {"a tag of many attributes", list(attributes(300)), false},
      {"a tag of a few attributes", list(attributes(3)), true},
      {"a NUL byte in a string", list(std::string("<dict><key>k</key><string>a\0b</string></dict>", 45)), false},
      {"UTF-16", utf16Bytes, false},
      {"a prefixed element", list("<dict xmlns:p=\"urn:p\"><key>k</key><p:string>x</p:string></dict>"), false},
      {"text between values", list("<dict>text<key>k</key><string>x</string></dict>"), false},
      {"an element inside a string", list("<dict><key>k</key><string>a<b/>c</string></dict>"), false},
      {"a value without a key", list("<dict><string>x</string></dict>"), false},
      {"trailing bytes", utf8 + "<string>y</string>", false},
      {"one value past the values", list(flat(platform::kMaxPropertyListValues + 1)), false},
      {"values up to the limit", list(flat(platform::kMaxPropertyListValues)), true},
      {"text one byte past the bytes", list(text(platform::kMaxPropertyListBytes + 1)), false},
      {"text up to the bytes", list(text(platform::kMaxPropertyListBytes)), true},
  };
  for (const Case& c : cases) EXPECT_EQ(readList(c.bytes), c.read) << c.name;
}

// Lists as bundles have them, in both forms, read into the tree libplist
// itself makes of them.
TEST_F(AppCatalogTest, BundleListsReadAsLibplistReadsThem) {
  const std::string kNested =
      "<dict>\n\t<key>CFBundleIdentifier</key>\n\t<string>com.tavrin.editor</string>\n"
      "\t<key>CFBundleShortVersionString</key>\n\t<string>10.1</string>\n"
      "\t<key>CFBundleVersion</key>\n\t<string>10.1.3.42</string>\n"
      "\t<key>NSHumanReadableCopyright</key>\n\t<string>\xc2\xa9 Tavrin &amp; co. &lt;2026&gt; &#233;&#x1F600; "
      "&quot;q&quot; &apos;a&apos;</string>\n"
      "\t<key>Blank</key><string> \t </string><key>Empty</key><string></string><key>Closed</key><string/>\n"
      "\t<key>CDATA</key><string><![CDATA[<b>&amp;</b>]]> and <!-- a comment --> text</string>\n"
      "\t<key>CFBundleDocumentTypes</key>\n\t<array>\n\t\t<dict>\n"
      "\t\t\t<key>CFBundleTypeExtensions</key>\n\t\t\t<array><string>zdoc</string><string>ZTXT</string></array>\n"
      "\t\t\t<key>LSItemContentTypes</key><array><array><dict><key>Deep</key><string>4</string></dict></array>"
      "</array>\n"
      "\t\t\t<key>LSTypeIsPackage</key><true/><key>NSExportable</key><false/>\n"
      "\t\t</dict>\n\t</array>\n"
      "\t<key>LSMinimumSystemVersion</key><integer>10</integer><key>Offset</key><integer>-5</integer>\n"
      "\t<key>Hex</key><integer>0x1F</integer><key>Scale</key><real>1.5</real><key>Big</key><real>2e10</real>\n"
      "\t<key>Built</key><date>2026-12-31T19:30:00Z</date>\n"
      "\t<key>Icon</key><data>\n\tiVBORw0KGgo=\n\t</data><key>Repeated</key><string>first</string>"
      "<key>Repeated</key><string>last</string>\n"
      "\t<key>NoValue</key><dict/><key>NoItems</key><array/>\n"
      "</dict>";
  // The same dictionary in different wrappings: with a DOCTYPE, with CRLF line ends and no
  // DOCTYPE, with a bare plist element, and with no plist element at all. Each has to be read,
  // since libplist reads it.
  const std::string lists[] = {
      kEditorXml,
      std::string(kXmlHead) + "\n" + kNested + "\n" + kXmlTail,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<plist version=\"1.0\">\r\n" + kNested + "\r\n" +
          kXmlTail,
      "<plist>" + kNested + "</plist>",
      kNested,
  };
  for (const std::string& xml : lists) {
    plist_t expected = nullptr;
    // The result code is not looked at: expected starts as null, and the assertion below catches a
    // list that libplist itself cannot read.
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &expected);
    ASSERT_TRUE(expected) << xml;
    // Trees are compared by the XML written from them. want is a string of its own, so the tree
    // can be freed before the comparisons.
    const std::string want = plistAsXml(expected);
    plist_free(expected);
    const std::string binary = binaryPlistFromXml(xml);
    for (const std::string* bytes : {&xml, &binary}) {
      // A new object for each form, so nothing read from the XML can stand in for the binary
      // result.
      platform::PropertyList list;
      ASSERT_TRUE(list.read(bytes->data(), bytes->size())) << xml;
      EXPECT_EQ(plistAsXml(list.root()), want) << (bytes == &xml ? "xml: " : "binary: ") << xml;
    }
  }
}

}  // namespace
