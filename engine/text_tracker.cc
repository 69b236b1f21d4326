/*
 * Hands out heap copies of texts and keeps an entry for each in a map by address, from which a
 * release is judged first, repeated or foreign. Releasing only marks, clears and poisons the
 * bytes; the destructor does the freeing.
 */
#include "engine/text_tracker.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tidewell {

TextTracker::~TextTracker() {
  for (auto& [pointer, entry] : texts_) {
    if (entry.released) ASAN_UNPOISON_MEMORY_REGION(pointer, entry.size);
    std::free(pointer);
  }
}

char* TextTracker::handOut(const std::string& text, int& id) {
  const size_t size = text.size() + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (!copy) return nullptr;
  std::memcpy(copy, text.c_str(), size);
  // Numbered only once malloc succeeds, so a failed copy uses up no number.
  id = nextId_++;
  texts_[copy] = Entry{id, size, false};
  return copy;
}

TextTracker::Release TextTracker::release(void* text, int& id) {
  id = 0;
  if (!text) return Release::Null;
  auto it = texts_.find(text);
  if (it == texts_.end()) return Release::Unknown;
  id = it->second.id;
  if (it->second.released) return Release::Double;
  it->second.released = true;
  // Fill before poisoning: without the sanitizer a late reader sees no text.
  std::memset(text, 0, it->second.size);
  ASAN_POISON_MEMORY_REGION(text, it->second.size);
  return Release::Released;
}

std::vector<int> TextTracker::outstanding() const {
  std::vector<int> ids;
  for (const auto& [pointer, entry] : texts_) {
    if (!entry.released) ids.push_back(entry.id);
  }
  // The map runs in address order, so the numbers need sorting.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace tidewell
