#include "platform/property_list.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

namespace {

// The binary form: "bplist00", the objects, a table of their offsets and a
// trailer of 32 bytes that says where the table is and how wide its numbers
// are. An array, a set or a dictionary holds the numbers of its objects
// (a dictionary its keys', then its values').
constexpr size_t kBinaryHeaderSize = 8;
constexpr size_t kBinaryTrailerSize = 32;
constexpr unsigned kArrayMarker = 0xA, kSetMarker = 0xC, kDictMarker = 0xD;
constexpr unsigned kIntMarker = 0x1, kLongCount = 0xF;

uint64_t bigEndian(const unsigned char* p, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | p[i];
  return value;
}

bool validWidth(uint64_t width) { return width == 1 || width == 2 || width == 4 || width == 8; }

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

  // Where the numbers of the objects that object holds begin, and how many
  // there are: none for a scalar; false when they do not lie inside the
  // objects.
  bool children(uint64_t object, uint64_t& at, uint64_t& length) const {
    length = 0;
    const uint64_t offset = bigEndian(data_ + table_ + object * offsetWidth_, offsetWidth_);
    if (offset < kBinaryHeaderSize || offset >= table_) return false;
    const unsigned marker = data_[offset] >> 4;
    if (marker != kArrayMarker && marker != kSetMarker && marker != kDictMarker) return true;
    length = data_[offset] & 0xF;
    at = offset + 1;
    if (length == kLongCount) {
      if (at >= table_ || data_[at] >> 4 != kIntMarker) return false;
      const uint64_t width = uint64_t{1} << (data_[at] & 0xF);
      if (width > 8 || width > table_ - at - 1) return false;
      length = bigEndian(data_ + at + 1, width);
      at += 1 + width;
    }
    if (marker == kDictMarker) {
      if (length > std::numeric_limits<uint64_t>::max() / 2) return false;
      length *= 2;
    }
    return length <= (table_ - at) / refWidth_;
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
// every reference to it, so a small hostile file could overflow the stack or
// expand into billions of values. The object graph is measured first,
// depth first with a stack of our own, each object once.
bool binaryWithinLimits(const char* bytes, size_t size) {
  const BinaryLayout layout(reinterpret_cast<const unsigned char*>(bytes), size);
  if (!layout.valid()) return false;
  struct Frame {
    uint64_t object, at, length, next, values;
  };
  std::unordered_map<uint64_t, uint64_t> measured;  // object -> values below it, itself included
  std::unordered_set<uint64_t> onPath;
  std::vector<Frame> path;
  auto enter = [&](uint64_t object) {
    if (path.size() >= kMaxPropertyListDepth) return false;
    Frame frame{object, 0, 0, 0, 1};
    if (!layout.children(object, frame.at, frame.length)) return false;
    onPath.insert(object);
    path.push_back(frame);
    return true;
  };
  if (!enter(layout.top())) return false;
  for (;;) {
    Frame& frame = path.back();
    if (frame.next == frame.length) {
      const uint64_t object = frame.object, values = frame.values;
      measured[object] = values;
      onPath.erase(object);
      path.pop_back();
      if (path.empty()) return true;
      path.back().values += values;
      if (path.back().values > kMaxPropertyListValues) return false;
      continue;
    }
    uint64_t child = 0;
    if (!layout.child(frame.at, frame.next++, child)) return false;
    auto done = measured.find(child);
    if (done != measured.end()) {
      frame.values += done->second;
      if (frame.values > kMaxPropertyListValues) return false;
      continue;
    }
    if (onPath.count(child)) return false;  // a list that holds itself
    if (!enter(child)) return false;
  }
}

bool startsWith(const char* p, const char* end, const char* text) {
  const size_t length = strlen(text);
  return static_cast<size_t>(end - p) >= length && memcmp(p, text, length) == 0;
}

// An XML list whose container tags nest deeper than the limit, counted from
// the tags alone, is refused before libplist builds a tree that only
// freeInPieces could free. Tags in a comment are passed over; anything else
// that fools the count (tags in a DTD, say) still meets tooDeep.
bool xmlNestsTooDeep(const char* bytes, size_t size) {
  static const char* const kOpenTags[] = {"<array", "<dict"};
  static const char* const kCloseTags[] = {"</array", "</dict"};
  const char* const end = bytes + size;
  auto endsName = [&](const char* p) {
    return p == end || *p == '>' || *p == '/' || isspace(static_cast<unsigned char>(*p));
  };
  size_t depth = 0;
  const char* p = bytes;
  while ((p = static_cast<const char*>(memchr(p, '<', end - p)))) {
    if (startsWith(p, end, "<!--")) {
      const char* close = static_cast<const char*>(memmem(p + 4, end - p - 4, "-->", 3));
      if (!close) return false;
      p = close + 3;
      continue;
    }
    for (const char* tag : kCloseTags)
      if (startsWith(p, end, tag) && endsName(p + strlen(tag)) && depth > 0) --depth;
    for (const char* tag : kOpenTags) {
      if (!startsWith(p, end, tag) || !endsName(p + strlen(tag))) continue;
      const char* q = p + strlen(tag);
      while (q != end && isspace(static_cast<unsigned char>(*q))) ++q;
      if (startsWith(q, end, "/>")) continue;
      if (++depth > kMaxPropertyListDepth) return true;
    }
    ++p;
  }
  return false;
}

// Walks a tree depth first with a stack of our own: libplist builds an XML
// list without recursion, however deep it nests. enter(node, level) comes
// before a node's children and stops the walk by answering false;
// leave(node, level) comes after them. The top is at level 1.
template <typename Enter, typename Leave>
bool walk(plist_t root, Enter&& enter, Leave&& leave) {
  struct Frame {
    plist_t node;
    std::unique_ptr<void, FreeWithFree> iter;
  };
  std::vector<Frame> path;
  auto push = [&](plist_t node) {
    if (!enter(node, path.size() + 1)) return false;
    void* raw = nullptr;
    if (plist_get_node_type(node) == PLIST_ARRAY) plist_array_new_iter(node, &raw);
    if (plist_get_node_type(node) == PLIST_DICT) plist_dict_new_iter(node, &raw);
    path.push_back(Frame{node, std::unique_ptr<void, FreeWithFree>(raw)});
    return true;
  };
  if (!push(root)) return false;
  while (!path.empty()) {
    Frame& frame = path.back();
    plist_t child = nullptr;
    if (frame.iter && plist_get_node_type(frame.node) == PLIST_ARRAY)
      plist_array_next_item(frame.node, frame.iter.get(), &child);
    else if (frame.iter)
      plist_dict_next_item(frame.node, frame.iter.get(), nullptr, &child);
    if (child) {
      if (!push(child)) return false;
      continue;
    }
    const plist_t node = frame.node;
    const size_t level = path.size();
    path.pop_back();
    leave(node, level);
  }
  return true;
}

bool tooDeep(plist_t root) {
  return !walk(
      root, [](plist_t, size_t level) { return level <= kMaxPropertyListDepth; }, [](plist_t, size_t) {});
}

// Removes node from its array or dictionary, freeing it.
void cut(plist_t node) {
  plist_t parent = plist_get_parent(node);
  if (plist_get_node_type(parent) == PLIST_ARRAY) {
    plist_array_item_remove(node);
    return;
  }
  char* rawKey = nullptr;
  plist_dict_get_item_key(node, &rawKey);
  std::unique_ptr<char, FreeWithFree> key(rawKey);
  // Only a binary list repeats a key, and none comes here that deep.
  if (key && plist_dict_get_item(parent, key.get()) == node) plist_dict_remove_item(parent, key.get());
}

// plist_free recurses once a level, so a tree too deep for that is freed in
// pieces: walking it depth first, every subtree that reaches kPieceHeight
// levels is cut off (after the walk, children first) and freed on its own.
// Each piece holds that many values at least, which bounds the cuts, and
// what stays is never higher than a piece.
constexpr size_t kPieceHeight = kMaxPropertyListDepth / 2;

void freeInPieces(plist_t root) {
  std::vector<size_t> heights;  // of what stays of each node on the path
  std::vector<plist_t> pieces;
  walk(
      root,
      [&](plist_t, size_t level) {
        heights.resize(level);
        heights[level - 1] = 1;
        return true;
      },
      [&](plist_t node, size_t level) {
        if (level == 1) return;
        if (heights[level - 1] >= kPieceHeight)
          pieces.push_back(node);
        else if (heights[level - 1] + 1 > heights[level - 2])
          heights[level - 2] = heights[level - 1] + 1;
      });
  for (plist_t piece : pieces) cut(piece);
  plist_free(root);
}

}  // namespace

PropertyList::~PropertyList() { plist_free(root_); }

bool PropertyList::read(const char* bytes, size_t size) {
  plist_free(root_);
  root_ = nullptr;
  if (!bytes || size > std::numeric_limits<uint32_t>::max()) return false;
  const uint32_t length = static_cast<uint32_t>(size);
  if (plist_is_binary(bytes, length) ? !binaryWithinLimits(bytes, size) : xmlNestsTooDeep(bytes, size))
    return false;
  plist_t root = nullptr;
  plist_from_memory(bytes, length, &root);
  if (!root) return false;
  if (tooDeep(root)) {
    freeInPieces(root);
    return false;
  }
  root_ = root;
  return true;
}

bool propertyListString(plist_t value, const char*& text) {
  if (!value || plist_get_node_type(value) != PLIST_STRING) return false;
  const char* p = plist_get_string_ptr(value, nullptr);
  if (!p) return false;
  text = p;
  return true;
}

}  // namespace platform
