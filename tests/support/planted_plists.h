// Hostile Info.plist files, each within the 4 MiB cap of a bundle's list,
// written as runs of repeated units so that a fuzz input can carry one in a
// few hundred bytes. A run repeats its unit; when it has a counter, the
// unit's last counterWidth bytes are a big-endian number that grows by step
// at each repetition (object numbers and offsets of a binary list).
#ifndef ZEV_TESTS_SUPPORT_PLANTED_PLISTS_H_
#define ZEV_TESTS_SUPPORT_PLANTED_PLISTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/binary_plist.h"

namespace testing_support {

struct Run {
  std::string unit;
  uint32_t times = 1;
  uint8_t counterWidth = 0;
  uint16_t step = 0;
};

// The runs one after another, cut at cap bytes.
inline std::string expandRuns(const std::vector<Run>& runs, size_t cap) {
  std::string out;
  for (const Run& run : runs) {
    if (run.unit.empty()) continue;  // adds nothing, however often
    const size_t width = run.counterWidth <= run.unit.size() && run.counterWidth <= 8 ? run.counterWidth : 0;
    const size_t fixed = run.unit.size() - width;
    uint64_t counter = 0;
    for (size_t i = 0; i < width; ++i) counter = counter << 8 | static_cast<unsigned char>(run.unit[fixed + i]);
    for (uint32_t i = 0; i < run.times; ++i, counter += run.step) {
      if (out.size() + run.unit.size() > cap) return out;
      out.append(run.unit, 0, fixed);
      out += bigEndian(counter, width);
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

}  // namespace testing_support

#endif  // ZEV_TESTS_SUPPORT_PLANTED_PLISTS_H_
