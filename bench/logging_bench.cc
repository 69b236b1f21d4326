// A log line through a registered file target beside its floors, timed side
// by side in one run (bench/compare.h):
//  - the lock floor, which counts: take a semaphore, write(2) the same line,
//    give the semaphore back, on a set of its own made as the target's lock
//    makes its set (two semaphores, ftok of a file in the same folder and
//    project number 11, mode 0666). Processes of other programs share the
//    target's set, so its two semaphore operations per line must stay.
//  - for information, one bare write(2) of the same line.
// The program links the shared library and uses only what it exports.
// Everything lives under a temporary home that is removed at the end.
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/compare.h"
#include "logging/logger.h"

namespace {

constexpr char kIdentifier[] = "BENCH";
constexpr char kFileName[] = "Bench.log";
constexpr char kLockFloorName[] = "LockFloor.log";
constexpr char kWriteFloorName[] = "WriteFloor.log";
constexpr char kMessage[] = "checked channel %d of the updater, %s";
constexpr char kArgument[] = "nothing new";
constexpr int kLinesPerRound = 20000;
constexpr int kRounds = 7;
constexpr double kTarget = 1.25;

std::string gRoot;
std::string gLogs;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

bool setUp() {
  char root[] = "/tmp/zevbench.XXXXXX";
  if (!mkdtemp(root)) return false;
  gRoot = root;
  std::string home = gRoot + "/home";
  if (mkdir(home.c_str(), 0755) != 0) return false;
  setenv("ZEV_HOME", home.c_str(), 1);
  setenv("ZEV_CONSOLE_USER", std::to_string(geteuid()).c_str(), 1);
  return qira::getTempPath(gLogs);
}

void tearDown() {
  if (!gRoot.empty()) nftw(gRoot.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

int openForAppend(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

// A set like the target's: two semaphores, the lock (1) made free.
int makeLockSet(const std::string& path) {
  key_t key = ftok(path.c_str(), qira::LogTargetDefault::kLockProjectNumber);
  if (key == -1) return -1;
  int id = semget(key, 2, IPC_CREAT | IPC_EXCL | 0666);
  if (id == -1) return -1;
  struct sembuf make = {1, 1, 0};
  return semop(id, &make, 1) == 0 ? id : -1;
}

bool lockOp(int id, short change) {
  struct sembuf op = {1, change, SEM_UNDO};
  return semop(id, &op, 1) == 0;
}

}  // namespace

int main() {
  if (!setUp()) {
    fprintf(stderr, "no temporary home\n");
    tearDown();
    return 1;
  }
  const std::string path = gLogs + "/" + kFileName;
  const std::string lockFloorPath = gLogs + "/" + kLockFloorName;
  const std::string writeFloorPath = gLogs + "/" + kWriteFloorName;

  qira::LogTargetDefault target(kIdentifier);
  qira::LoggingCore* core = qira::LoggingCore::getInstance();
  if (!target.setLogFile(kFileName, nullptr) || !core->registerTarget(&target)) {
    fprintf(stderr, "target not registered\n");
    tearDown();
    return 1;
  }
  qira::Logger logger(kIdentifier, "12345", "KRV", "subdomain", "component");

  // The same bytes the target writes for one record.
  char message[256];
  snprintf(message, sizeof message, kMessage, 500, kArgument);
  std::string line;
  target.formatLog(0, qira::LOG_INFO, "12345", "KRV", "subdomain", "component", "", "", message,
                   line);
  line += '\n';

  int lockFloorFd = openForAppend(lockFloorPath);
  int writeFloorFd = openForAppend(writeFloorPath);
  int floorSet = lockFloorFd >= 0 ? makeLockSet(lockFloorPath) : -1;
  if (writeFloorFd < 0 || floorSet == -1) {
    fprintf(stderr, "floor files or lock set not made\n");
    tearDown();
    return 1;
  }

  bench::Options options;
  options.iterations = kLinesPerRound;
  options.rounds = kRounds;
  options.unit = "line";
  // Every round starts on empty files.
  options.beforeRound = [&] {
    truncate(path.c_str(), 0);
    ftruncate(lockFloorFd, 0);
    ftruncate(writeFloorFd, 0);
  };

  auto lockFloor = [&] {
    lockOp(floorSet, -1);
    if (write(lockFloorFd, line.data(), line.size()) < 0) perror("write");
    lockOp(floorSet, 1);
  };
  int n = 0;
  options.target = kTarget;
  bench::compare(
      "log line vs semop + write(2) + semop", options,
      [&] { logger.info(kMessage, 500 + (++n % 500), kArgument); }, lockFloor);

  options.target = 0;
  bench::compare(
      "log line vs write(2) only", options,
      [&] { logger.info(kMessage, 500 + (++n % 500), kArgument); },
      [&] {
        if (write(writeFloorFd, line.data(), line.size()) < 0) perror("write");
      });

  core->unregisterTarget(&target);
  close(lockFloorFd);
  close(writeFloorFd);
  semctl(floorSet, 0, IPC_RMID);
  tearDown();
  return bench::finish();
}
