// Every text the engine hands out for TWFree, numbered #1, #2, ... in the
// order handed out. A released text stays allocated (and, under
// AddressSanitizer, poisoned) until the tracker goes, so its address is never
// handed out again and a second TWFree of it is told apart from a first.
#ifndef ZEV_ENGINE_TEXT_TRACKER_H_
#define ZEV_ENGINE_TEXT_TRACKER_H_

#include <map>
#include <string>
#include <vector>

namespace tidewell {

class TextTracker {
 public:
  enum class Release { Null, Released, Double, Unknown };

  TextTracker() = default;
  ~TextTracker();  // frees every text, released or not
  TextTracker(const TextTracker&) = delete;
  TextTracker& operator=(const TextTracker&) = delete;

  // A malloc'ed copy of text with its number in id; null when out of memory.
  char* handOut(const std::string& text, int& id);

  // Marks a text released; id is its number (0 for Null and Unknown).
  Release release(void* text, int& id);

  // Numbers of the texts not released yet, in order.
  std::vector<int> outstanding() const;

 private:
  struct Entry {
    int id;
    size_t size;
    bool released;
  };
  std::map<void*, Entry> texts_;
  int nextId_ = 1;
};

}  // namespace tidewell

#endif  // ZEV_ENGINE_TEXT_TRACKER_H_
