// WipedString: a text that holds a secret (a proxy credential, in clear or
// base64) and overwrites its storage with explicit_bzero when it goes or is
// wiped. Reserve the room first: a string that grows moves its characters
// and leaves the old buffer behind unwiped.
#ifndef ZEV_UPDATES_WIPED_STRING_H_
#define ZEV_UPDATES_WIPED_STRING_H_

#include <string.h>

#include <cstddef>
#include <string>

class WipedString {
 public:
  WipedString() = default;
  ~WipedString() { wipe(); }
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;

  std::string& str() { return text_; }
  const std::string& str() const { return text_; }
  const char* c_str() const { return text_.c_str(); }

  // Room for length characters, so that appending up to that never moves.
  void reserve(size_t length) { text_.reserve(length); }

  // Overwrites every byte of the storage, then empties the text.
  void wipe() {
    text_.resize(text_.capacity());
    explicit_bzero(&text_[0], text_.size());
    text_.clear();
  }

 private:
  std::string text_;
};

#endif  // ZEV_UPDATES_WIPED_STRING_H_
