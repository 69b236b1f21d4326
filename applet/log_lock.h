// The log front's lock: a SemaphoreLock keyed on the console user's home
// folder and the project id 2147483547, shared by every process that logs
// for that user.
#ifndef ZEV_APPLET_LOG_LOCK_H_
#define ZEV_APPLET_LOG_LOCK_H_

class SemaphoreLock;

// 0x7FFFFF9B
constexpr int kLogLockProjectId = 2147483547;

bool logLockCreate(SemaphoreLock* lock);
bool logLockDestroy(SemaphoreLock* lock);
bool logLockAcquire(SemaphoreLock* lock);
bool logLockRelease(SemaphoreLock* lock);

#endif  // ZEV_APPLET_LOG_LOCK_H_
