/*
 * Checks a lock shared between processes that is kept in a System V semaphore set, where one
 * semaphore counts the users and another is the lock itself. A file path and a project number give
 * the key of the set, so processes that create with the same pair meet at one set. The tests fork
 * children, step them through pipes and learn of a child's failures from its exit code, as a gtest
 * check in the child would not reach the parent's results.
 */
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;

// ftok mixes this with the identity of the file, so the tests must use the same number as the lock
// to find its set.
constexpr int kProject = 11;

// One byte through a pipe: the simplest way to step two processes in turn.
struct Pipe {
  // -1 marks an end that was never opened, which the destructor then skips.
  int fd[2] = {-1, -1};
  Pipe() {
    if (pipe(fd) != 0) fd[0] = fd[1] = -1;
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  bool send() { return write(fd[1], "x", 1) == 1; }
  bool receive() {
    char c;
    return read(fd[0], &c, 1) == 1;
  }
};

// Asking for 0 semaphores without IPC_CREAT only looks a set up, so the check itself can never
// bring one into being.
bool setExists(const std::string& path) {
  key_t key = ftok(path.c_str(), kProject);
  return key != -1 && semget(key, 0, 0) != -1;
}

// Gives -1 for a child ended by a signal, such as its alarm, so that it cannot pass for a clean
// exit. It also reaps the child, so it works once per child.
int exitCodeOf(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class BinaryLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = box.path("lock.file");
    testing_support::writeFile(file, "");
  }
  Sandbox box;
  std::string file;
};

TEST_F(BinaryLockTest, CountsAttachedProcessesAndTheLastRemovesTheSet) {
  qira::BinaryLock mine;
  ASSERT_TRUE(mine.create(file, kProject));
  EXPECT_EQ(mine.getReferenceCount(), 1);

  constexpr int kChildren = 3;
  std::vector<pid_t> children;
  Pipe attached, go[kChildren];
  for (int i = 0; i < kChildren; ++i) {
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      alarm(30);  // never outlive a broken test
      qira::BinaryLock theirs;
      bool ok = theirs.create(file, kProject);
      // Sent even when create failed, so that the parent is not left waiting. The failure travels
      // in the exit code instead.
      attached.send();
      go[i].receive();
      ok = theirs.finalize() && ok;
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (int i = 0; i < kChildren; ++i) ASSERT_TRUE(attached.receive());
  EXPECT_EQ(mine.getReferenceCount(), 1 + kChildren);
  for (int i = 0; i < kChildren; ++i) {
    go[i].send();
    EXPECT_EQ(exitCodeOf(children[i]), 0);
    // The parent and the children still attached: after the first child leaves, 3 - 0 = 3, and
    // after the last, 3 - 2 = 1.
    EXPECT_EQ(mine.getReferenceCount(), kChildren - i);
  }
  EXPECT_TRUE(setExists(file));
  EXPECT_TRUE(mine.finalize());
  EXPECT_FALSE(setExists(file)) << "the last user removes the set";
  // With no set attached the count is -1, which keeps it apart from a real count.
  EXPECT_EQ(mine.getReferenceCount(), -1);
}

TEST_F(BinaryLockTest, AttachingTwiceAndSharingInOneProcess) {
  qira::BinaryLock a, b;
  ASSERT_TRUE(a.create(file, kProject));
  ASSERT_TRUE(a.create(file, kProject));
  EXPECT_EQ(a.getReferenceCount(), 1) << "a second create adds no user";
  ASSERT_TRUE(b.create(file, kProject));
  EXPECT_EQ(a.getReferenceCount(), 2);
  EXPECT_TRUE(a.finalize());
  EXPECT_TRUE(setExists(file));
  // Detaching one object leaves the set to the other: users are counted per object, not per
  // process.
  EXPECT_EQ(b.getReferenceCount(), 1);
  {
    qira::BinaryLock c;  // the destructor detaches like finalize
    ASSERT_TRUE(c.create(file, kProject));
    EXPECT_EQ(b.getReferenceCount(), 2);
  }
  EXPECT_EQ(b.getReferenceCount(), 1);
  EXPECT_TRUE(b.finalize());
  EXPECT_FALSE(setExists(file));
}

TEST_F(BinaryLockTest, NoSetMeansEveryOperationFailsQuietly) {
  qira::BinaryLock lock;
  // ftok needs an existing file, so a missing path gives no key and create has nothing to attach
  // to.
  EXPECT_FALSE(lock.create(box.path("missing"), kProject));
  EXPECT_EQ(lock.getReferenceCount(), -1);
  EXPECT_FALSE(lock.wait());
  EXPECT_FALSE(lock.signal());
  EXPECT_FALSE(lock.release());
  // Finalizing a lock that was never attached counts as success, unlike the operations above.
  EXPECT_TRUE(lock.finalize());
}

TEST_F(BinaryLockTest, HolderExcludesOthersUntilReleaseOrDeath) {
  qira::BinaryLock mine;
  ASSERT_TRUE(mine.create(file, kProject));
  Pipe held, released;
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(30);  // never outlive a broken test
    qira::BinaryLock theirs;
    bool ok = theirs.create(file, kProject) && theirs.wait();
    held.send();
    released.receive();
    ok = theirs.release() && ok;
    // The child then exits without release or finalize. The kernel undoes its hold on the lock,
    // but not its entry in the user count.
    ok = theirs.wait() && ok;  // and end without giving it back
    _exit(ok ? 0 : 1);
  }
  ASSERT_TRUE(held.receive());
  // Unlike wait, signal only tries: it fails at once while the child holds the lock.
  EXPECT_FALSE(mine.signal()) << "taken elsewhere";
  released.send();
  EXPECT_EQ(exitCodeOf(child), 0);
  // The child died holding the lock: the system gave it back.
  EXPECT_TRUE(mine.wait());
  // The lock is not reentrant: a try fails even in the process that already holds it.
  EXPECT_FALSE(mine.signal());
  EXPECT_TRUE(mine.release());
  EXPECT_TRUE(mine.signal());
  EXPECT_TRUE(mine.release());
  // The dead child never detached: its count stays.
  EXPECT_EQ(mine.getReferenceCount(), 2);
  // The count falls from 2 to 1, not to 0, so this finalize does not remove the set.
  EXPECT_TRUE(mine.finalize());
  EXPECT_TRUE(setExists(file));
}

TEST_F(BinaryLockTest, WaitIsBoundedAndEndsWithTheRelease) {
  qira::BinaryLock mine;
  ASSERT_TRUE(mine.create(file, kProject));
  Pipe held, releaseSoon;
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(30);  // never outlive a broken test
    qira::BinaryLock theirs;
    bool ok = theirs.create(file, kProject) && theirs.wait();
    held.send();
    releaseSoon.receive();
    usleep(300 * 1000);  // the parent is waiting by now
    ok = theirs.release() && ok;
    _exit(ok ? 0 : 1);
  }
  ASSERT_TRUE(held.receive());
  // A monotonic clock, so that setting the wall clock during the test cannot change the measured
  // time.
  auto seconds = [] {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  };
  double start = seconds();
  // The child releases only after the byte sent below, so this wait has to run into its own limit.
  EXPECT_FALSE(mine.wait()) << "a holder that never lets go is given up on";
  EXPECT_GE(seconds() - start, 4.0);
  releaseSoon.send();
  start = seconds();
  EXPECT_TRUE(mine.wait()) << "taken as soon as the holder releases";
  // The child sleeps 0.3 seconds after the byte. Its sleep may begin a little before start is
  // read, hence the lower bound of 0.2.
  EXPECT_GE(seconds() - start, 0.2);
  EXPECT_TRUE(mine.release());
  EXPECT_EQ(exitCodeOf(child), 0);
}

TEST_F(BinaryLockTest, ConcurrentCreatorsMakeOneFreeLock) {
  constexpr int kChildren = 8;
  // Each child has its own pipes, so no child can take a sibling's byte.
  Pipe ready[kChildren], start[kChildren], attached[kChildren], finish[kChildren];
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      alarm(30);  // never outlive a broken test
      ready[i].send();
      start[i].receive();
      qira::BinaryLock lock;
      bool ok = lock.create(file, kProject);
      attached[i].send();
      finish[i].receive();  // hold the set until every sibling has attached
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  // All children must have reported before the first is started, so that their create calls fall
  // as close together as possible.
  for (int i = 0; i < kChildren; ++i) ASSERT_TRUE(ready[i].receive());
  for (int i = 0; i < kChildren; ++i) start[i].send();
  for (int i = 0; i < kChildren; ++i) ASSERT_TRUE(attached[i].receive());
  key_t key = ftok(file.c_str(), kProject);
  int id = semget(key, 0, 0);
  ASSERT_NE(id, -1);
  // Semaphore 0 counts the users and semaphore 1 is the lock, with 1 meaning free. A second
  // initialisation by a late creator would show up as a wrong value in one of them.
  EXPECT_EQ(semctl(id, 0, GETVAL), kChildren);
  EXPECT_EQ(semctl(id, 1, GETVAL), 1) << "the lock was made free exactly once";
  for (int i = 0; i < kChildren; ++i) finish[i].send();
  for (pid_t child : children) EXPECT_EQ(exitCodeOf(child), 0);
}

}  // namespace
