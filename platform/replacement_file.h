// The new content of a file, written beside it under a hidden temporary name
// and renamed over it only when complete: a failed write leaves the old file
// whole and no temporary file behind.
#ifndef ZEV_PLATFORM_REPLACEMENT_FILE_H_
#define ZEV_PLATFORM_REPLACEMENT_FILE_H_

#include <sys/types.h>

#include <string>

#include "platform/file_descriptor.h"

namespace platform {

class ReplacementFile {
 public:
  explicit ReplacementFile(const std::string& target);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // False when the temporary file could not be made.
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  bool write(const void* data, size_t size) { return writeAll(fd_.get(), data, size); }
  // Where the new content is until commit; empty when there is none.
  const std::string& temporaryPath() const { return temporary_; }

  // Gives the file its mode, puts it on disk and renames it over the target.
  bool commit(mode_t mode);

 private:
  std::string target_;
  std::string temporary_;
  UniqueFd fd_;
};

}  // namespace platform

#endif  // ZEV_PLATFORM_REPLACEMENT_FILE_H_
