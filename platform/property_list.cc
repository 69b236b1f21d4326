#include "platform/property_list.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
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

bool validWidth(uint64_t width) { return width == 1 || width == 2 || width == 4 || width == 8; }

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
  uint64_t values = 1, bytes = 0, height = 1;
  bool key = false;  // a string without NUL, which libplist takes as a key
};

bool addChild(Measure& sum, const Measure& child) {
  sum.values += child.values;
  sum.bytes += child.bytes;
  sum.height = std::max(sum.height, child.height + 1);
  return sum.values <= kMaxPropertyListValues && sum.bytes <= kMaxPropertyListBytes;
}

bool binaryWithinLimits(const char* bytes, size_t size, Measure& whole) {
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
  // limit; every object measured is one more value of the list.
  auto fits = [&](const Measure& m, size_t level) {
    return m.values <= kMaxPropertyListValues && m.bytes <= kMaxPropertyListBytes &&
           level - 1 + m.height <= kMaxPropertyListDepth && measured.size() <= kMaxPropertyListValues;
  };
  // Measures a scalar at once; a container gets a frame.
  auto visit = [&](uint64_t object, const Measure*& done) {
    done = nullptr;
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

// The XML form, read by libxml2 through its SAX interface straight into
// libplist's tree: libxml2 refuses what is not well-formed (a NUL byte
// too), reads CDATA and references as text and stops at the first error.
// Nothing that the document declares is used: a DTD declaration or an
// entity other than the predefined ones makes the list unreadable.
// Counts every value and byte before it is built.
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
  // The top value, the caller's to free; null when the list is unreadable.
  plist_t read(const char* bytes, size_t size);
  // The values and bytes made, up to where the reading stopped.
  uint64_t built() const { return values_ * kPropertyListValueCost + bytes_; }

 private:
  using Kind = XmlKind;
  struct Frame {
    Kind kind;
    plist_t node;     // a dictionary or array
    bool hasKey;      // a dictionary's key waits for its value
    std::string key;  // of a dictionary
    bool full;        // the plist element holds its value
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
  bool attach(Frame& parent, plist_t node);
  plist_t scalar(Kind kind) const;

  xmlParserCtxtPtr context_ = nullptr;
  std::vector<Frame> path_;
  std::string text_;
  plist_t root_ = nullptr;
  uint64_t values_ = 0, bytes_ = 0;
  bool refused_ = false;
};

void XmlListReader::start(const xmlChar* rawName, const xmlChar* prefix, int namespaces, int defaulted) {
  if (refused_) return;
  const char* name = reinterpret_cast<const char*>(rawName);
  if (prefix || namespaces > 0 || defaulted > 0) return refuse();
  if (path_.empty()) {
    path_.push_back(Frame{Kind::kPlist, nullptr, false, std::string(), false});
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
  if (++values_ > kMaxPropertyListValues || path_.size() > kMaxPropertyListDepth) return refuse();
  plist_t node = nullptr;
  if (kind == Kind::kDict || kind == Kind::kArray) {
    node = kind == Kind::kDict ? plist_new_dict() : plist_new_array();
    if (!attach(parent, node)) return refuse();
  }
  path_.push_back(Frame{kind, node, false, std::string(), false});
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
  const Kind kind = path_.back().kind;
  path_.pop_back();
  if (!textKind(kind)) return;  // a container is in its parent already; a key left alone is dropped
  Frame& parent = path_.back();
  if (kind == Kind::kKey) {
    parent.key = text_;
    parent.hasKey = true;
    return;
  }
  plist_t node = scalar(kind);
  if (!node || !attach(parent, node)) refuse();
}

bool XmlListReader::attach(Frame& parent, plist_t node) {
  if (!node) return false;
  switch (parent.kind) {
    case Kind::kDict:
      // A repeated key replaces the value before it, as libplist does.
      plist_dict_set_item(parent.node, parent.key.c_str(), node);
      parent.hasKey = false;
      return true;
    case Kind::kArray:
      plist_array_append_item(parent.node, node);
      return true;
    case Kind::kPlist:
      root_ = node;
      parent.full = true;
      return true;
    default:
      plist_free(node);
      return false;
  }
}

// Seconds between 1970 and 2001, where the list's dates count from.
constexpr int64_t kDateEpoch = 978307200;

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// libplist's readings of the text of each scalar: numbers as strtoull and
// strtod read them, a date without a time zone as UTC (nothing readable
// is 1970), base64 up to its padding, other characters skipped.
plist_t XmlListReader::scalar(Kind kind) const {
  switch (kind) {
    case Kind::kString:
      return plist_new_string(text_.c_str());
    case Kind::kTrue:
    case Kind::kFalse:
      return plist_new_bool(kind == Kind::kTrue);
    case Kind::kInteger: {
      const char* p = text_.c_str();
      while (isspace(static_cast<unsigned char>(*p))) ++p;
      const bool negative = *p == '-';
      if (*p == '-' || *p == '+') ++p;
      const uint64_t value = strtoull(p, nullptr, 0);
      return plist_new_uint(negative ? 0 - value : value);
    }
    case Kind::kReal:
      return plist_new_real(strtod(text_.c_str(), nullptr));
    case Kind::kDate: {
      struct tm parts;
      memset(&parts, 0, sizeof parts);
      int64_t seconds = 0;
      if (strptime(text_.c_str(), "%Y-%m-%dT%H:%M:%S", &parts)) seconds = static_cast<int64_t>(timegm(&parts));
      seconds -= kDateEpoch;
      seconds = std::min<int64_t>(std::max<int64_t>(seconds, INT32_MIN), INT32_MAX);
      return plist_new_date(static_cast<int32_t>(seconds), 0);
    }
    case Kind::kData: {
      std::string decoded;
      uint32_t bits = 0;
      int held = 0;
      for (char c : text_) {
        if (c == '=') break;
        const int value = base64Value(c);
        if (value < 0) continue;
        bits = bits << 6 | static_cast<uint32_t>(value);
        held += 6;
        if (held >= 8) {
          held -= 8;
          decoded += static_cast<char>(bits >> held & 0xff);
        }
      }
      return plist_new_data(decoded.data(), decoded.size());
    }
    default:
      return nullptr;
  }
}

// libxml2 compares every attribute of a start tag with every other one, so
// one tag of a million attributes would take minutes. A tag holds no '<'
// and each of its attributes a '=': a list with more of those between two
// '<' than a tag of any bundle's list carries is not read. That counts
// right only on UTF-8 text, the one encoding the list is read in.
constexpr size_t kMaxSignsBetweenTags = 256;

bool fewAttributesPerTag(const char* bytes, size_t size) {
  size_t signs = 0;
  for (const char* p = bytes; p != bytes + size; ++p) {
    if (*p == '<')
      signs = 0;
    else if (*p == '=' && ++signs > kMaxSignsBetweenTags)
      return false;
  }
  return true;
}

bool readAsUtf8(const char* bytes, size_t size) {
  if (size < 4) return true;
  const xmlCharEncoding found = xmlDetectCharEncoding(reinterpret_cast<const unsigned char*>(bytes), 4);
  return found == XML_CHAR_ENCODING_NONE || found == XML_CHAR_ENCODING_UTF8;
}

plist_t XmlListReader::read(const char* bytes, size_t size) {
  if (size > static_cast<size_t>(INT_MAX) || !readAsUtf8(bytes, size) || !fewAttributesPerTag(bytes, size))
    return nullptr;
  xmlInitParser();
  context_ = xmlCreateMemoryParserCtxt(bytes, static_cast<int>(size));
  if (!context_) return nullptr;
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
  plist_t root = root_;
  root_ = nullptr;
  // A well-formed document closed every element; what may stay is the
  // frame of a value that stood alone.
  if (refused_ || !wellFormed || !root) {
    plist_free(root);  // never deeper than the limit
    return nullptr;
  }
  return root;
}

}  // namespace

PropertyList::~PropertyList() { plist_free(root_); }

bool PropertyList::read(const char* bytes, size_t size) {
  plist_free(root_);
  root_ = nullptr;
  cost_ = 0;
  if (!bytes || size > std::numeric_limits<uint32_t>::max()) return false;
  const uint32_t length = static_cast<uint32_t>(size);
  cost_ = size;
  if (!plist_is_binary(bytes, length)) {
    XmlListReader reader;
    root_ = reader.read(bytes, size);
    cost_ += reader.built();
    return root_ != nullptr;
  }
  // The measure looks at each object once: a refused list cost its bytes.
  Measure whole;
  if (!binaryWithinLimits(bytes, size, whole)) return false;
  cost_ += whole.values * kPropertyListValueCost + whole.bytes;
  plist_t root = nullptr;
  plist_from_bin(bytes, length, &root);
  root_ = root;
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
