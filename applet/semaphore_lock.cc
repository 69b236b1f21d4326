#include "applet/semaphore_lock.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr int kSemaphoreCount = 2;
constexpr unsigned short kAttachedCount = 0;
constexpr unsigned short kLockSemaphore = 1;
// Processes of several users share one key.
constexpr int kSetMode = 0666;
constexpr int kInitPollMillis = 1;

bool changeSemaphore(int semId, unsigned short number, short change, short flags) {
  struct sembuf op = {number, change, flags};
  return semop(semId, &op, 1) == 0;
}

// The creator frees the lock with its first semop, which sets sem_otime;
// until then the set is not ready for use.
bool isInitialised(int semId) {
  struct semid_ds info {};
  if (semctl(semId, 0, IPC_STAT, &info) != 0) return false;
  return info.sem_otime != 0;
}

// Waiting for another process takes real time, whatever clock the applet's
// own timers run on.
uint64_t realMillis() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

bool waitUntilInitialised(int semId, int limitMillis) {
  for (int waited = 0; waited <= limitMillis; waited += kInitPollMillis) {
    if (isInitialised(semId)) return true;
    struct timespec pause = {0, kInitPollMillis * 1000000L};
    nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace

SemaphoreLock::~SemaphoreLock() {
  unlock();
  destroy();
}

bool SemaphoreLock::create(const char* keyPath, int projectId) {
  if (semId != -1) return true;
  if (!keyPath) return false;
  key_t key = ftok(keyPath, projectId);
  if (key == -1) return false;

  int id = semget(key, 0, 0);
  if (id == -1) {
    // Exclusive creation: of several processes finding no set, exactly one
    // makes it and frees its lock.
    id = semget(key, kSemaphoreCount, IPC_CREAT | IPC_EXCL | kSetMode);
    if (id != -1) {
      semId = id;
      if (!changeSemaphore(semId, kLockSemaphore, 1, IPC_NOWAIT)) return false;
    } else if (errno == EEXIST) {
      id = semget(key, 0, 0);
      if (id == -1) return false;
    } else {
      return false;
    }
  }
  if (semId == -1) {
    if (!waitUntilInitialised(id, waitMillis)) return false;
    semId = id;
  }
  if (!changeSemaphore(semId, kAttachedCount, 1, SEM_UNDO)) return false;
  attachedPid = getpid();
  return true;
}

bool SemaphoreLock::destroy() {
  if (semId == -1) return true;
  // A forked child inherits the object but not the attachment (the undo
  // values stay with the parent): it must not detach or remove the set.
  if (attachedPid != -1 && attachedPid != getpid()) {
    semId = -1;
    locked = false;
    return true;
  }
  // Without waiting: a count that is already 0 means this object never
  // attached, and a wait would never end.
  if (!changeSemaphore(semId, kAttachedCount, -1, SEM_UNDO | IPC_NOWAIT)) return false;
  // A failing GETVAL (-1) counts as others still attached.
  if (semctl(semId, kAttachedCount, GETVAL) == 0 && semctl(semId, 0, IPC_RMID) != 0) return false;
  semId = -1;
  attachedPid = -1;
  return true;
}

bool SemaphoreLock::lock() {
  if (semId == -1) return false;
  struct sembuf op = {kLockSemaphore, -1, SEM_UNDO};
  const uint64_t deadline = realMillis() + static_cast<uint64_t>(waitMillis);
  for (;;) {
    const uint64_t now = realMillis();
    const uint64_t left = deadline > now ? deadline - now : 0;
    struct timespec timeout = {static_cast<time_t>(left / 1000),
                               static_cast<long>(left % 1000) * 1000000L};
    if (semtimedop(semId, &op, 1, &timeout) == 0) break;
    if (errno != EINTR) return false;
    if (left == 0) {
      errno = EAGAIN;
      return false;
    }
  }
  locked = true;
  lockedPid = getpid();
  return true;
}

bool SemaphoreLock::tryLock() {
  if (semId == -1) return false;
  if (!changeSemaphore(semId, kLockSemaphore, -1, SEM_UNDO | IPC_NOWAIT)) return false;
  locked = true;
  lockedPid = getpid();
  return true;
}

bool SemaphoreLock::unlock() {
  if (!locked) return true;
  locked = false;
  // The holder is the parent of a forked child: the lock is not ours.
  if (lockedPid != getpid()) return true;
  if (changeSemaphore(semId, kLockSemaphore, 1, SEM_UNDO)) return true;
  locked = true;
  return false;
}
