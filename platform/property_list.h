// One property list read from memory, binary or XML alike, owned until the
// object goes.
//
// A list is refused before anything of it is built when it nests deeper
// than kMaxPropertyListDepth values (the top one is at level 1), would make
// more than kMaxPropertyListValues values (dictionary keys included), more
// than kMaxPropertyListBytes bytes of text and data, or values whose levels
// add up past kMaxPropertyListLevels (libplist's binary reader looks through
// every level above a value as it builds it), an object of a binary list
// counted at every reference to it. No bundle's list comes near any of
// these, and a hostile one costs time and memory in proportion to its
// bytes, and bounded stack. A binary list is checked whole, then built by
// libplist; an XML list is read by libxml2 as UTF-8 (no DTD declarations,
// no entities but the predefined ones, no tag of hundreds of attributes),
// its repeated keys folded as libplist folds them, and built by libplist
// from the same binary form.
#ifndef ZEV_PLATFORM_PROPERTY_LIST_H_
#define ZEV_PLATFORM_PROPERTY_LIST_H_

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace platform {

constexpr size_t kMaxPropertyListDepth = 256;
constexpr uint32_t kMaxPropertyListValues = 1u << 18;
constexpr uint64_t kMaxPropertyListBytes = 8u << 20;
// The most values a list may hold, 16 levels deep on average.
constexpr uint64_t kMaxPropertyListLevels = uint64_t{kMaxPropertyListValues} * 16;
// What one value weighs in cost(), in bytes: making a node takes about as
// long as reading that many bytes.
constexpr uint64_t kPropertyListValueCost = 64;
// What one level of one value weighs in cost(): building the value looks
// through each level above it once.
constexpr uint64_t kPropertyListLevelCost = 2;

class PropertyList {
 public:
  PropertyList() = default;
  ~PropertyList();
  PropertyList(const PropertyList&) = delete;
  PropertyList& operator=(const PropertyList&) = delete;

  // Replaces the list by the one in bytes; false, and no list, when bytes
  // hold no property list or one beyond the limits.
  bool read(const char* bytes, size_t size);

  // The top value, owned by this object; null when there is none.
  plist_t root() const { return root_; }

  // The work of the last read, read or refused, in bytes: the list's own
  // bytes, then the text and data bytes it built, kPropertyListValueCost
  // for each value it made (and each attribute of an XML tag) and
  // kPropertyListLevelCost for each level of each, up to where it stopped.
  // The time a read takes grows with it and no faster.
  uint64_t cost() const { return cost_; }

 private:
  plist_t root_ = nullptr;
  uint64_t cost_ = 0;
};

// The text of a string value (up to its first NUL); false for any other
// value.
bool propertyListString(plist_t value, const char*& text);

// Calls visit(key, value) for each entry of a dictionary, in the list's
// order; a repeated key is visited as often as the list holds it.
struct FreeWithFree {
  void operator()(void* p) const { free(p); }
};

template <typename Visit>
void forEachDictEntry(plist_t dict, Visit&& visit) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return;
  plist_dict_iter raw = nullptr;
  plist_dict_new_iter(dict, &raw);
  std::unique_ptr<void, FreeWithFree> iter(raw);
  while (iter) {
    char* rawKey = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, iter.get(), &rawKey, &value);
    std::unique_ptr<char, FreeWithFree> key(rawKey);
    if (!value) break;
    if (key) visit(static_cast<const char*>(key.get()), value);
  }
}

// Calls visit(item) for each item of an array, in order.
template <typename Visit>
void forEachArrayItem(plist_t array, Visit&& visit) {
  if (!array || plist_get_node_type(array) != PLIST_ARRAY) return;
  plist_array_iter raw = nullptr;
  plist_array_new_iter(array, &raw);
  std::unique_ptr<void, FreeWithFree> iter(raw);
  while (iter) {
    plist_t item = nullptr;
    plist_array_next_item(array, iter.get(), &item);
    if (!item) break;
    visit(item);
  }
}

}  // namespace platform

#endif  // ZEV_PLATFORM_PROPERTY_LIST_H_
