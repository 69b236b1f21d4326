#include "platform/property_list.h"

#include <limits>
#include <unordered_map>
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

  // The object numbers that object holds: none for a scalar; false when
  // they do not lie inside the objects.
  bool children(uint64_t object, std::vector<uint64_t>& out) const {
    out.clear();
    const uint64_t offset = bigEndian(data_ + table_ + object * offsetWidth_, offsetWidth_);
    if (offset < kBinaryHeaderSize || offset >= table_) return false;
    const unsigned marker = data_[offset] >> 4;
    if (marker != kArrayMarker && marker != kSetMarker && marker != kDictMarker) return true;
    uint64_t length = data_[offset] & 0xF;
    uint64_t at = offset + 1;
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
    if (length > (table_ - at) / refWidth_ || length > kMaxPropertyListValues) return false;
    for (uint64_t i = 0; i < length; ++i) {
      const uint64_t child = bigEndian(data_ + at + i * refWidth_, refWidth_);
      if (child >= count_) return false;
      out.push_back(child);
    }
    return true;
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
    uint64_t object;
    std::vector<uint64_t> children;
    size_t next;
    uint64_t values;
  };
  std::unordered_map<uint64_t, uint64_t> measured;  // object -> values below it, itself included
  std::unordered_map<uint64_t, bool> onPath;
  std::vector<Frame> path;
  auto enter = [&](uint64_t object) {
    if (path.size() >= kMaxPropertyListDepth) return false;
    Frame frame{object, {}, 0, 1};
    if (!layout.children(object, frame.children)) return false;
    onPath[object] = true;
    path.push_back(std::move(frame));
    return true;
  };
  if (!enter(layout.top())) return false;
  for (;;) {
    Frame& frame = path.back();
    if (frame.next == frame.children.size()) {
      const uint64_t object = frame.object, values = frame.values;
      measured[object] = values;
      onPath.erase(object);
      path.pop_back();
      if (path.empty()) return true;
      path.back().values += values;
      if (path.back().values > kMaxPropertyListValues) return false;
      continue;
    }
    const uint64_t child = frame.children[frame.next++];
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

// The first child of an array or a dictionary (its first value), taken
// through an iterator: libplist finds an XML list's items by index one link
// at a time.
plist_t firstChild(plist_t node) {
  plist_t child = nullptr;
  void* raw = nullptr;
  if (plist_get_node_type(node) == PLIST_ARRAY) {
    plist_array_new_iter(node, &raw);
    std::unique_ptr<void, FreeWithFree> iter(raw);
    if (iter) plist_array_next_item(node, iter.get(), &child);
  } else if (plist_get_node_type(node) == PLIST_DICT) {
    plist_dict_new_iter(node, &raw);
    std::unique_ptr<void, FreeWithFree> iter(raw);
    if (iter) plist_dict_next_item(node, iter.get(), nullptr, &child);
  }
  return child;
}

// Whether the tree nests deeper than the limit, walked with a stack of our
// own: libplist builds an XML list without recursion, however deep it nests.
bool tooDeep(plist_t root) {
  struct Frame {
    plist_t node;
    std::unique_ptr<void, FreeWithFree> iter;
  };
  std::vector<Frame> path;
  auto enter = [&](plist_t node) {
    void* raw = nullptr;
    if (plist_get_node_type(node) == PLIST_ARRAY) plist_array_new_iter(node, &raw);
    if (plist_get_node_type(node) == PLIST_DICT) plist_dict_new_iter(node, &raw);
    path.push_back(Frame{node, std::unique_ptr<void, FreeWithFree>(raw)});
    return path.size() <= kMaxPropertyListDepth;
  };
  if (!enter(root)) return true;
  while (!path.empty()) {
    Frame& frame = path.back();
    plist_t child = nullptr;
    if (frame.iter && plist_get_node_type(frame.node) == PLIST_ARRAY)
      plist_array_next_item(frame.node, frame.iter.get(), &child);
    else if (frame.iter)
      plist_dict_next_item(frame.node, frame.iter.get(), nullptr, &child);
    if (!child)
      path.pop_back();
    else if (!enter(child))
      return true;
  }
  return false;
}

// plist_free recurses once a level: a tree too deep for that is taken apart
// from its leaves up, always at a first child, which libplist unlinks at
// once.
void takeApart(plist_t root) {
  plist_t node = root;
  while (node) {
    if (plist_t child = firstChild(node)) {
      node = child;
      continue;
    }
    plist_t parent = node == root ? nullptr : plist_get_parent(node);
    if (!parent) {
      plist_free(node);
    } else if (plist_get_node_type(parent) == PLIST_ARRAY) {
      plist_array_item_remove(node);
    } else {
      char* rawKey = nullptr;
      plist_dict_get_item_key(node, &rawKey);
      std::unique_ptr<char, FreeWithFree> key(rawKey);
      if (!key) return;  // cannot happen; leaking beats looping
      plist_dict_remove_item(parent, key.get());
    }
    node = parent;
  }
}

}  // namespace

PropertyList::~PropertyList() { plist_free(root_); }

bool PropertyList::read(const char* bytes, size_t size) {
  plist_free(root_);
  root_ = nullptr;
  if (!bytes || size > std::numeric_limits<uint32_t>::max()) return false;
  const uint32_t length = static_cast<uint32_t>(size);
  if (plist_is_binary(bytes, length) && !binaryWithinLimits(bytes, size)) return false;
  plist_t root = nullptr;
  plist_from_memory(bytes, length, &root);
  if (!root) return false;
  if (tooDeep(root)) {
    takeApart(root);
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
