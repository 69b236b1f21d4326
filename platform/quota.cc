#include "platform/quota.h"

#include <fcntl.h>
#include <sys/quota.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_descriptor.h"

namespace platform {

namespace {

constexpr uint64_t kQuotaBlockBytes = 1024;

QuotaFake* gFake = nullptr;

uint64_t saturatingProduct(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// quotactl on the file system of a descriptor: any file of it will do,
// where the path form wants the block device.
QuotaCall quotaOnPath(const std::string& path, int command, uid_t id, void* record) {
#ifdef SYS_quotactl_fd
  // O_PATH: no read access to the folder is needed to ask for its quota.
  UniqueFd fd(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (fd.get() < 0) return {-1, errno};
  if (syscall(SYS_quotactl_fd, fd.get(), command, id, record) == 0) return {0, 0};
  return {-1, errno};
#else
  (void)path;
  (void)command;
  (void)id;
  (void)record;
  return {-1, ENOSYS};
#endif
}

}  // namespace

QuotaCall userQuotaState(const std::string& path, int& enabled) {
  if (gFake) {
    ++gFake->stateQueries;
    gFake->lastPath = path;
    if (gFake->stateCall.result == 0) enabled = gFake->enabled;
    return gFake->stateCall;
  }
  uint32_t format = 0;
  QuotaCall call = quotaOnPath(path, QCMD(Q_GETFMT, USRQUOTA), 0, &format);
  if (call.result == 0) {
    enabled = 1;
  } else if (call.error == ESRCH) {
    // The file system knows quotas but they are switched off.
    enabled = 0;
    call = {0, 0};
  }
  return call;
}

QuotaCall userQuotaRecord(const std::string& path, uid_t uid, UserQuota& quota) {
  if (gFake) {
    ++gFake->recordQueries;
    gFake->lastPath = path;
    gFake->lastUid = uid;
    if (gFake->recordCall.result == 0) quota = gFake->quota;
    return gFake->recordCall;
  }
  struct dqblk record = {};
  QuotaCall call = quotaOnPath(path, QCMD(Q_GETQUOTA, USRQUOTA), uid, &record);
  if (call.result != 0) return call;
  quota.hardLimitBytes = saturatingProduct(record.dqb_bhardlimit, kQuotaBlockBytes);
  quota.softLimitBytes = saturatingProduct(record.dqb_bsoftlimit, kQuotaBlockBytes);
  quota.bytesInUse = record.dqb_curspace;
  return call;
}

bool volumeFreeBytes(const std::string& path, uint64_t& bytes, int& error) {
  if (gFake) {
    ++gFake->freeQueries;
    gFake->lastPath = path;
    if (!gFake->freeSucceeds) {
      error = gFake->freeError;
      return false;
    }
    bytes = gFake->freeBytes;
    return true;
  }
  struct statvfs volume;
  if (statvfs(path.c_str(), &volume) != 0) {
    error = errno;
    return false;
  }
  bytes = saturatingProduct(volume.f_bavail, volume.f_frsize);
  return true;
}

void setQuotaFake(QuotaFake* fake) { gFake = fake; }

}  // namespace platform
