#include "platform/property_list.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

namespace {

// The binary form: "bplist00", the objects, a table of their offsets and a
// trailer of 32 bytes that says where the table is and how wide its numbers
// are. An object starts with a marker byte: its kind, then a count that
// 0xF defers to an integer object after it. An array, a set or a
// dictionary holds the numbers of its objects (a dictionary its keys',
// then its values'); data and strings hold their bytes.
constexpr size_t kBinaryHeaderSize = 8;
constexpr size_t kBinaryTrailerSize = 32;
constexpr unsigned kArrayMarker = 0xA, kSetMarker = 0xC, kDictMarker = 0xD;
constexpr unsigned kDataMarker = 0x4, kAsciiMarker = 0x5, kUtf16Marker = 0x6;
constexpr unsigned kIntMarker = 0x1, kLongCount = 0xF;
// Markers of the scalars with no count: null and booleans, integers,
// reals, dates and UIDs.
constexpr unsigned kFixedMarkers[] = {0x0, 0x1, 0x2, 0x3, 0x8};
// The UTF-8 text that libplist makes of one UTF-16 unit, at most.
constexpr uint64_t kUtf8PerUnit = 3;

uint64_t bigEndian(const unsigned char* p, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | p[i];
  return value;
}

// libplist reads numbers of any width from 1 to 8 bytes, and writes 3-byte
// offsets itself once a list's objects pass 64 KiB.
bool validWidth(uint64_t width) { return width >= 1 && width <= 8; }

// What one object is: the numbers it holds (at, length), or the bytes that
// libplist allocates for it.
struct BinaryObject {
  bool container = false, dict = false;
  bool key = false;  // a string without NUL
  uint64_t at = 0, length = 0, bytes = 0;
};

class BinaryLayout {
 public:
  BinaryLayout(const unsigned char* data, size_t size) : data_(data) {
    if (size < kBinaryHeaderSize + kBinaryTrailerSize) return;
    const unsigned char* trailer = data + size - kBinaryTrailerSize;
    offsetWidth_ = trailer[6];
    refWidth_ = trailer[7];
    count_ = bigEndian(trailer + 8, 8);
    top_ = bigEndian(trailer + 16, 8);
    table_ = bigEndian(trailer + 24, 8);
    const uint64_t tableEnd = size - kBinaryTrailerSize;
    valid_ = validWidth(offsetWidth_) && validWidth(refWidth_) && top_ < count_ && table_ >= kBinaryHeaderSize &&
             table_ <= tableEnd && count_ <= (tableEnd - table_) / offsetWidth_;
  }

  bool valid() const { return valid_; }
  uint64_t top() const { return top_; }

  // False when the object is of no known kind or does not lie inside the
  // objects.
  bool inspect(uint64_t object, BinaryObject& out) const {
    out = BinaryObject();
    const uint64_t offset = bigEndian(data_ + table_ + object * offsetWidth_, offsetWidth_);
    if (offset < kBinaryHeaderSize || offset >= table_) return false;
    const unsigned marker = data_[offset] >> 4;
    for (unsigned fixed : kFixedMarkers)
      if (marker == fixed) return true;
    uint64_t length = data_[offset] & 0xF;
    uint64_t at = offset + 1;
    if (length == kLongCount) {
      if (at >= table_ || data_[at] >> 4 != kIntMarker) return false;
      const uint64_t width = uint64_t{1} << (data_[at] & 0xF);
      if (width > 8 || width > table_ - at - 1) return false;
      length = bigEndian(data_ + at + 1, width);
      at += 1 + width;
    }
    const uint64_t room = table_ - at;
    const unsigned char* text = data_ + at;
    switch (marker) {
      case kDataMarker:
        out.bytes = length;
        return length <= room;
      case kAsciiMarker:
        if (length > room) return false;
        out.bytes = length + 1;
        out.key = !memchr(text, '\0', length);
        return true;
      case kUtf16Marker:
        if (length > room / 2) return false;
        out.bytes = kUtf8PerUnit * length + 1;
        out.key = true;
        for (uint64_t i = 0; i < length && out.key; ++i) out.key = text[2 * i] || text[2 * i + 1];
        return true;
      case kArrayMarker:
      case kSetMarker:
      case kDictMarker:
        out.container = true;
        out.dict = marker == kDictMarker;
        if (out.dict) {
          if (length > std::numeric_limits<uint64_t>::max() / 2) return false;
          length *= 2;
        }
        out.at = at;
        out.length = length;
        return length <= room / refWidth_;
      default:
        return false;
    }
  }

  // The i-th object number held at at; false when there is no such object.
  bool child(uint64_t at, uint64_t i, uint64_t& object) const {
    object = bigEndian(data_ + at + i * refWidth_, refWidth_);
    return object < count_;
  }

 private:
  const unsigned char* data_;
  bool valid_ = false;
  uint64_t offsetWidth_ = 0, refWidth_ = 0, count_ = 0, top_ = 0, table_ = 0;
};

// libplist parses a binary list recursively and builds an object anew at
// every reference to it, so a small hostile file could overflow the stack,
// expand into billions of values or bytes, or trip its assertions. The
// object graph is measured whole first, depth first with a stack of our
// own, each object once: what it would cost libplist, and its height.
struct Measure {
  // levels: those of all its values added up, its own counted as 1.
  uint64_t values = 1, bytes = 0, height = 1, levels = 1;
  bool key = false;  // a string without NUL, which libplist takes as a key
};

bool addChild(Measure& sum, const Measure& child) {
  sum.values += child.values;
  sum.bytes += child.bytes;
  sum.height = std::max(sum.height, child.height + 1);
  sum.levels += child.levels + child.values;  // each one level below where it stood alone
  return sum.values <= kMaxPropertyListValues && sum.bytes <= kMaxPropertyListBytes &&
         sum.levels <= kMaxPropertyListLevels;
}

// looked counts the objects looked at, the same object at every reference,
// up to where the measure stopped.
bool binaryWithinLimits(const char* bytes, size_t size, Measure& whole, uint64_t& looked) {
  const BinaryLayout layout(reinterpret_cast<const unsigned char*>(bytes), size);
  if (!layout.valid()) return false;
  struct Frame {
    uint64_t object;
    BinaryObject shape;
    uint64_t next;
    Measure sum;
  };
  std::unordered_map<uint64_t, Measure> measured;
  std::unordered_set<uint64_t> onPath;
  std::vector<Frame> path;
  // A value at level path.size() + 1 with this height reaches below the
  // limit, and its values stand level - 1 lower than it alone; every object
  // measured is one more value of the list.
  auto fits = [&](const Measure& m, size_t level) {
    return m.values <= kMaxPropertyListValues && m.bytes <= kMaxPropertyListBytes &&
           level - 1 + m.height <= kMaxPropertyListDepth && measured.size() <= kMaxPropertyListValues &&
           m.levels <= kMaxPropertyListLevels && (level - 1) * m.values <= kMaxPropertyListLevels - m.levels;
  };
  // Measures a scalar at once; a container gets a frame.
  auto visit = [&](uint64_t object, const Measure*& done) {
    done = nullptr;
    ++looked;
    auto found = measured.find(object);
    if (found != measured.end()) {
      done = &found->second;
      return true;
    }
    if (onPath.count(object)) return false;  // a list that holds itself
    BinaryObject shape;
    if (!layout.inspect(object, shape)) return false;
    if (!shape.container) {
      Measure leaf;
      leaf.bytes = shape.bytes;
      leaf.key = shape.key;
      done = &measured.emplace(object, leaf).first->second;
      return fits(leaf, path.size() + 1);
    }
    if (path.size() >= kMaxPropertyListDepth) return false;
    onPath.insert(object);
    path.push_back(Frame{object, shape, 0, Measure()});
    return true;
  };
  const Measure* done = nullptr;
  if (!visit(layout.top(), done)) return false;
  if (done) {
    whole = *done;
    return true;
  }
  for (;;) {
    Frame& frame = path.back();
    if (frame.next == frame.shape.length) {
      const uint64_t object = frame.object;
      const Measure sum = frame.sum;
      measured.emplace(object, sum);
      onPath.erase(object);
      path.pop_back();
      if (path.empty()) {  // its sum was checked at every child
        whole = sum;
        return true;
      }
      if (!addChild(path.back().sum, sum) || !fits(path.back().sum, path.size())) return false;
      continue;
    }
    uint64_t child = 0;
    const uint64_t index = frame.next++;
    if (!layout.child(frame.shape.at, index, child)) return false;
    if (!visit(child, done)) return false;
    if (!done) continue;
    // A dictionary holds its keys first; libplist asserts that a key's
    // text has no NUL.
    if (frame.shape.dict && index < frame.shape.length / 2 && !done->key) return false;
    if (!addChild(frame.sum, *done) || !fits(frame.sum, path.size())) return false;
  }
}

// An XML list is written back in the binary form, for libplist to build the
// tree as it builds a binary one: each entry attached as it comes. Its own
// insert, plist_dict_set_item, searches the dictionary at every entry (a
// walk, or past 500 entries a fixed table of 4,096 buckets that chosen keys
// all fall in), which makes a dictionary of 100,000 entries cost minutes.
// Objects are written as each is complete, a container after what it
// holds; offsets and object numbers are 4 bytes wide.
constexpr unsigned kBoolFalse = 0x08, kBoolTrue = 0x09, kRealMarker = 0x2, kDateMarker = 0x3;
constexpr size_t kWriterWidth = 4;

void appendBigEndian(std::string& out, uint64_t value, size_t width) {
  for (size_t i = width; i-- > 0;) out += static_cast<char>(value >> (8 * i) & 0xff);
}

class BinaryWriter {
 public:
  BinaryWriter() : out_("bplist00") {}

  uint32_t text(unsigned marker, const std::string& bytes) {
    const uint32_t object = begin();
    count(marker, bytes.size());
    out_ += bytes;
    return object;
  }
  uint32_t boolean(bool value) {
    const uint32_t object = begin();
    out_ += static_cast<char>(value ? kBoolTrue : kBoolFalse);
    return object;
  }
  // An integer, a real or a date: eight bytes.
  uint32_t number(unsigned marker, uint64_t bits) {
    const uint32_t object = begin();
    out_ += static_cast<char>(marker << 4 | 3);
    appendBigEndian(out_, bits, 8);
    return object;
  }
  // refs holds an array's items, or a dictionary's keys then its values.
  uint32_t container(unsigned marker, size_t entries, const std::vector<uint32_t>& refs) {
    const uint32_t object = begin();
    count(marker, entries);
    for (uint32_t ref : refs) appendBigEndian(out_, ref, kWriterWidth);
    return object;
  }

  // The bytes of a string object written here.
  void textOf(uint32_t object, const char*& bytes, size_t& length) const {
    const auto* at = reinterpret_cast<const unsigned char*>(out_.data()) + offsets_[object];
    length = at[0] & 0xF;
    ++at;
    if (length == kLongCount) {
      const size_t width = size_t{1} << (at[0] & 0xF);
      length = bigEndian(at + 1, width);
      at += 1 + width;
    }
    bytes = reinterpret_cast<const char*>(at);
  }

  std::string finish(uint32_t top) {
    const uint64_t table = out_.size();
    for (uint64_t offset : offsets_) appendBigEndian(out_, offset, kWriterWidth);
    out_.append(6, '\0');
    out_ += static_cast<char>(kWriterWidth);
    out_ += static_cast<char>(kWriterWidth);
    appendBigEndian(out_, offsets_.size(), 8);
    appendBigEndian(out_, top, 8);
    appendBigEndian(out_, table, 8);
    return std::move(out_);
  }

 private:
  uint32_t begin() {
    offsets_.push_back(out_.size());
    return static_cast<uint32_t>(offsets_.size() - 1);
  }
  void count(unsigned marker, uint64_t n) {
    if (n < kLongCount) {
      out_ += static_cast<char>(marker << 4 | n);
      return;
    }
    out_ += static_cast<char>(marker << 4 | kLongCount);
    const unsigned log = n <= 0xff ? 0 : n <= 0xffff ? 1 : n <= 0xffffffff ? 2 : 3;
    out_ += static_cast<char>(kIntMarker << 4 | log);
    appendBigEndian(out_, n, size_t{1} << log);
  }

  std::string out_;
  std::vector<uint64_t> offsets_;
};

// SipHash-2-4 under a key drawn once per process: a list cannot choose keys
// that share a slot of the table that folds its repeated keys.
uint64_t keyedHash(const char* bytes, size_t length) {
  static const std::array<uint64_t, 2> key = [] {
    std::array<uint64_t, 2> k{};
    if (getrandom(k.data(), sizeof k, 0) != static_cast<ssize_t>(sizeof k)) {
      // Never met on a kernel of ours; the time still differs from run to run.
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      k = {static_cast<uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15u ^ static_cast<uint64_t>(getpid()),
           static_cast<uint64_t>(now.tv_sec) ^ reinterpret_cast<uintptr_t>(&k)};
    }
    return k;
  }();
  uint64_t v0 = 0x736f6d6570736575 ^ key[0], v1 = 0x646f72616e646f6d ^ key[1];
  uint64_t v2 = 0x6c7967656e657261 ^ key[0], v3 = 0x7465646279746573 ^ key[1];
  auto rotate = [](uint64_t x, int bits) { return x << bits | x >> (64 - bits); };
  auto round = [&] {
    v0 += v1, v1 = rotate(v1, 13), v1 ^= v0, v0 = rotate(v0, 32);
    v2 += v3, v3 = rotate(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotate(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotate(v1, 17), v1 ^= v2, v2 = rotate(v2, 32);
  };
  auto absorb = [&](uint64_t word) {
    v3 ^= word;
    round();
    round();
    v0 ^= word;
  };
  const size_t whole = length & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t word = 0;
    for (size_t b = 0; b < 8; ++b) word |= uint64_t{static_cast<unsigned char>(bytes[i + b])} << (8 * b);
    absorb(word);
  }
  uint64_t last = uint64_t{length} << 56;
  for (size_t i = whole; i < length; ++i) last |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * (i - whole));
  absorb(last);
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

struct Entry {
  uint32_t key, value;  // object numbers; an array's items have no key
};

// Folds a dictionary's repeated keys as libplist's XML reader does: a key
// stays where it first came, with the last value given to it. Each entry
// costs one hash of its key and, on average, a compare or two.
class KeyFolder {
 public:
  // Folds entries[0, n) in place; answers how many stay.
  size_t fold(Entry* entries, size_t n, const BinaryWriter& writer) {
    if (n < 2) return n;
    size_t size = 4;
    while (size < 2 * n) size <<= 1;
    slots_.assign(size, kEmpty);
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      const char* text = nullptr;
      size_t length = 0;
      writer.textOf(entries[i].key, text, length);
      for (size_t slot = keyedHash(text, length) & (size - 1);; slot = (slot + 1) & (size - 1)) {
        if (slots_[slot] == kEmpty) {
          slots_[slot] = static_cast<uint32_t>(kept);
          entries[kept++] = entries[i];  // what it overwrites was folded away
          break;
        }
        Entry& held = entries[slots_[slot]];
        const char* heldText = nullptr;
        size_t heldLength = 0;
        writer.textOf(held.key, heldText, heldLength);
        if (heldLength == length && memcmp(heldText, text, length) == 0) {
          held.value = entries[i].value;
          break;
        }
      }
    }
    return kept;
  }

 private:
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> slots_;
};

// Before libxml2 reads a list, three things that libplist reads and XML
// does not allow, or that would cost libxml2 too much, are looked at:
//
// Blank lines and comments before the <?xml declaration are passed over.
size_t startOfDeclaration(const char* bytes, size_t size) {
  size_t at = 0;
  for (;;) {
    while (at < size && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r')) ++at;
    if (size - at < 4 || memcmp(bytes + at, "<!--", 4) != 0) break;
    const void* end = memmem(bytes + at + 4, size - at - 4, "-->", 3);
    if (!end) return 0;
    at = static_cast<const char*>(end) - bytes + 3;
  }
  const bool declaration = size - at > 5 && memcmp(bytes + at, "<?xml", 5) == 0 &&
                           (bytes[at + 5] == ' ' || bytes[at + 5] == '\t' || bytes[at + 5] == '\n' ||
                            bytes[at + 5] == '\r' || bytes[at + 5] == '?');
  return declaration ? at : 0;
}

// libxml2 compares every attribute of a start tag with every other one, so
// one tag of a million attributes would take minutes: a list with a tag of
// more attributes than any bundle's list carries is not read. An attribute
// is a '=' in a tag outside a quoted value; text, comments, CDATA,
// processing instructions and declarations hold none. The scan sees the
// markup as libxml2 does wherever libxml2 goes on reading, and counts
// right only on UTF-8 text, the one encoding the list is read in.
constexpr size_t kMaxAttributesPerTag = 256;

// A raw control character that XML forbids (all below U+0020 but tab, line
// feed, carriage return and NUL) is read as libplist reads it, as itself:
// it is given to libxml2 as a private-use character of plane 16 and made
// itself again in the text read. U+10FF00 to U+10FF1F of the list itself
// are given with U+10FF00 before them; only a character reference to one
// of those, in a list that holds a raw control character, reads wrong.
bool forbiddenControl(unsigned char c) { return c != 0 && c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }
constexpr char kPlaneSixteen[] = "\xF4\x8F\xBC";  // U+10FF00 to U+10FF3F, less the last byte
constexpr unsigned char kMappedBase = 0x80;
constexpr size_t kMappedSize = 4;

bool isMapped(const char* p, size_t room) {
  return room >= kMappedSize && memcmp(p, kPlaneSixteen, 3) == 0 && static_cast<unsigned char>(p[3]) >= kMappedBase &&
         static_cast<unsigned char>(p[3]) < kMappedBase + 0x20;
}

struct MarkupScan {
  bool fewAttributes = true, controls = false;
  uint64_t attributes = 0;  // libxml2 makes each about as a value
};

MarkupScan scanMarkup(const char* bytes, size_t size) {
  enum class In { kText, kTag, kTagQuote, kComment, kCdata, kInstruction, kDeclaration, kDeclarationQuote };
  MarkupScan scan;
  In in = In::kText;
  char quote = 0;
  size_t attributes = 0;
  auto startsWith = [&](size_t at, const char* word) {
    const size_t length = strlen(word);
    return size - at >= length && memcmp(bytes + at, word, length) == 0;
  };
  for (size_t i = 0; i < size; ++i) {
    const char c = bytes[i];
    if (forbiddenControl(static_cast<unsigned char>(c))) scan.controls = true;
    // No markup holds a '<' that libxml2 reads past.
    if (c == '<' && in != In::kComment && in != In::kCdata && in != In::kInstruction &&
        in != In::kDeclarationQuote) {
      if (startsWith(i, "<!--")) {
        in = In::kComment;
        i += 3;
      } else if (startsWith(i, "<![CDATA[")) {
        in = In::kCdata;
        i += 8;
      } else if (startsWith(i, "<?")) {
        in = In::kInstruction;
      } else if (startsWith(i, "<!")) {
        in = In::kDeclaration;
      } else {
        in = In::kTag;
        attributes = 0;
      }
      continue;
    }
    switch (in) {
      case In::kText:
        break;
      case In::kTag:
        if (c == '"' || c == '\'') {
          quote = c;
          in = In::kTagQuote;
        } else if (c == '>') {
          in = In::kText;
        } else if (c == '=') {
          ++scan.attributes;
          if (++attributes > kMaxAttributesPerTag) {
            scan.fewAttributes = false;
            return scan;
          }
        }
        break;
      case In::kTagQuote:
        if (c == quote) in = In::kTag;
        break;
      case In::kComment:
        if (startsWith(i, "-->")) in = In::kText, i += 2;
        break;
      case In::kCdata:
        if (startsWith(i, "]]>")) in = In::kText, i += 2;
        break;
      case In::kInstruction:
        if (startsWith(i, "?>")) in = In::kText, i += 1;
        break;
      case In::kDeclaration:
        // An internal subset holds declarations and comments of its own.
        if (c == '"' || c == '\'') {
          quote = c;
          in = In::kDeclarationQuote;
        } else if (c == '>' || c == '[') {
          in = In::kText;
        }
        break;
      case In::kDeclarationQuote:
        if (c == quote) in = In::kDeclaration;
        break;
    }
  }
  return scan;
}

std::string mapControls(const char* bytes, size_t size) {
  std::string out;
  out.reserve(size + size / 8);
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (forbiddenControl(c)) {
      out.append(kPlaneSixteen, 3);
      out += static_cast<char>(kMappedBase + c);
      continue;
    }
    if (isMapped(bytes + i, size - i)) {
      out.append(kPlaneSixteen, 3);
      out += static_cast<char>(kMappedBase);
    }
    out += static_cast<char>(c);
  }
  return out;
}

void unmapControls(std::string& text) {
  if (text.find(kPlaneSixteen) == std::string::npos) return;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!isMapped(text.data() + i, text.size() - i)) {
      out += text[i];
      continue;
    }
    const unsigned char last = static_cast<unsigned char>(text[i + 3]);
    if (last == kMappedBase && isMapped(text.data() + i + kMappedSize, text.size() - i - kMappedSize)) {
      out.append(text, i + kMappedSize, kMappedSize);  // the list's own character
      i += 2 * kMappedSize - 1;
    } else if (last == kMappedBase) {
      out.append(text, i, kMappedSize);
      i += kMappedSize - 1;
    } else {
      out += static_cast<char>(last - kMappedBase);
      i += kMappedSize - 1;
    }
  }
  text.swap(out);
}

// The XML form, read by libxml2 through its SAX interface: libxml2 refuses
// what is not well-formed (a NUL byte too), reads CDATA and references as
// text and stops at the first error. Nothing that the document declares is
// used: a DTD declaration or an entity other than the predefined ones makes
// the list unreadable. Counts every value and byte before it is written.
enum class XmlKind { kPlist, kDict, kArray, kKey, kString, kInteger, kReal, kDate, kData, kTrue, kFalse };

const struct {
  const char* name;
  XmlKind kind;
} kXmlElements[] = {
    {"dict", XmlKind::kDict},       {"array", XmlKind::kArray}, {"key", XmlKind::kKey},   {"string", XmlKind::kString},
    {"integer", XmlKind::kInteger}, {"real", XmlKind::kReal},   {"date", XmlKind::kDate}, {"data", XmlKind::kData},
    {"true", XmlKind::kTrue},       {"false", XmlKind::kFalse},
};

class XmlListReader {
 public:
  // The list in the binary form, into binary; false when it is unreadable.
  bool read(const char* bytes, size_t size, std::string& binary);
  // The values and bytes made, up to where the reading stopped, the
  // attributes of every tag, and the bytes given to libxml2 in place of the
  // list's own.
  uint64_t built() const {
    return (values_ + attributes_) * kPropertyListValueCost + levels_ * kPropertyListLevelCost + bytes_ + mapped_;
  }

 private:
  using Kind = XmlKind;
  struct Frame {
    Kind kind;
    size_t first;    // a container's first entry in entries_
    uint32_t under;  // the key in a dictionary of the value
    uint32_t key;    // of a dictionary, once hasKey
    bool hasKey;     // a dictionary's key waits for its value
    bool full;       // the plist element holds its value
  };

  static bool textKind(Kind kind) { return kind != Kind::kPlist && kind != Kind::kDict && kind != Kind::kArray; }
  static XmlListReader* self(void* context) { return static_cast<XmlListReader*>(context); }

  void refuse() {
    refused_ = true;
    xmlStopParser(context_);
  }
  void start(const xmlChar* name, const xmlChar* prefix, int namespaces, int defaulted);
  void end();
  void text(const xmlChar* text, int length);
  uint32_t container(const Frame& frame);
  uint32_t scalar(Kind kind);

  xmlParserCtxtPtr context_ = nullptr;
  std::vector<Frame> path_;
  std::string text_;
  BinaryWriter writer_;
  KeyFolder folder_;
  std::vector<Entry> entries_;  // of every open container, the innermost last
  std::vector<uint32_t> refs_;
  uint32_t root_ = 0;
  bool hasRoot_ = false, mappedControls_ = false, refused_ = false;
  uint64_t values_ = 0, bytes_ = 0, levels_ = 0, mapped_ = 0, attributes_ = 0;
};

void XmlListReader::start(const xmlChar* rawName, const xmlChar* prefix, int namespaces, int defaulted) {
  if (refused_) return;
  const char* name = reinterpret_cast<const char*>(rawName);
  if (prefix || namespaces > 0 || defaulted > 0) return refuse();
  if (path_.empty()) {
    path_.push_back(Frame{Kind::kPlist, 0, 0, 0, false, false});
    if (strcmp(name, "plist") == 0) return;  // else the value stands alone, as libplist reads it too
  }
  const auto* element = std::find_if(std::begin(kXmlElements), std::end(kXmlElements),
                                     [&](const auto& e) { return strcmp(name, e.name) == 0; });
  Frame& parent = path_.back();
  if (element == std::end(kXmlElements) || textKind(parent.kind) || (parent.kind == Kind::kPlist && parent.full))
    return refuse();
  Kind kind = element->kind;
  if (parent.kind == Kind::kDict && (kind == Kind::kKey) == parent.hasKey) return refuse();
  if (parent.kind != Kind::kDict && kind == Kind::kKey) kind = Kind::kString;  // as libplist reads it
  // The plist element is no value: a value at level n has n + 1 frames.
  if (++values_ > kMaxPropertyListValues || path_.size() > kMaxPropertyListDepth ||
      (levels_ += path_.size()) > kMaxPropertyListLevels)
    return refuse();
  Frame frame{kind, entries_.size(), 0, 0, false, false};
  if (parent.kind == Kind::kDict && kind != Kind::kKey) {
    frame.under = parent.key;
    parent.hasKey = false;
  }
  path_.push_back(frame);
  text_.clear();
}

void XmlListReader::text(const xmlChar* text, int length) {
  if (refused_ || path_.empty() || length <= 0) return;
  const Kind kind = path_.back().kind;
  if (kind == Kind::kTrue || kind == Kind::kFalse) return;  // their content is not read
  if (!textKind(kind)) {
    for (int i = 0; i < length; ++i)
      if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return refuse();
    return;
  }
  bytes_ += static_cast<uint64_t>(length);
  if (bytes_ > kMaxPropertyListBytes) return refuse();
  text_.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

void XmlListReader::end() {
  if (refused_ || path_.empty()) return;
  const Frame frame = path_.back();
  path_.pop_back();
  if (frame.kind == Kind::kPlist) return;
  if (mappedControls_ && textKind(frame.kind)) unmapControls(text_);
  Frame& parent = path_.back();
  if (frame.kind == Kind::kKey) {
    parent.key = writer_.text(kAsciiMarker, text_);
    parent.hasKey = true;
    return;
  }
  const uint32_t object = textKind(frame.kind) ? scalar(frame.kind) : container(frame);
  switch (parent.kind) {
    case Kind::kDict:
      entries_.push_back(Entry{frame.under, object});
      break;
    case Kind::kArray:
      entries_.push_back(Entry{0, object});
      break;
    default:  // the plist element
      root_ = object;
      hasRoot_ = true;
      parent.full = true;
  }
}

// Writes the container whose entries come last in entries_, and drops them.
uint32_t XmlListReader::container(const Frame& frame) {
  Entry* entries = entries_.data() + frame.first;
  const bool dict = frame.kind == Kind::kDict;
  const size_t count = dict ? folder_.fold(entries, entries_.size() - frame.first, writer_)
                            : entries_.size() - frame.first;
  refs_.clear();
  if (dict)
    for (size_t i = 0; i < count; ++i) refs_.push_back(entries[i].key);
  for (size_t i = 0; i < count; ++i) refs_.push_back(entries[i].value);
  entries_.resize(frame.first);
  return writer_.container(dict ? kDictMarker : kArrayMarker, count, refs_);
}

// Seconds between 1970 and 2001, where the list's dates count from.
constexpr int64_t kDateEpoch = 978307200;

constexpr int kNoSymbol = -1, kPadding = -2;

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return kNoSymbol;
}

uint64_t doubleBits(double value) {
  uint64_t bits = 0;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

// libplist's readings of the text of each scalar: numbers as strtoull and
// strtod read them, a date without a time zone as UTC (nothing readable
// is 1970), base64 as below, other characters skipped.
uint32_t XmlListReader::scalar(Kind kind) {
  switch (kind) {
    case Kind::kTrue:
    case Kind::kFalse:
      return writer_.boolean(kind == Kind::kTrue);
    case Kind::kInteger: {
      const char* p = text_.c_str();
      while (isspace(static_cast<unsigned char>(*p))) ++p;
      const bool negative = *p == '-';
      if (*p == '-' || *p == '+') ++p;
      const uint64_t value = strtoull(p, nullptr, 0);
      return writer_.number(kIntMarker, negative ? 0 - value : value);
    }
    case Kind::kReal:
      return writer_.number(kRealMarker, doubleBits(strtod(text_.c_str(), nullptr)));
    case Kind::kDate: {
      struct tm parts;
      memset(&parts, 0, sizeof parts);
      int64_t seconds = 0;
      if (strptime(text_.c_str(), "%Y-%m-%dT%H:%M:%S", &parts)) seconds = static_cast<int64_t>(timegm(&parts));
      seconds -= kDateEpoch;
      seconds = std::min<int64_t>(std::max<int64_t>(seconds, INT32_MIN), INT32_MAX);
      return writer_.number(kDateMarker, doubleBits(static_cast<double>(seconds)));
    }
    case Kind::kData: {
      // Four symbols at a time, '=' one of them that holds no bits: a byte
      // is made of two symbols that both hold bits; a last group of fewer
      // than four makes nothing.
      std::string decoded;
      int group[4];
      int held = 0;
      for (char c : text_) {
        const int value = c == '=' ? kPadding : base64Value(c);
        if (value == kNoSymbol) continue;
        group[held++] = value;
        if (held < 4) continue;
        held = 0;
        for (int i = 0; i < 3; ++i)
          if (group[i] >= 0 && group[i + 1] >= 0)
            decoded += static_cast<char>((group[i] << (2 * i + 2) | group[i + 1] >> (4 - 2 * i)) & 0xff);
      }
      return writer_.text(kDataMarker, decoded);
    }
    default:  // a string: libplist copies the bytes of an ASCII string as they are
      return writer_.text(kAsciiMarker, text_);
  }
}

bool readAsUtf8(const char* bytes, size_t size) {
  if (size < 4) return true;
  const xmlCharEncoding found = xmlDetectCharEncoding(reinterpret_cast<const unsigned char*>(bytes), 4);
  return found == XML_CHAR_ENCODING_NONE || found == XML_CHAR_ENCODING_UTF8;
}

bool XmlListReader::read(const char* bytes, size_t size, std::string& binary) {
  const size_t skipped = startOfDeclaration(bytes, size);
  bytes += skipped;
  size -= skipped;
  if (!readAsUtf8(bytes, size)) return false;
  const MarkupScan scan = scanMarkup(bytes, size);
  attributes_ = scan.attributes;
  if (!scan.fewAttributes) return false;
  std::string mapped;
  if (scan.controls) {
    mapped = mapControls(bytes, size);
    bytes = mapped.data();
    size = mapped.size();
    mapped_ = size;
    mappedControls_ = true;
  }
  if (size > static_cast<size_t>(INT_MAX)) return false;
  xmlInitParser();
  context_ = xmlCreateMemoryParserCtxt(bytes, static_cast<int>(size));
  if (!context_) return false;
  // The encoding a declaration names is not used: a list is UTF-8, as
  // libplist read it.
  xmlCtxtUseOptions(context_, XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
  xmlSAXHandler& sax = *context_->sax;
  memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = [](void* c, const xmlChar* name, const xmlChar* prefix, const xmlChar*, int namespaces,
                          const xmlChar**, int, int defaulted,
                          const xmlChar**) { self(c)->start(name, prefix, namespaces, defaulted); };
  sax.endElementNs = [](void* c, const xmlChar*, const xmlChar*, const xmlChar*) { self(c)->end(); };
  sax.characters = [](void* c, const xmlChar* text, int length) { self(c)->text(text, length); };
  sax.ignorableWhitespace = sax.characters;
  sax.cdataBlock = sax.characters;
  // Only the predefined entities are ever read (libxml2 resolves those
  // itself): any other, and every declaration, is refused.
  sax.getEntity = [](void* c, const xmlChar*) -> xmlEntityPtr {
    self(c)->refuse();
    return nullptr;
  };
  sax.getParameterEntity = sax.getEntity;
  sax.entityDecl = [](void* c, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) { self(c)->refuse(); };
  sax.attributeDecl = [](void* c, const xmlChar*, const xmlChar*, int, int, const xmlChar*,
                         xmlEnumerationPtr tree) {
    xmlFreeEnumeration(tree);
    self(c)->refuse();
  };
  sax.elementDecl = [](void* c, const xmlChar*, int, xmlElementContentPtr) { self(c)->refuse(); };
  sax.notationDecl = [](void* c, const xmlChar*, const xmlChar*, const xmlChar*) { self(c)->refuse(); };
  sax.unparsedEntityDecl = [](void* c, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    self(c)->refuse();
  };
  // Messages are never printed; an error ends the reading at once.
  sax.serror = [](void* c, xmlErrorPtr error) {
    if (error && error->level >= XML_ERR_ERROR) self(c)->refuse();
  };
  context_->userData = this;
  xmlParseDocument(context_);
  const bool wellFormed = context_->wellFormed != 0;
  if (context_->myDoc) xmlFreeDoc(context_->myDoc);
  xmlFreeParserCtxt(context_);
  context_ = nullptr;
  // A well-formed document closed every element; what may stay is the
  // frame of a value that stood alone.
  if (refused_ || !wellFormed || !hasRoot_) return false;
  binary = writer_.finish(root_);
  return true;
}

}  // namespace

PropertyList::~PropertyList() { plist_free(root_); }

bool PropertyList::read(const char* bytes, size_t size) {
  plist_free(root_);
  root_ = nullptr;
  cost_ = 0;
  if (!bytes || size > std::numeric_limits<uint32_t>::max()) return false;
  uint32_t length = static_cast<uint32_t>(size);
  cost_ = size;
  // What libplist builds the tree from: an XML list written in the binary
  // form, a binary list as it is.
  std::string binary;
  if (!plist_is_binary(bytes, length)) {
    XmlListReader reader;
    const bool readable = reader.read(bytes, size, binary);
    cost_ += reader.built();
    if (!readable) return false;
    bytes = binary.data();
    length = static_cast<uint32_t>(binary.size());
  } else {
    // The measure looks at each object once, and takes a measured one at
    // each further reference: a refused list cost that, a read one what it
    // built.
    Measure whole;
    uint64_t looked = 0;
    if (!binaryWithinLimits(bytes, size, whole, looked)) {
      cost_ += looked * kPropertyListValueCost;
      return false;
    }
    cost_ += whole.values * kPropertyListValueCost + whole.levels * kPropertyListLevelCost + whole.bytes;
  }
  plist_from_bin(bytes, length, &root_);
  return root_ != nullptr;
}

bool propertyListString(plist_t value, const char*& text) {
  if (!value || plist_get_node_type(value) != PLIST_STRING) return false;
  const char* p = plist_get_string_ptr(value, nullptr);
  if (!p) return false;
  text = p;
  return true;
}

}  // namespace platform
