// Hostile Info.plist files, each within the 4 MiB cap of a bundle's list,
// written as runs of repeated units so that a fuzz input can carry one in a
// few hundred bytes. A run repeats its unit; when it has a counter, the
// unit's last bytes are a number that grows by step at each repetition:
// counterWidth bytes big-endian (object numbers and offsets of a binary
// list), or, with kDecimalCounter or kBucketCounter added, that many
// decimal digits (distinct keys of an XML list).
#ifndef ZEV_TESTS_SUPPORT_PLANTED_PLISTS_H_
#define ZEV_TESTS_SUPPORT_PLANTED_PLISTS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/binary_plist.h"

namespace testing_support {

// text, times over.
inline std::string repeated(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

struct Run {
  std::string unit;
  uint32_t times = 1;
  uint8_t counterWidth = 0;
  uint16_t step = 0;
};

constexpr uint8_t kDecimalCounter = 0x80;
// Digits followed by three letters that put the djb2 hash of the digits and
// letters, which libplist indexes dictionary keys by, in bucket 0 of 4,096.
constexpr uint8_t kBucketCounter = 0xC0;
constexpr uint8_t kCounterModes = 0xC0;
constexpr size_t kMaxDecimalDigits = 19;

inline uint32_t djb2(const std::string& text) {
  uint32_t hash = 5381;
  for (char c : text) hash = hash * 33 + static_cast<uint32_t>(static_cast<signed char>(c));
  return hash;
}

// The key of bucket 0 that ends in three letters after text.
inline std::string inBucketZero(const std::string& text) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const uint32_t hash = djb2(text);
  for (const char* a = kLetters; *a; ++a)
    for (const char* b = kLetters; *b; ++b) {
      const uint32_t partial = ((hash * 33 + static_cast<uint32_t>(*a)) * 33 + static_cast<uint32_t>(*b)) * 33;
      const uint32_t need = (0u - partial) & 0xFFF;
      if (need && need < 0x80 && strchr(kLetters, static_cast<char>(need)))
        return text + *a + *b + static_cast<char>(need);
    }
  return text + "AAA";  // never met: some pair of letters always fits
}

// The counter as a run writes it.
inline std::string counterText(uint8_t counter, size_t width, uint64_t value) {
  if ((counter & kCounterModes) == 0) return bigEndian(value, width);
  std::string digits(width, '0');
  for (size_t i = width; i-- > 0; value /= 10) digits[i] = static_cast<char>('0' + value % 10);
  return (counter & kCounterModes) == kBucketCounter ? inBucketZero(digits) : digits;
}

// The runs one after another, cut at cap bytes.
inline std::string expandRuns(const std::vector<Run>& runs, size_t cap) {
  std::string out;
  for (const Run& run : runs) {
    if (run.unit.empty()) continue;  // adds nothing, however often
    const bool decimal = (run.counterWidth & kCounterModes) != 0;
    size_t width = decimal ? run.counterWidth & ~kCounterModes : run.counterWidth;
    if (width > run.unit.size() || width > (decimal ? kMaxDecimalDigits : 8)) width = 0;
    const size_t fixed = run.unit.size() - width;
    uint64_t counter = 0;
    for (size_t i = 0; i < width; ++i) {
      const unsigned char c = static_cast<unsigned char>(run.unit[fixed + i]);
      counter = decimal ? counter * 10 + (c >= '0' && c <= '9' ? c - '0' : 0) : counter << 8 | c;
    }
    for (uint32_t i = 0; i < run.times; ++i, counter += run.step) {
      const std::string count = width ? counterText(run.counterWidth, width, counter) : std::string();
      if (out.size() + fixed + count.size() > cap) return out;
      out.append(run.unit, 0, fixed);
      out += count;
    }
  }
  return out;
}

// A run as bytes: times (4), counter width (1), step (2), unit length (2),
// all big-endian, then the unit. Bytes that end too early are the last
// unit, once.
inline std::string encodeRuns(const std::vector<Run>& runs) {
  std::string out;
  for (const Run& run : runs)
    out += bigEndian(run.times, 4) + bigEndian(run.counterWidth, 1) + bigEndian(run.step, 2) +
           bigEndian(run.unit.size(), 2) + run.unit;
  return out;
}

inline std::vector<Run> decodeRuns(const uint8_t* data, size_t size) {
  std::vector<Run> runs;
  auto number = [&](size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = value << 8 | data[at + i];
    return value;
  };
  constexpr size_t kHeader = 9;
  size_t at = 0;
  while (at < size) {
    Run run;
    const size_t length = size - at >= kHeader ? number(at + 7, 2) : 0;
    if (size - at < kHeader || length > size - at - kHeader) {
      run.unit.assign(reinterpret_cast<const char*>(data + at), size - at);
      runs.push_back(run);
      break;
    }
    run.times = static_cast<uint32_t>(number(at, 4));
    run.counterWidth = static_cast<uint8_t>(number(at + 4, 1));
    run.step = static_cast<uint16_t>(number(at + 5, 2));
    run.unit.assign(reinterpret_cast<const char*>(data + at + kHeader), length);
    runs.push_back(run);
    at += kHeader + length;
  }
  return runs;
}

inline Run once(const std::string& unit) { return Run{unit, 1, 0, 0}; }
inline Run times(const std::string& unit, uint32_t n) { return Run{unit, n, 0, 0}; }

constexpr char kPlantedXmlHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Tavrin//DTD PLIST 1.0//EN\" \"http://example.invalid/plist.dtd\">\n"
    "<plist version=\"1.0\">";
constexpr char kPlantedIdentifier[] = "com.tavrin.planted";
constexpr uint32_t kPlantedEntities = 400000;

struct PlantedList {
  const char* name;
  std::vector<Run> runs;
  bool readable;  // only the one of many entities, as kPlantedIdentifier with "Text"
};

// Binary, one 4 KiB string referenced 262,000 times (by a dictionary of
// 131,000 entries, one-byte object numbers): about 1 GiB once built.
inline std::vector<Run> sharedStringRuns() {
  constexpr uint32_t kEntries = 131000, kLength = 4096;
  const uint64_t string = 14 + 2 * kEntries, table = string + 4 + kLength;
  return {once("bplist00\xDF\x12" + bigEndian(kEntries, 4)), times("\x01", 2 * kEntries),
          once("\x5F\x11" + bigEndian(kLength, 2)), times("s", kLength),
          once(bigEndian(8, 4) + bigEndian(string, 4) + std::string(6, '\0') + '\4' + '\1' + bigEndian(2, 8) +
               bigEndian(0, 8) + bigEndian(table, 8))};
}

// Binary, chains of kLinks arrays each ending in the previous chain's
// first array, the top dictionary holding every chain's first array from
// the lowest up: each chain is first met within a few hundred levels, yet
// the last one is kChains * kLinks levels high, with under 2^18 values.
inline std::vector<Run> sharedDepthRuns() {
  constexpr uint32_t kChains = 46, kLinks = 239, kArrays = kChains * kLinks;
  // Objects: 0 the top, 1 its key, 2 an empty array, 2 + i holds 1 + i.
  const uint64_t key = 8 + 3 + 4 * kChains, firstArray = key + 2, table = firstArray + 1 + 3 * (kArrays - 1);
  return {once(std::string("bplist00\xDF\x10", 10) + static_cast<char>(kChains)),
          times(bigEndian(1, 2), kChains),
          Run{bigEndian(1 + kLinks, 2), kChains, 2, kLinks},
          once("\x51K\xA0"),
          Run{"\xA1" + bigEndian(2, 2), kArrays - 1, 2, 1},
          once(bigEndian(8, 4) + bigEndian(key, 4) + bigEndian(firstArray, 4)),
          Run{bigEndian(firstArray + 1, 4), kArrays - 1, 4, 3},
          once(std::string(6, '\0') + '\4' + '\2' + bigEndian(kArrays + 2, 8) + bigEndian(0, 8) +
               bigEndian(table, 8))};
}

inline std::vector<PlantedList> plantedLists() {
  const std::string head = kPlantedXmlHead, deep = head + "<dict><key>Deep</key>";
  // kGroup levels, then as many closing tags inside a CDATA section: a scan
  // of the tags sees the depth go back, a reader of the XML does not.
  constexpr uint32_t kGroup = 250;
  std::string group;
  for (uint32_t i = 0; i < kGroup; ++i) group += "<array>";
  group += "<string><![CDATA[";
  for (uint32_t i = 0; i < kGroup; ++i) group += "</array>";
  group += "]]></string>";
  std::vector<Run> nulKey = {once(binaryList({dictOf({1}, {2}, 1), utf16(std::u16string(u"k\0y", 3)), ascii("x")},
                                             0, 1))};
  return {
      {"binary, one 4 KiB string referenced 262,000 times", sharedStringRuns(), false},
      {"xml, one string of 400,000 &amp;",
       {once(head + "<dict><key>CFBundleIdentifier</key><string>" + kPlantedIdentifier +
             "</string><key>Text</key><string>"),
        times("&amp;", kPlantedEntities), once("</string></dict></plist>\n")},
       true},
      {"xml, 200,000 <array\\0> never closed", {once(deep), times(std::string("<array\0>", 8), 200000)}, false},
      {"xml, 180,000 <array> closed only inside CDATA", {once(deep), times(group, 180000 / kGroup)}, false},
      // A comment mark inside CDATA hides the levels from a scan of the tags.
      {"xml, a repeated key replacing a value 220,000 levels deep",
       {once(head + "<dict><key>A</key><string><![CDATA[<!--]]></string><key>Deep</key>"), times("<array>", 220000),
        times("</array>", 220000),
        once("<key>B</key><string><![CDATA[-->]]></string><key>Deep</key><string>x</string></dict></plist>\n")},
       false},
      {"binary, shared objects expanding to 10,994 levels", sharedDepthRuns(), false},
      {"binary, a UTF-16 key holding U+0000", nulKey, false},
  };
}

// The lists that held one lookup for minutes, read with libplist's
// dictionary insert, and the others that cost the most to read, each
// within the cap and the limits, in both forms where it has them.
struct HeavyList {
  const char* name;
  std::vector<Run> runs;
  bool readable;
  uint32_t entries;  // of the top dictionary read: an XML list's repeated keys fold
};

constexpr size_t kHeavyKeyDigits = 6;

// A top dictionary of keys distinct keys (digits, put in one bucket by
// kBucketCounter), then repeats entries more of the key fromEnd places
// before the end, then extra entries of their own keys. Every value is
// true.
struct KeyedList {
  uint32_t keys;
  uint8_t mode;
  uint32_t repeats, fromEnd, extra;
};

inline std::string heavyKey(const KeyedList& list, uint64_t index) {
  return counterText(list.mode, kHeavyKeyDigits, index);
}

inline std::vector<Run> keyedXmlRuns(const KeyedList& list, bool closed = true) {
  const std::string zeros(kHeavyKeyDigits - 1, '0');
  std::vector<Run> runs = {once(std::string(kPlantedXmlHead) + "<dict><key>" + heavyKey(list, 0)),
                           Run{"</key><true/><key>" + zeros + "1", list.keys - 1,
                               static_cast<uint8_t>(list.mode | kHeavyKeyDigits), 1},
                           once("</key><true/>"),
                           times("<key>" + heavyKey(list, list.keys - list.fromEnd) + "</key><true/>", list.repeats)};
  for (uint32_t i = 0; i < list.extra; ++i) runs.push_back(once("<key>x" + std::to_string(i) + "</key><true/>"));
  if (closed) runs.push_back(once("</dict></plist>\n"));
  return runs;
}

// Objects: 0 the dictionary, 1 true, then the keys; 4-byte numbers.
inline std::vector<Run> keyedBinaryRuns(const KeyedList& list) {
  const uint64_t entries = uint64_t{list.keys} + list.repeats + list.extra;
  const uint64_t keySize = 1 + heavyKey(list, 0).size(), extraSize = 3;
  const uint64_t trueAt = 8 + 6 + 8 * entries, keysAt = trueAt + 1, extraAt = keysAt + list.keys * keySize;
  const uint64_t table = extraAt + list.extra * extraSize, objects = 2 + uint64_t{list.keys} + list.extra;
  std::vector<Run> runs = {once("bplist00\xDF\x12" + bigEndian(entries, 4)), Run{bigEndian(2, 4), list.keys, 4, 1},
                           times(bigEndian(2 + list.keys - list.fromEnd, 4), list.repeats),
                           Run{bigEndian(2 + list.keys, 4), list.extra, 4, 1},
                           times(bigEndian(1, 4), static_cast<uint32_t>(entries)), once("\x09"),
                           Run{static_cast<char>(0x50 | (keySize - 1)) + std::string(kHeavyKeyDigits, '0'), list.keys,
                               static_cast<uint8_t>(list.mode | kHeavyKeyDigits), 1},
                           Run{"\x52x0", list.extra, static_cast<uint8_t>(kDecimalCounter | 1), 1},
                           once(bigEndian(8, 4) + bigEndian(trueAt, 4)), Run{bigEndian(keysAt, 4), list.keys, 4,
                                                                            static_cast<uint16_t>(keySize)},
                           Run{bigEndian(extraAt, 4), list.extra, 4, extraSize},
                           once(std::string(6, '\0') + '\4' + '\4' + bigEndian(objects, 8) + bigEndian(0, 8) +
                                bigEndian(table, 8))};
  return runs;
}

// A top dictionary whose key "Deep" holds an array of chains of arrays 256
// levels deep, repeated up to the value limit.
constexpr uint32_t kChainLinks = 254, kChains = 1032;

inline std::vector<Run> deepXmlRuns() {
  std::string chain;
  for (uint32_t i = 0; i < kChainLinks; ++i) chain += "<array>";
  for (uint32_t i = 0; i < kChainLinks; ++i) chain += "</array>";
  return {once(std::string(kPlantedXmlHead) + "<dict><key>Deep</key><array>"), times(chain, kChains),
          once("</array></dict></plist>\n")};
}

// The same with one chain shared: objects 0 the top, 1 its key, 2 the
// array of chains, 3 on the chain's arrays.
inline std::vector<Run> deepBinaryRuns() {
  std::vector<std::string> objects = {dictOf({1}, {2}), ascii("Deep"),
                                      container(0xA, std::vector<uint64_t>(kChains, 3), kChains)};
  for (uint64_t i = 1; i < kChainLinks; ++i) objects.push_back(arrayOf({3 + i}));
  objects.push_back(arrayOf({}));
  return {once(binaryList(objects))};
}

// Binary, one string of 8,191 characters referenced up to the byte limit
// and true up to the value limit: objects 0 the top, 1 its key, 2 the
// array, 3 the string, 4 true.
inline std::vector<Run> sharedLongStringRuns() {
  constexpr uint32_t kStrings = 1023, kTrues = (1u << 18) - 3 - kStrings, kLength = 8191;
  const uint64_t arrayAt = 8 + 9 + 2, stringAt = arrayAt + 6 + 4 * uint64_t{kStrings + kTrues};
  const uint64_t trueAt = stringAt + 4 + kLength, table = trueAt + 1;
  return {once("bplist00" + dictOf({1}, {2}) + ascii("S") + "\xAF\x12" + bigEndian(kStrings + kTrues, 4)),
          times(bigEndian(3, 4), kStrings), times(bigEndian(4, 4), kTrues),
          once("\x5F\x11" + bigEndian(kLength, 2)), times("s", kLength),
          once("\x09" + bigEndian(8, 4) + bigEndian(17, 4) + bigEndian(arrayAt, 4) + bigEndian(stringAt, 4) +
               bigEndian(trueAt, 4) + std::string(6, '\0') + '\4' + '\4' + bigEndian(5, 8) + bigEndian(0, 8) +
               bigEndian(table, 8))}; 
}

// A top dictionary whose key "Deep" holds arrays 255 levels deep, the last
// one holding true as often as the levels limit allows.
constexpr uint32_t kDeepTrues = 16256;

inline std::vector<Run> deepValuesXmlRuns() {
  return {once(std::string(kPlantedXmlHead) + "<dict><key>Deep</key>"), times("<array>", kChainLinks),
          times("<true/>", kDeepTrues), times("</array>", kChainLinks), once("</dict></plist>\n")};
}

inline std::vector<Run> deepValuesBinaryRuns() {
  std::vector<std::string> objects = {dictOf({1}, {2}), ascii("Deep")};
  for (uint64_t i = 1; i < kChainLinks; ++i) objects.push_back(arrayOf({2 + i}));
  const uint64_t trueObject = 2 + kChainLinks;
  objects.push_back(container(0xA, std::vector<uint64_t>(kDeepTrues, trueObject), kDeepTrues));
  objects.push_back("\x09");
  return {once(binaryList(objects))};
}

// An array of tags of 256 attributes each, which libxml2 compares pairwise.
inline std::vector<Run> manyAttributesRuns() {
  std::string tag = "<true";
  for (int i = 0; i < 256; ++i) tag += " a" + std::to_string(i) + "=\"\"";
  tag += "/>";
  return {once(std::string(kPlantedXmlHead) + "<array>"), times(tag, 1790), once("</array></plist>\n")};
}

// A string of 2,000,000 raw control characters, each given to libxml2 as
// four bytes.
inline std::vector<Run> controlCharactersRuns() {
  return {once(std::string(kPlantedXmlHead) + "<dict><key>K</key><string>"), times("\x1b", 2000000),
          once("</string></dict></plist>\n")};
}

inline std::vector<HeavyList> heavyLists() {
  const KeyedList bucketRepeats{73900, kBucketCounter, 57171, 2, 0};
  const KeyedList distinctRepeats{65535, kDecimalCounter, 65535, 2, 0};
  const KeyedList pastTheValues{65535, kDecimalCounter, 65535, 2, 2};
  const KeyedList bucket{131071, kBucketCounter, 0, 1, 0};
  const KeyedList lastRepeats{65535, kDecimalCounter, 65535, 1, 0};
  const KeyedList distinct{131071, kDecimalCounter, 0, 1, 0};
  return {
      {"xml, 73,900 keys in one bucket, 57,171 repeats of the second-to-last", keyedXmlRuns(bucketRepeats), true,
       73900},
      {"binary, 73,900 keys in one bucket, 57,171 repeats of the second-to-last", keyedBinaryRuns(bucketRepeats),
       true, 131071},
      {"xml, 65,535 keys, 65,535 repeats of the second-to-last", keyedXmlRuns(distinctRepeats), true, 65535},
      {"binary, 65,535 keys, 65,535 repeats of the second-to-last", keyedBinaryRuns(distinctRepeats), true, 131070},
      {"xml, the same and one value past the limit at the end", keyedXmlRuns(pastTheValues), false, 0},
      {"binary, the same and one value past the limit at the end", keyedBinaryRuns(pastTheValues), false, 0},
      {"xml, 131,071 keys in one bucket", keyedXmlRuns(bucket), true, 131071},
      {"binary, 131,071 keys in one bucket", keyedBinaryRuns(bucket), true, 131071},
      {"xml, 131,071 keys in one bucket, unclosed", keyedXmlRuns(bucket, false), false, 0},
      {"xml, 65,535 keys, 65,535 repeats of the last", keyedXmlRuns(lastRepeats), true, 65535},
      {"binary, 65,535 keys, 65,535 repeats of the last", keyedBinaryRuns(lastRepeats), true, 131070},
      {"xml, 131,071 distinct keys", keyedXmlRuns(distinct), true, 131071},
      {"binary, 131,071 distinct keys", keyedBinaryRuns(distinct), true, 131071},
      {"xml, arrays 256 deep up to the value limit", deepXmlRuns(), false, 0},
      {"binary, arrays 256 deep up to the value limit", deepBinaryRuns(), false, 0},
      {"xml, values 256 deep up to the levels limit", deepValuesXmlRuns(), true, 1},
      {"binary, values 256 deep up to the levels limit", deepValuesBinaryRuns(), true, 1},
      {"binary, one 8 KiB string up to the value and byte limits", sharedLongStringRuns(), true, 1},
      {"xml, tags of 256 attributes", manyAttributesRuns(), true, 0},
      {"xml, 2,000,000 raw control characters", controlCharactersRuns(), true, 1},
  };
}

}  // namespace testing_support

#endif  // ZEV_TESTS_SUPPORT_PLANTED_PLISTS_H_
