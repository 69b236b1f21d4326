/*
 * Answers who the console and effective users are and where their homes lie, and makes folders in
 * those homes. The lookups ask an overriding setting first and the system only after it.
 * consoleUserHome passes the uid from consoleUser on to homeFolder, and makeFolderInHome asks
 * ownerOf whether root is at work in another user's home.
 */
#include "platform/user.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/home_files.h"
#include "platform/posix_path.h"
#include "platform/settings.h"

namespace platform {

namespace {

// The number must run to the end of the text: "501" gives 501, while "501x" stops at the x and
// fails, leaving uid untouched.
bool parseUid(const char* text, uid_t& uid) {
  errno = 0;
  char* end = nullptr;
  unsigned long n = strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  uid = static_cast<uid_t>(n);
  return true;
}

bool uidOfName(const char* name, uid_t& uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  uid = found->pw_uid;
  return true;
}

}  // namespace

bool consoleUser(uid_t& uid) {
  if (const char* forced = setting("ZEV_CONSOLE_USER")) {
    if (!*forced || strcmp(forced, "none") == 0) return false;
    // The number is tried first, so a user name made only of digits is taken as a uid.
    return parseUid(forced, uid) || uidOfName(forced, uid);
  }
  uid_t active = 0;
  if (sd_seat_get_active("seat0", nullptr, &active) >= 0) {
    uid = active;
    return true;
  }
  uid = geteuid();
  return true;
}

bool homeFolder(uid_t uid, std::string& path) {
  if (const char* forced = setting("ZEV_HOME")) {
    if (!*forced) return false;
    path = forced;
    return true;
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  int rc;
  // The size from sysconf is only a hint: ERANGE means the entry did not fit, so the buffer
  // doubles, say from 1024 to 2048, and the lookup runs again.
  while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return false;
  path = found->pw_dir;
  return true;
}

bool consoleUserHome(std::string& path) {
  uid_t uid;
  if (!consoleUser(uid)) uid = geteuid();
  return homeFolder(uid, path);
}

// Uses the real geteuid, so ZEV_EUID does not change whose home this is.
bool effectiveUserHome(std::string& path) { return homeFolder(geteuid(), path); }

uid_t effectiveUid() {
  if (const char* forced = setting("ZEV_EUID")) {
    uid_t uid;
    if (parseUid(forced, uid)) return uid;
  }
  return geteuid();
}

bool makeFolderInHome(const std::string& path, const std::string& home, mode_t mode) {
  uid_t owner = 0;
  gid_t group = 0;
  // Ownership matters only when root works in a home that is not root's; the process's true
  // privileges decide this, not ZEV_EUID.
  const bool forAnother = geteuid() == 0 && ownerOf(home, owner, group) && owner != 0;
  if (!forAnother) {
    if (mkdir(path.c_str(), mode) == 0) return true;
    struct stat st;
    // stat follows links, so a link to a folder is accepted in this branch.
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // Everything through the parent's descriptor, reached without links.
  int parent = openBelowHome(posixDirname(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (parent < 0) return false;
  const std::string name = posixBasename(path);
  bool ok;
  if (mkdirat(parent, name.c_str(), mode) == 0) {
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (fchown(fd, owner, group) != 0) {
        // Best effort: the folder stays usable by root either way.
      }
      close(fd);
    }
    ok = true;
  } else {
    struct stat st;
    // errno is tested first, before fstatat can overwrite the error left by mkdirat.
    ok = errno == EEXIST && fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  }
  close(parent);
  return ok;
}

bool ownerOf(const std::string& path, uid_t& uid, gid_t& gid) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  uid = st.st_uid;
  gid = st.st_gid;
  return true;
}

}  // namespace platform
