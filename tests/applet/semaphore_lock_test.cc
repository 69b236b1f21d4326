/*
 * Exercises a lock built on a System V semaphore set that processes find through a key file.
 * Semaphore 0 counts the attached lock objects, and semaphore 1 is 1 while the lock is free and 0
 * while it is held. The tests read both values from the kernel instead of relying on what the lock
 * object reports. Child processes act as competing holders, and Signal objects order their steps
 * against the parent's. A set lives from the first create to the last destroy, so each test
 * compares these values around those calls.
 */
#include "applet/semaphore_lock.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "applet/log_lock.h"
#include "tests/applet/child_process.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;

// Gives -1 when the set no longer exists, which matches none of the expected values.
int value(int semId, int number) { return semctl(semId, number, GETVAL); }

class SemaphoreLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keyFile = sandbox.path("key");
    ASSERT_TRUE(testing_support::writeFile(keyFile, ""));
    // ftok works from the file's device and inode numbers, so the key file has to exist first.
    key = ftok(keyFile.c_str(), kLogLockProjectId);
    ASSERT_NE(key, -1);
  }

  bool create(SemaphoreLock& lock) { return lock.create(keyFile.c_str(), kLogLockProjectId); }
  // With no IPC_CREAT this only looks the set up, so -1 means that it has been removed.
  int setId() const { return semget(key, 0, 0); }

  Sandbox sandbox;
  std::string keyFile;
  key_t key = -1;
};

TEST_F(SemaphoreLockTest, AttachesOnceAndLastToDetachRemovesSet) {
  SemaphoreLock first;
  SemaphoreLock second;
  EXPECT_EQ(first.getSemId(), -1);
  ASSERT_TRUE(create(first));
  ASSERT_TRUE(create(first));  // already attached: no second count
  ASSERT_TRUE(create(second));
  ASSERT_NE(setId(), -1);
  EXPECT_EQ(first.getSemId(), setId());
  EXPECT_EQ(value(setId(), 0), 2);
  EXPECT_EQ(value(setId(), 1), 1);

  EXPECT_TRUE(first.destroy());
  EXPECT_EQ(first.getSemId(), -1);
  ASSERT_NE(setId(), -1);
  EXPECT_EQ(value(setId(), 0), 1);
  EXPECT_TRUE(second.destroy());
  EXPECT_EQ(setId(), -1);
  EXPECT_TRUE(second.destroy());
}

TEST_F(SemaphoreLockTest, UnlockGivesBackOnlyAHeldLock) {
  SemaphoreLock lock;
  ASSERT_TRUE(create(lock));
  // An unlock without a held lock reports success but must not raise the semaphore: at 2 it would
  // let two holders in.
  EXPECT_TRUE(lock.unlock());
  EXPECT_EQ(value(setId(), 1), 1);
  ASSERT_TRUE(lock.lock());
  EXPECT_TRUE(lock.isLocked());
  EXPECT_EQ(value(setId(), 1), 0);
  EXPECT_TRUE(lock.unlock());
  EXPECT_FALSE(lock.isLocked());
  EXPECT_EQ(value(setId(), 1), 1);
  EXPECT_TRUE(lock.unlock());
  EXPECT_EQ(value(setId(), 1), 1);
}

TEST_F(SemaphoreLockTest, WithoutASetEveryLockFails) {
  SemaphoreLock lock;
  EXPECT_FALSE(lock.create(sandbox.path("missing/key").c_str(), kLogLockProjectId));
  EXPECT_FALSE(lock.create(nullptr, kLogLockProjectId));
  EXPECT_FALSE(lock.lock());
  // With nothing held or attached, unlock and destroy have no work to do and succeed.
  EXPECT_TRUE(lock.unlock());
  EXPECT_TRUE(lock.destroy());
}

TEST_F(SemaphoreLockTest, WaitIsBoundedAndKilledHolderGivesLockBack) {
  testing_support::Signal held;
  pid_t holder = testing_support::startChild([&] {
    SemaphoreLock lock;
    if (!create(lock) || !lock.lock()) return false;
    held.notify();
    // The child never gets past this loop, so neither unlock nor a destructor runs. Only the
    // kernel's undo can return what it took.
    for (;;) pause();
  });
  ASSERT_TRUE(held.wait());

  SemaphoreLock lock;
  ASSERT_TRUE(create(lock));
  lock.setWaitLimit(200);
  EXPECT_FALSE(lock.lock());
  EXPECT_FALSE(lock.isLocked());

  kill(holder, SIGKILL);
  // A death by signal is reported as 128 plus the signal number, 137 for SIGKILL.
  EXPECT_EQ(testing_support::waitChild(holder), 128 + SIGKILL);
  EXPECT_EQ(value(setId(), 0), 1);  // the holder's attachment is undone too
  EXPECT_TRUE(lock.lock());
  EXPECT_TRUE(lock.unlock());
}

TEST_F(SemaphoreLockTest, ConcurrentCreatorsFreeTheLockOnce) {
  constexpr int kChildren = 8;
  testing_support::Signal go, attached, leave;
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(testing_support::startChild([&] {
      if (!go.wait()) return false;
      SemaphoreLock lock;
      bool ok = create(lock);
      attached.notify();
      // Stay attached until the parent has counted.
      return leave.wait() && ok;
    }));
  }
  // One notify for each child, sent after all have been started, so that their create calls
  // overlap.
  for (int i = 0; i < kChildren; ++i) go.notify();
  for (int i = 0; i < kChildren; ++i) ASSERT_TRUE(attached.wait());

  ASSERT_NE(setId(), -1);
  EXPECT_EQ(value(setId(), 0), kChildren);
  // Had each creator set the semaphore up anew, the lock would be free more than once or the count
  // would have lost children.
  EXPECT_EQ(value(setId(), 1), 1);
  for (int i = 0; i < kChildren; ++i) leave.notify();
  for (pid_t child : children) EXPECT_EQ(testing_support::waitChild(child), 0);
}

TEST_F(SemaphoreLockTest, ForkedChildLeavesParentsSetAndLock) {
  SemaphoreLock lock;
  ASSERT_TRUE(create(lock));
  ASSERT_TRUE(lock.lock());
  // Taken before the child starts, so that the child inspects this very set.
  const int id = setId();
  // Read in the child right after each call: the child's exit would undo
  // what it changed with SEM_UNDO and hide it from the parent.
  int code = testing_support::runInChild([&] {
    // The child's copy of the object still says locked and attached. Both calls must succeed there
    // yet leave the parent's hold (0) and attachment (1) in place.
    return lock.unlock() && value(id, 1) == 0 && lock.destroy() && value(id, 0) == 1;
  });
  EXPECT_EQ(code, 0);
  ASSERT_NE(setId(), -1);
  EXPECT_EQ(value(setId(), 0), 1);
  EXPECT_EQ(value(setId(), 1), 0);
  EXPECT_TRUE(lock.unlock());
  EXPECT_TRUE(lock.destroy());
  EXPECT_EQ(setId(), -1);
}

TEST_F(SemaphoreLockTest, TryLockTakesOnlyAFreeLock) {
  testing_support::Signal held, release, released;
  pid_t holder = testing_support::startChild([&] {
    SemaphoreLock lock;
    if (!create(lock) || !lock.lock()) return false;
    held.notify();
    // The signal is used twice: first to let the holder unlock, then to let it exit after the
    // parent's checks.
    bool ok = release.wait() && lock.unlock();
    released.notify();
    return ok && release.wait();
  });
  ASSERT_TRUE(held.wait());
  SemaphoreLock lock;
  ASSERT_TRUE(create(lock));
  EXPECT_FALSE(lock.tryLock());
  EXPECT_FALSE(lock.isLocked());
  lock.setWaitLimit(100);
  // Cleared so that the EAGAIN below can only come from this lock call.
  errno = 0;
  EXPECT_FALSE(lock.lock());
  EXPECT_EQ(errno, EAGAIN) << "a wait that ran out says so";
  release.notify();
  ASSERT_TRUE(released.wait());
  EXPECT_TRUE(lock.tryLock());
  EXPECT_TRUE(lock.isLocked());
  EXPECT_EQ(value(setId(), 1), 0);
  EXPECT_TRUE(lock.unlock());
  EXPECT_EQ(value(setId(), 1), 1);
  release.notify();
  EXPECT_EQ(testing_support::waitChild(holder), 0);
}

}  // namespace
