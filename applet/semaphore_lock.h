// An inter-process lock on a System V semaphore pair keyed on a file path
// and a project id. Semaphore 0 counts the attached processes, semaphore 1
// is the lock (1 free, 0 held). Both are changed with SEM_UNDO, so a
// process that ends while attached or holding the lock has its part undone
// by the system. The last process to detach removes the set.
//
// Exactly one process makes a set and frees its lock; the others wait
// until that is done. Taking the lock waits a bounded time (waitLimit) so
// that no other process can freeze the caller's thread.
#ifndef ZEV_APPLET_SEMAPHORE_LOCK_H_
#define ZEV_APPLET_SEMAPHORE_LOCK_H_

class SemaphoreLock {
 public:
  static constexpr int kDefaultWaitMillis = 5000;

  SemaphoreLock() = default;
  // Gives the lock back and detaches.
  ~SemaphoreLock();
  SemaphoreLock(const SemaphoreLock&) = delete;
  SemaphoreLock& operator=(const SemaphoreLock&) = delete;

  // Attaches to the set of the key, making it when none exists. True at
  // once when already attached.
  bool create(const char* keyPath, int projectId);
  // Detaches; removes the set when no process is attached any more. The set
  // id stays when a step fails.
  bool destroy();
  // Takes the lock, waiting at most waitLimit; false without a set, and
  // false with errno EAGAIN when the wait ran out.
  bool lock();
  // Takes the lock only if it is free now.
  bool tryLock();
  // Gives the lock back if this object holds it; true when it does not.
  bool unlock();

  void setWaitLimit(int milliseconds) { waitMillis = milliseconds; }
  int getSemId() const { return semId; }
  bool isLocked() const { return locked; }

 private:
  int semId = -1;
  bool locked = false;
  int waitMillis = kDefaultWaitMillis;
  // The processes whose attachment and lock this object holds: a forked
  // child inherits the object, not what the system keeps for the parent.
  int attachedPid = -1;
  int lockedPid = -1;
};

#endif  // ZEV_APPLET_SEMAPHORE_LOCK_H_
