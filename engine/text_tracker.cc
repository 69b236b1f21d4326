/*
 * Moves each malloc'ed copy from the outstanding map into a ring of zeroed, poisoned blocks, and
 * frees it when a later release needs its slot. Nothing here locks, so callers must serialize
 * their calls.
 */
#include "engine/text_tracker.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tidewell {

namespace {

void freeReleased(void* text, size_t size) {
  // The poison must go before the allocator gets the block back for reuse.
  ASAN_UNPOISON_MEMORY_REGION(text, size);
  std::free(text);
}

}  // namespace

TextTracker::~TextTracker() {
  for (auto& [pointer, entry] : outstanding_) std::free(pointer);
  for (const Entry& entry : released_) freeReleased(entry.text, entry.size);
}

char* TextTracker::handOut(const std::string& text, int& id) {
  const size_t size = text.size() + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (!copy) return nullptr;
  std::memcpy(copy, text.c_str(), size);
  try {
    outstanding_[copy] = Entry{copy, nextId_, size};
  } catch (...) {
    std::free(copy);
    return nullptr;
  }
  // Advances only after the insert succeeded, so a failed hand-out uses up no number.
  id = nextId_++;
  return copy;
}

TextTracker::Release TextTracker::release(void* text, int& id) {
  id = 0;
  if (!text) return Release::Null;
  auto it = outstanding_.find(text);
  if (it == outstanding_.end()) {
    for (const Entry& entry : released_) {
      if (entry.text != text) continue;
      id = entry.id;
      return Release::Double;
    }
    return Release::Unknown;
  }
  // Runs before any change: if it throws, the text is still outstanding and intact.
  released_.reserve(kKeptReleased);  // the only step that may fail
  const Entry entry = it->second;
  id = entry.id;
  // Fill before poisoning: without the sanitizer a late reader sees no text.
  std::memset(text, 0, entry.size);
  ASAN_POISON_MEMORY_REGION(text, entry.size);
  if (released_.size() < kKeptReleased) {
    released_.push_back(entry);
  } else {
    // With 64 texts held, the 65th release frees slot 0 and moves nextRelease_ to 1; after slot 63
    // it wraps to 0.
    Entry& oldest = released_[nextRelease_];
    freeReleased(oldest.text, oldest.size);
    oldest = entry;
    nextRelease_ = (nextRelease_ + 1) % kKeptReleased;
  }
  outstanding_.erase(it);
  return Release::Released;
}

std::vector<int> TextTracker::outstanding() const {
  std::vector<int> ids;
  for (const auto& [pointer, entry] : outstanding_) ids.push_back(entry.id);
  // The map is ordered by address, not by number.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace tidewell
