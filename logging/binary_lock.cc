#include "logging/binary_lock.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <time.h>

#include <cerrno>

namespace qira {

namespace {

constexpr int kUserCount = 0;
constexpr int kLock = 1;
constexpr int kSetMode = 0666;  // processes of every user share a log file
// How long an opener waits for the creator to make a new set's lock free.
constexpr int kInitPolls = 500;
constexpr long kInitPollNanos = 10 * 1000 * 1000;

bool semOp(int semId, int semaphore, int delta, int flags, const struct timespec* timeout = nullptr) {
  struct sembuf op;
  op.sem_num = static_cast<unsigned short>(semaphore);
  op.sem_op = static_cast<short>(delta);
  op.sem_flg = static_cast<short>(flags);
  return (timeout ? semtimedop(semId, &op, 1, timeout) : semop(semId, &op, 1)) == 0;
}

// A set is initialised once some semop has run on it: the creator's first
// operation is to make the lock free.
bool waitUntilInitialised(int semId) {
  for (int i = 0; i < kInitPolls; ++i) {
    struct semid_ds info;
    if (semctl(semId, 0, IPC_STAT, &info) != 0) return false;
    if (info.sem_otime != 0) return true;
    struct timespec pause = {0, kInitPollNanos};
    nanosleep(&pause, nullptr);
  }
  return false;
}

// Opens or exclusively creates the set of key; -1 on failure.
int openSet(key_t key) {
  // Another process may remove or create the set in between: a few rounds.
  for (int round = 0; round < 3; ++round) {
    int id = semget(key, 0, 0);
    if (id != -1) return waitUntilInitialised(id) ? id : -1;
    if (errno != ENOENT) return -1;
    id = semget(key, 2, IPC_CREAT | IPC_EXCL | kSetMode);
    if (id != -1) {
      // semop (not SETVAL) marks the set as initialised for the others.
      return semOp(id, kLock, 1, 0) ? id : -1;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

BinaryLock::BinaryLock() : semId(-1) {}

BinaryLock::~BinaryLock() {
  finalize();
  semId = -1;
}

bool BinaryLock::create(const std::string& path, int projectNumber) {
  if (semId != -1) return true;
  key_t key = ftok(path.c_str(), projectNumber);
  if (key == -1) return false;
  int id = openSet(key);
  if (id == -1) return false;
  if (!semOp(id, kUserCount, 1, IPC_NOWAIT)) return false;
  semId = id;
  return true;
}

bool BinaryLock::wait() {
  // A free lock is taken without arming a time-out: this runs for every line.
  if (semOp(semId, kLock, -1, SEM_UNDO | IPC_NOWAIT)) return true;
  if (errno != EAGAIN) return false;
  // A stuck or hostile holder must not freeze the host's thread.
  struct timespec timeout = {static_cast<time_t>(waitMillis / 1000),
                             static_cast<long>(waitMillis % 1000) * 1000000L};
  return semOp(semId, kLock, -1, SEM_UNDO, &timeout);
}

bool BinaryLock::release() { return semOp(semId, kLock, 1, SEM_UNDO); }

bool BinaryLock::signal() { return semOp(semId, kLock, -1, SEM_UNDO | IPC_NOWAIT); }

bool BinaryLock::finalize() {
  if (semId == -1) return true;
  int id = semId;
  semId = -1;
  if (!semOp(id, kUserCount, -1, IPC_NOWAIT)) return false;
  if (semctl(id, kUserCount, GETVAL) != 0) return true;
  return semctl(id, 0, IPC_RMID) == 0;
}

int BinaryLock::getReferenceCount() {
  if (semId == -1) return -1;
  return semctl(semId, kUserCount, GETVAL);
}

bool BinaryLock::lastChange(Mark& mark) {
  if (semId == -1) return false;
  struct semid_ds info;
  const int pid = semctl(semId, kLock, GETPID);
  if (pid == -1 || semctl(semId, 0, IPC_STAT, &info) != 0) return false;
  mark.pid = pid;
  mark.seconds = static_cast<long>(info.sem_otime);
  return true;
}

}  // namespace qira
