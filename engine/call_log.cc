/*
 * Appends log lines through a descriptor opened and closed within the same call, so nothing is
 * buffered or held open between calls.
 */
#include "engine/call_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tidewell {

bool CallLog::write(const std::string& line) const {
  if (path_.empty()) return true;
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // One write per line: O_APPEND keeps lines of several processes whole.
  const std::string text = line + "\n";
  size_t done = 0;
  bool good = true;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, since retrying a write without headway could loop for ever.
    if (n <= 0) {
      good = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return good;
}

}  // namespace tidewell
