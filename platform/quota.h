// Disk quotas and free space of a volume, for the applet's disk-space
// answer: the user quota of the file system that holds a path (Linux
// quotactl on a descriptor of the path; limits come in blocks of 1024 bytes
// and are given here in bytes) and the space left to unprivileged users
// (statvfs: f_bavail * f_frsize).
//
// Tests put a QuotaFake in place of the system.
#ifndef ZEV_PLATFORM_QUOTA_H_
#define ZEV_PLATFORM_QUOTA_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform {

// One call of the quota interface: its result (0 or -1) and the errno of a
// failure.
struct QuotaCall {
  int result;
  int error;
};

// A user's quota record, in bytes.
struct UserQuota {
  uint64_t hardLimitBytes;
  uint64_t softLimitBytes;
  uint64_t bytesInUse;
};

// Whether user quotas are on for the file system of the path: enabled = 1,
// or 0 when they are switched off (which is no failure).
QuotaCall userQuotaState(const std::string& path, int& enabled);

// The quota record of the user on the file system of the path.
QuotaCall userQuotaRecord(const std::string& path, uid_t uid, UserQuota& quota);

// Bytes free for unprivileged users on the volume of the path; false with
// the errno of a failure.
bool volumeFreeBytes(const std::string& path, uint64_t& bytes, int& error);

// What the three functions answer while a fake is in place, and what they
// were asked.
struct QuotaFake {
  QuotaCall stateCall = {0, 0};
  int enabled = 0;
  QuotaCall recordCall = {0, 0};
  UserQuota quota = {0, 0, 0};
  bool freeSucceeds = true;
  uint64_t freeBytes = 0;
  int freeError = 0;

  int stateQueries = 0;
  int recordQueries = 0;
  int freeQueries = 0;
  std::string lastPath;
  uid_t lastUid = static_cast<uid_t>(-1);
};

// Puts the fake in place (not owned); null brings back the system.
void setQuotaFake(QuotaFake* fake);

}  // namespace platform

#endif  // ZEV_PLATFORM_QUOTA_H_
