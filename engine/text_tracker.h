// Every text the engine hands out for TWFree, numbered #1, #2, ... in the
// order handed out. Only what the call log needs is kept: the texts not
// released yet, and the latest released ones, which stay allocated (and,
// under AddressSanitizer, poisoned) so that their addresses are not handed
// out again while a second TWFree of them is told apart from a first. An
// older released text is freed: a second TWFree of it is one of a text not
// handed out, or of the text now at its address.
#ifndef ZEV_ENGINE_TEXT_TRACKER_H_
#define ZEV_ENGINE_TEXT_TRACKER_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tidewell {

class TextTracker {
 public:
  enum class Release { Null, Released, Double, Unknown };

  // Released texts kept allocated, the latest first out of the way.
  static constexpr size_t kKeptReleased = 64;

  TextTracker() = default;
  ~TextTracker();  // frees every text it still holds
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
    void* text;
    int id;
    size_t size;
  };
  std::map<void*, Entry> outstanding_;
  std::vector<Entry> released_;  // ring of the latest kKeptReleased
  size_t nextRelease_ = 0;       // the ring's slot to use next
  int nextId_ = 1;
};

}  // namespace tidewell

#endif  // ZEV_ENGINE_TEXT_TRACKER_H_
