// File descriptors: one owner per descriptor, and whole writes.
#ifndef ZEV_PLATFORM_FILE_DESCRIPTOR_H_
#define ZEV_PLATFORM_FILE_DESCRIPTOR_H_

#include <cstddef>

namespace platform {

// Owns a descriptor (-1 for none) and closes it when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the one held (its close result is lost) and takes fd.
  void reset(int fd = -1);
  // Closes now and tells whether the close succeeded, which reports late
  // write errors; true when nothing was held.
  bool close();

 private:
  int fd_;
};

// Writes all size bytes, going on after EINTR and short writes.
bool writeAll(int fd, const void* data, size_t size);

}  // namespace platform

#endif  // ZEV_PLATFORM_FILE_DESCRIPTOR_H_
