#include "applet/log_lock.h"

#include <string>

#include "applet/semaphore_lock.h"
#include "applet/user_folder.h"

bool logLockCreate(SemaphoreLock* lock) {
  if (!lock) return false;
  // Without a home folder the key fails and every later write is skipped.
  std::string home;
  utilGetUserFolderPath(home);
  return lock->create(home.c_str(), kLogLockProjectId);
}

bool logLockDestroy(SemaphoreLock* lock) { return lock && lock->destroy(); }

bool logLockAcquire(SemaphoreLock* lock) { return lock && lock->lock(); }

bool logLockRelease(SemaphoreLock* lock) { return lock && lock->unlock(); }
