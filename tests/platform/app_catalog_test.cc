/*
 * Checks how a bundle's Info.plist is read, in XML and in binary form, and how the catalog finds
 * bundles by it. The helpers before the fixture build the bytes of a list: XML as text, binary
 * either converted from that text or put together object by object. The fixture writes the bytes
 * into a bundle folder inside its Sandbox and hands that folder to readBundleProperties, so the
 * reading goes through real files. A refused list must make the read fail and leave what the
 * caller already had.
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
#include "tests/support/sandbox.h"

namespace {

using testing_support::binaryPlistFromXml;
using testing_support::makeFolders;
using testing_support::Sandbox;
using testing_support::writeFile;

constexpr char kXmlHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Tavrin//DTD PLIST 1.0//EN\" \"http://example.invalid/plist.dtd\">\n"
    "<plist version=\"1.0\">";
// An array and not a pointer, so that sizeof gives its length plus the final null; the size test
// counts on this.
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

// Fills from the last byte backwards, so 258 in a width of 4 gives 00 00 01 02. A value too big
// for the width loses its high bytes.
std::string bigEndian(uint64_t value, size_t width) {
  std::string out(width, '\0');
  for (size_t i = width; i-- > 0; value >>= 8) out[i] = static_cast<char>(value & 0xff);
  return out;
}

// A binary list made by hand (4-byte offsets and object numbers), for what
// libplist never writes itself: repeated keys, shared objects, cycles.
std::string binaryList(const std::vector<std::string>& objects, uint64_t top = 0) {
  std::string out = "bplist00", table;
  for (const std::string& object : objects) {
    // Taken before the object is appended, so the offset points at the object's first byte. The
    // first one is 8, just past the header.
    table += bigEndian(out.size(), 4);
    out += object;
  }
  const uint64_t tableOffset = out.size();
  out += table;
  // The 32-byte trailer: six zero bytes, offset size 4, object number size 4, then the object
  // count, the number of the top object and the start of the offset table. The two sizes must
  // match the widths given to bigEndian above and in container.
  out += std::string(6, '\0') + '\4' + '\4' + bigEndian(objects.size(), 8) + bigEndian(top, 8) +
         bigEndian(tableOffset, 8);
  return out;
}

// The first byte has the type in its high half and the count in its low half. From 15 on the low
// half stays 15 and an integer follows, 0x12 meaning four bytes, so 1000 becomes 12 00 00 03 e8.
// The count is passed apart from the refs because a dictionary counts pairs but has two refs for
// each, and because a case may claim more entries than it holds.
std::string container(unsigned marker, const std::vector<uint64_t>& refs, uint64_t count) {
  std::string out(1, static_cast<char>(marker << 4 | (count < 15 ? count : 15)));
  if (count >= 15) out += '\x12' + bigEndian(count, 4);
  for (uint64_t ref : refs) out += bigEndian(ref, 4);
  return out;
}
std::string arrayOf(const std::vector<uint64_t>& refs) { return container(0xA, refs, refs.size()); }
// The numbers of all keys come first, then those of the values in the same order: dictOf({1, 1},
// {3, 4}) is d2 followed by 1, 1, 3, 4. Both lists must be equally long.
std::string dictOf(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values) {
  std::vector<uint64_t> refs = keys;
  refs.insert(refs.end(), values.begin(), values.end());
  return container(0xD, refs, keys.size());
}
// Below 15 characters the length sits in the marker byte; from 15 on it takes one byte of its own
// after 5f 10, hence the upper bound.
std::string ascii(const std::string& text) {  // up to 255 characters
  if (text.size() < 15) return static_cast<char>(0x50 | text.size()) + text;
  return std::string("\x5f\x10") + static_cast<char>(text.size()) + text;
}
std::string smallInteger(unsigned char value) { return std::string("\x10") + static_cast<char>(value); }

// A top dictionary whose key "Deep" holds arrays nested to the given level
// (the dictionary is level 1), each form as small as it can be.
std::string deepXml(size_t levels, const std::string& before = "") {
  std::string out = std::string(kXmlHead) + before + "<dict><key>Deep</key>";
  for (size_t i = 1; i < levels; ++i) out += "<array>";
  for (size_t i = 1; i < levels; ++i) out += "</array>";
  return out + "</dict>" + kXmlTail;
}
// From level 2 on, an object's number is its level: deepBinary(3) has the dictionary 0, its key 1,
// array 2 holding array 3, and 3 empty. Needs at least two levels.
std::string deepBinary(size_t levels) {
  std::vector<std::string> objects = {dictOf({1}, {2}), ascii("Deep")};
  for (size_t i = 2; i < levels; ++i) objects.push_back(arrayOf({i + 1}));
  objects.push_back(arrayOf({}));
  return binaryList(objects);
}

std::string repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

class AppCatalogTest : public ::testing::Test {
 protected:
  std::string bundle(const std::string& name, const std::string& plist) {
    const std::string path = box.applications() + "/" + name;
    makeFolders(path + "/Contents");
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method has to return
    // the path.
    EXPECT_TRUE(writeFile(path + "/Contents/Info.plist", plist));
    return path;
  }
  bool read(const std::string& plist, platform::BundleProperties& properties) {
    return platform::readBundleProperties(bundle("Probe.app", plist), properties);
  }
  Sandbox box;
};

TEST_F(AppCatalogTest, BinaryAndXmlListsOfOneBundleSayTheSame) {
  const std::string binary = binaryPlistFromXml(kEditorXml);
  ASSERT_EQ(binary.compare(0, 8, "bplist00"), 0);
  platform::BundleProperties fromXml, fromBinary;
  ASSERT_TRUE(platform::readBundleProperties(bundle("Xml.app", kEditorXml), fromXml));
  ASSERT_TRUE(platform::readBundleProperties(bundle("Binary.app", binary), fromBinary));
  // Count and Flag are missing because only strings are kept. Hidden is missing too, since its
  // last value is an integer and the earlier string does not come back. Leading blanks stay, and
  // entity, character reference and CDATA join into one text.
  const std::map<std::string, std::string> strings = {
      {"CFBundleIdentifier", "com.tavrin.editor"},
      {"CFBundleVersion", "10.1.3"},
      {"Spaced", "  a & b \xc3\xa9 <c>"},
      {"Empty", ""},
      {"Repeated", "last"},
  };
  // The second CFBundleDocumentTypes replaces the first, so "old" is gone. The integer and the
  // entry that is no dictionary are passed over; order and case stay as written.
  const std::vector<std::string> extensions = {"zdoc", "ZTXT", "zpic"};
  for (const platform::BundleProperties* p : {&fromXml, &fromBinary}) {
    EXPECT_EQ(p->strings, strings) << (p == &fromXml ? "xml" : "binary");
    EXPECT_EQ(p->documentExtensions, extensions) << (p == &fromXml ? "xml" : "binary");
  }

  // The catalog finds both bundles, whichever form their list has.
  platform::AppCatalog& catalog = platform::scanningAppCatalog();
  // The extension matches whatever its case, and the result is in order of name, although Xml.app
  // was made first.
  EXPECT_EQ(catalog.applicationsForFile("/tmp/x.ZPIC"),
            (std::vector<std::string>{box.applications() + "/Binary.app", box.applications() + "/Xml.app"}));
  std::string found;
  ASSERT_TRUE(catalog.bundleForIdentifier("COM.tavrin.Editor", found));
  EXPECT_EQ(found, box.applications() + "/Binary.app");
}

// A binary list may hold a key twice, which XML parsing folds away: the
// last value counts there too.
TEST_F(AppCatalogTest, RepeatedKeysOfABinaryListKeepTheirLastValue) {
  // Object 0 maps Repeated (1) to 3 and then 4, Hidden (2) to 5 and then the integer 6, and the
  // document types (7) to array 8. Dictionary 9 has its key twice as well, with the arrays 11 and
  // 12.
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
  EXPECT_EQ(properties.strings, (std::map<std::string, std::string>{{"Repeated", "last"}}));
  EXPECT_EQ(properties.documentExtensions, std::vector<std::string>{"new"});
}

TEST_F(AppCatalogTest, RefusesWhatIsNoDictionaryListWithinTheLimits) {
  const std::string binary = binaryPlistFromXml(kEditorXml);
  // Each level of a reference chain doubles: 2^40 values from 43 objects.
  std::vector<std::string> bomb = {dictOf({1}, {2}), ascii("Bomb")};
  for (uint64_t i = 2; i < 42; ++i) bomb.push_back(arrayOf({i + 1, i + 1}));
  bomb.push_back(ascii("x"));
  // Some cases break the format, others are well formed but pass a limit. The very deep ones stay
  // below the 4 MiB cap, so size alone would not refuse them: 460000 binary levels take 9 bytes
  // each with their offsets, 270000 XML levels 15 bytes each.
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
    properties.strings["kept"] = "yes";
    EXPECT_FALSE(read(c.bytes, properties)) << c.name;
    EXPECT_EQ(properties.strings.count("kept"), 1u) << c.name;
  }
  // At the depth limit both forms are read.
  platform::BundleProperties properties;
  EXPECT_TRUE(read(deepXml(platform::kMaxPropertyListDepth), properties));
  // The opening tags inside the comment are no levels: this tree is only three deep.
  EXPECT_TRUE(read(deepXml(3, "<!--" + repeated("<array>", 300) + "-->"), properties));
  EXPECT_TRUE(read(deepBinary(platform::kMaxPropertyListDepth), properties));
  // A shared object counts at every reference, up to the limit.
  std::vector<std::string> shared = {dictOf({1}, {2}), ascii("Shared")};
  // Sixteen arrays, each naming the next one twice: counted at every reference they make 65535
  // arrays and 65536 strings, from 19 objects.
  for (uint64_t i = 2; i < 18; ++i) shared.push_back(arrayOf({i + 1, i + 1}));
  shared.push_back(ascii("x"));  // 2^17 - 1 arrays and 2^16 leaves
  EXPECT_TRUE(read(binaryList(shared), properties));
}

TEST_F(AppCatalogTest, ReadsOnlyARegularFileWithinTheSizeCap) {
  constexpr size_t kCap = 4 * 1024 * 1024;
  const std::string target = bundle("Target.app", kEditorXml) + "/Contents/Info.plist";
  std::string padded = kEditorXml;
  // The blanks go right before the closing plist tag, where they change nothing in the list, and
  // bring the file to exactly kCap bytes. One more byte must then be refused.
  padded.insert(padded.size() - sizeof kXmlTail + 1, kCap - kEditorXml.size(), ' ');
  platform::BundleProperties properties;
  EXPECT_TRUE(read(padded, properties));
  EXPECT_FALSE(read(padded + " ", properties));

  const std::string linked = box.applications() + "/Linked.app";
  makeFolders(linked + "/Contents");
  // The link leads to a list that is valid by itself, so only the link can be the reason for the
  // refusal.
  ASSERT_EQ(symlink(target.c_str(), (linked + "/Contents/Info.plist").c_str()), 0);
  EXPECT_FALSE(platform::readBundleProperties(linked, properties));
  const std::string folder = box.applications() + "/Folder.app";
  makeFolders(folder + "/Contents/Info.plist");
  EXPECT_FALSE(platform::readBundleProperties(folder, properties));
  EXPECT_FALSE(platform::readBundleProperties(box.applications() + "/Missing.app", properties));
}

}  // namespace
