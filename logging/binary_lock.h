// A mutual-exclusion lock shared by every process that names the same file:
// a System V set of two semaphores found through ftok(path, project number).
// Semaphore 0 counts the lock objects attached in all processes (no undo);
// semaphore 1 is the lock (1 free, 0 held), taken and given back with undo so
// that the system frees it when a holder dies. The last object to detach
// removes the set. One object must not be used from several threads at once.
#ifndef ZEV_LOGGING_BINARY_LOCK_H_
#define ZEV_LOGGING_BINARY_LOCK_H_

#include <string>

#include "platform/export.h"

namespace qira {

class ZEV_EXPORT BinaryLock {
 public:
  BinaryLock();
  ~BinaryLock();  // finalize()
  BinaryLock(const BinaryLock&) = delete;
  BinaryLock& operator=(const BinaryLock&) = delete;

  // Attaches to the set of ftok(path, projectNumber), creating it (mode 0666)
  // if needed; only the creator makes the lock free, others wait (bounded)
  // for that. True at once when already attached (count unchanged).
  bool create(const std::string& path, int projectNumber);

  static constexpr int kDefaultWaitMillis = 5000;

  // Takes the lock, waiting at most the wait limit (about five seconds by
  // default). False on time-out (errno EAGAIN), interruption or without a
  // set.
  bool wait();
  void setWaitLimit(int milliseconds) { waitMillis = milliseconds; }
  // Gives the lock back.
  bool release();
  // Takes the lock only if it is free now.
  bool signal();
  // Detaches; removes the set when this was the last user. Leaves no set.
  bool finalize();
  // The number of attached objects; -1 without a set or on failure.
  int getReferenceCount();

  // Who operated on the lock last (semctl GETPID) and when the set was last
  // operated on (seconds): a change tells that the lock was taken or given
  // back since, also by the same process. False without a set.
  struct Mark {
    int pid = -1;
    long seconds = -1;
    bool operator==(const Mark& other) const {
      return pid == other.pid && seconds == other.seconds;
    }
    bool operator!=(const Mark& other) const { return !(*this == other); }
  };
  bool lastChange(Mark& mark);

 private:
  int semId;
  int waitMillis = kDefaultWaitMillis;
};

}  // namespace qira

#endif  // ZEV_LOGGING_BINARY_LOCK_H_
