/*
 * Writes to a temporary file in the target's own folder, because rename replaces a file in one
 * step only within a single file system.
 */
#include "platform/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix_path.h"

namespace platform {

ReplacementFile::ReplacementFile(const std::string& target) : target_(target) {
  const std::string folder = posixDirname(target);
  temporary_ = (folder == "/" ? "" : folder) + "/." + posixBasename(target) + ".XXXXXX";
  fd_.reset(mkostemp(&temporary_[0], O_CLOEXEC));
  if (!fd_.valid()) temporary_.clear();
}

ReplacementFile::~ReplacementFile() {
  fd_.reset();
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

bool ReplacementFile::commit(mode_t mode) {
  // Content reaches the disk before the rename; any failure keeps temporary_ set, so the
  // destructor unlinks the file.
  if (!fd_.valid() || fchmod(fd_.get(), mode) != 0 || fsync(fd_.get()) != 0 || !fd_.close()) return false;
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return false;
  temporary_.clear();
  return true;
}

}  // namespace platform
