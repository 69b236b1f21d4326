/*
 * Checks the default log target from the outside: tests set a file and level, register the target
 * with the logging core, log through a qira::Logger and then read the file back. The core is a
 * single shared object while the targets are locals, so a test unregisters its target before it
 * reads the file. Other tests work on the target directly, for its time stamps, marker files, file
 * modes and the semaphore lock that guards a file. Conditions that would disturb the test process
 * are set up in a forked child, and the cases about file ownership run only as root.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "tests/logging/log_test_fixture.h"

namespace {

using logging_test::splitLines;
using testing_support::pathExists;
using testing_support::readFile;
using testing_support::writeFile;

// Opens the protected state of a target for checks.
class InspectableTarget : public qira::LogTargetDefault {
 public:
  explicit InspectableTarget(const char* id) : qira::LogTargetDefault(id) {}
  bool valid() const { return isValid; }
  const std::string& path() const { return filePath; }
  const std::string& name() const { return fileName; }
  // Returned by reference, so that a test sees the state of the target's own stream, such as its
  // bad bit.
  qira::LogFileStream& fileStream() { return stream; }
};

class LogTargetDefaultTest : public logging_test::LogTest {
 protected:
  qira::LoggingCore* core = qira::LoggingCore::getInstance();

  // The id of the calling thread, which is the one expected in the lines because these tests log
  // from the thread they run on.
  std::string tid() const { return std::to_string(gettid()); }
};

TEST_F(LogTargetDefaultTest, LineFormatWithFixedClock) {
  InspectableTarget target("FMT");
  // Without this the target would stay at INFO, and the rows with levels 10, 20 and 15 would leave
  // no line.
  target.setLogLevel(qira::LOG_TRACE);
  ASSERT_TRUE(target.setLogFile("Format.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  qira::Logger logger("FMT", "12345", "KRV", "sub", "comp");

  struct Row {
    int level;
    const char* name;
  };
  // A name belongs to one exact number. A value in between, such as 35 or 15, or beyond the range,
  // such as 1000, is not rounded to a neighbour but written as ALL.
  const Row rows[] = {{10, "TRACE"}, {20, "DEBUG"}, {30, "INFO"}, {40, "WARN"},
                      {50, "ERROR"}, {60, "FATAL"}, {70, "NONE"}, {35, "ALL"},
                      {15, "ALL"},   {1000, "ALL"}};
  for (const Row& row : rows)
    logger.log(static_cast<qira::Log_Level>(row.level), nullptr, nullptr, "message %s", row.name);
  // Code and detail filled, and a record time of one second after 1970.
  core->log("FMT", qira::LOG_WARN, "s", "d", "sd", "c", "CODE", "DETAIL", "timed", 1000);
  core->unregisterTarget(&target);

  std::vector<std::string> lines = splitLines(readFile(logPath("Format.log")));
  ASSERT_EQ(lines.size(), std::size(rows) + 1);
  for (size_t i = 0; i < std::size(rows); ++i) {
    // Logger gives no code or detail, so the two fields before the thread id are empty, yet keep
    // their separators. The fixed clock makes the stamp the same in each row.
    std::string expected = std::string(logging_test::kFixedStamp) + " | [" + rows[i].name +
                           "] | 12345 | KRV | sub | comp |  |  | " + tid() + " | message " +
                           rows[i].name;
    EXPECT_EQ(lines[i], expected) << "level " << rows[i].level;
  }
  EXPECT_EQ(lines.back(),
            "01/01/70 00:00:01:000 | [WARN] | s | d | sd | c | CODE | DETAIL | " + tid() + " | timed");
  EXPECT_EQ(readFile(logPath("Format.log")).back(), '\n');
}

TEST_F(LogTargetDefaultTest, TimeStampIgnoresTheHostsLocale) {
  // A locale with another date order must not change the line.
  const char* found = nullptr;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "en_GB.UTF-8"})
    if ((found = setlocale(LC_ALL, name))) break;
  if (!found) GTEST_SKIP() << "no locale with another date order installed";
  InspectableTarget target("LOC");
  char stamp[qira::LogTargetDefault::kTimeBufferSize];
  target.getTimeStr(logging_test::kFixedMillis, stamp);
  EXPECT_STREQ(stamp, logging_test::kFixedStamp);
  // The milliseconds are padded to three digits: 1797685509007 leaves 7 after the whole seconds,
  // which must appear as 007.
  target.getTimeStr(1797685509007ull, stamp);
  EXPECT_STREQ(stamp, "12/19/26 13:05:09:007");
  // The locale belongs to the whole process, so it is put back for the tests that run afterwards.
  setlocale(LC_ALL, "C");
}

TEST_F(LogTargetDefaultTest, TimeStampFollowsAChangeOfTimeZone) {
  InspectableTarget target("TZ");
  char stamp[qira::LogTargetDefault::kTimeBufferSize];
  target.getTimeStr(logging_test::kFixedMillis, stamp);
  EXPECT_STREQ(stamp, logging_test::kFixedStamp);
  // The host changes its zone without calling tzset; shown from the next second.
  box.set("TZ", "JST-9");
  // In a POSIX zone string the sign is reversed, so JST-9 lies nine hours ahead of UTC. With the
  // added second, 13:05:09 becomes 22:05:10, and the milliseconds stay at 042.
  target.getTimeStr(logging_test::kFixedMillis + 1000, stamp);
  EXPECT_STREQ(stamp, "12/19/26 22:05:10:042");
}

TEST_F(LogTargetDefaultTest, ThreadIdOnlyAfterTheOldSystems) {
  struct Row {
    const char* version;  // nullptr: not known
    bool carriesId;
  };
  // The old systems are recognised by a version with three parts: 10.5.8 drops the id, but a bare
  // 10.5 keeps it, as does a version that is not known.
  const Row rows[] = {{nullptr, true}, {"10.5.8", false}, {"10.4.11", false},
                      {"10.6.0", true}, {"11.0.0", true},  {"10.5", true}};
  for (const Row& row : rows) {
    if (row.version)
      box.set("ZEV_OS_VERSION", row.version);
    else
      box.unset("ZEV_OS_VERSION");
    // Built inside the loop, after the variable is set, so the row's version holds for the
    // target's whole life.
    InspectableTarget target("TID");
    EXPECT_EQ(target.getCurrentThreadID(), row.carriesId ? tid() : "")
        << (row.version ? row.version : "unknown");
  }
}

TEST_F(LogTargetDefaultTest, InfoTargetDropsDebugAndWritesTheRest) {
  InspectableTarget target("LVL");
  ASSERT_TRUE(target.setLogFile("Level.log", nullptr));
  qira::Logger logger("LVL");
  logger.info("before registration");
  ASSERT_TRUE(core->registerTarget(&target));
  // 29 and 30 mark the edge: a target at INFO drops what lies below 30 and writes 30 itself and
  // all that lies above.
  for (int level : {10, 20, 29, 30, 40, 50, 60, 70})
    logger.log(static_cast<qira::Log_Level>(level), "", "", "%d", level);
  core->unregisterTarget(&target);
  logger.info("after unregistration");
  std::vector<std::string> lines = splitLines(readFile(logPath("Level.log")));
  std::vector<std::string> messages;
  // The message is what follows the last separator. This works as long as the message does not
  // contain " | " itself.
  for (const std::string& line : lines) messages.push_back(line.substr(line.rfind(" | ") + 3));
  EXPECT_EQ(messages, (std::vector<std::string>{"30", "40", "50", "60", "70"}));
}

TEST_F(LogTargetDefaultTest, MarkerFilesOnlyAddDetail) {
  struct Row {
    const char* name;
    std::vector<std::string> markers;  // a trailing "/" makes a folder
    int requested;
    int expected;
  };
  // A lower number means more detail, so a marker may lower the requested level but never raise
  // it: a debug marker turns 30 into 20 and leaves 10 alone. The target's own markers come before
  // the shared krv ones, and trace before debug. That is why an own debug marker next to krv.trace
  // gives 20, not 10.
  const Row rows[] = {
      {"none", {}, 30, 30},
      {"own trace", {"Nemra.trace"}, 60, 10},
      {"own debug lowers", {"Nemra.debug"}, 30, 20},
      {"own debug keeps trace", {"Nemra.debug"}, 10, 10},
      {"own debug keeps debug", {"Nemra.debug"}, 20, 20},
      {"own debug wins over krv.trace", {"Nemra.debug", "krv.trace"}, 30, 20},
      {"own trace before own debug", {"Nemra.trace", "Nemra.debug"}, 30, 10},
      {"krv.trace", {"krv.trace"}, 60, 10},
      {"krv.debug lowers fatal", {"krv.debug"}, 60, 20},
      {"krv.debug keeps trace", {"krv.debug"}, 10, 10},
      {"folder marker ignored", {"Nemra.trace/"}, 30, 30},
      {"folder then krv.debug", {"Nemra.trace/", "krv.debug"}, 30, 20},
      {"other file's marker", {"Other.trace"}, 30, 30},
  };
  for (const Row& row : rows) {
    for (const std::string& m : row.markers) {
      if (m.back() == '/')
        mkdir(logPath(m).c_str(), 0755);
      else
        writeFile(logPath(m), "");
    }
    InspectableTarget target("MRK");
    // The file comes before the level because the own markers go by its name: Nemra.log looks for
    // Nemra.trace and Nemra.debug, and Other.trace has no effect on it.
    ASSERT_TRUE(target.setLogFile("Nemra.log", nullptr)) << row.name;
    target.setLogLevel(static_cast<qira::Log_Level>(row.requested));
    EXPECT_EQ(target.getLogLevel(), row.expected) << row.name;
    for (const std::string& m : row.markers) {
      std::string p = logPath(m);
      if (m.back() == '/') p.pop_back();
      // remove() deletes a file as well as an empty folder, so one call clears both kinds of
      // marker and none reaches the next row.
      remove(p.c_str());
    }
  }
}

TEST_F(LogTargetDefaultTest, SetLogFileNamesAndFolders) {
  // Registered without setLogFile: QIRA.log in the Logs folder.
  InspectableTarget plain("DEF");
  ASSERT_TRUE(core->registerTarget(&plain));
  qira::Logger("DEF").info("x");
  core->unregisterTarget(&plain);
  EXPECT_EQ(splitLines(readFile(logPath("QIRA.log"))).size(), 1u);

  InspectableTarget target("SLF");
  // The first argument is a bare file name; the folder goes into the second. A name with a slash
  // is refused, whether relative or absolute, and leaves the target invalid, so the core does not
  // accept it either.
  EXPECT_FALSE(target.setLogFile("sub/Nemra.log", nullptr));
  EXPECT_FALSE(target.valid());
  EXPECT_FALSE(core->registerTarget(&target));
  EXPECT_FALSE(target.setLogFile((box.logsFolder() + "/Nemra.log").c_str(), nullptr));

  ASSERT_TRUE(target.setLogFile("Nemra.log", nullptr));
  EXPECT_EQ(target.path(), logPath("Nemra.log"));
  EXPECT_TRUE(pathExists(logPath("Nemra.log")));

  // An empty name keeps the file name in the new folder.
  std::string other = box.path("other");
  testing_support::makeFolders(other);
  ASSERT_TRUE(target.setLogFile("", other.c_str()));
  EXPECT_EQ(target.path(), other + "/Nemra.log");
  EXPECT_EQ(target.name(), "Nemra.log");
  EXPECT_TRUE(pathExists(other + "/Nemra.log"));

  // A folder that does not exist cannot hold the file.
  EXPECT_FALSE(target.setLogFile("Nemra.log", box.path("missing").c_str()));
  // The target had a working file in the other folder, but a failed setLogFile does not fall back
  // to it: the target cannot be registered until a later call succeeds.
  EXPECT_FALSE(core->registerTarget(&target));
}

TEST_F(LogTargetDefaultTest, CreatedFileIsSharedExistingFileKeepsItsMode) {
  // Under this mask a plain open with mode 0666 would give 0600. Finding 0666 below shows that the
  // mode of a new file does not depend on the mask of the process that happens to create it.
  mode_t old = umask(077);
  InspectableTarget target("MOD");
  ASSERT_TRUE(target.setLogFile("New.log", nullptr));
  struct stat st;
  ASSERT_EQ(stat(logPath("New.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  writeFile(logPath("Old.log"), "kept\n");
  chmod(logPath("Old.log").c_str(), 0640);
  // Opening a file that already exists must neither widen its 0640 nor truncate it.
  ASSERT_TRUE(target.setLogFile("Old.log", nullptr));
  ASSERT_EQ(stat(logPath("Old.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(readFile(logPath("Old.log")), "kept\n");
  // The mask is process-wide, so the old one is put back for the tests that follow.
  umask(old);
}

TEST_F(LogTargetDefaultTest, LinksAndSpecialFilesAreNotOpened) {
  testing_support::makeFolders(box.logsFolder());
  std::string victim = box.path("victim");
  writeFile(victim, "untouched");
  ASSERT_EQ(symlink(victim.c_str(), logPath("Link.log").c_str()), 0);
  // An ordinary blocking open of a FIFO for writing waits until a reader turns up. None does here,
  // so the target has to refuse without such a wait, or the test would hang.
  ASSERT_EQ(mkfifo(logPath("Fifo.log").c_str(), 0666), 0);
  InspectableTarget target("LNK");
  EXPECT_FALSE(target.setLogFile("Link.log", nullptr));
  EXPECT_FALSE(target.setLogFile("Fifo.log", nullptr));
  EXPECT_FALSE(core->registerTarget(&target));
  EXPECT_EQ(readFile(victim), "untouched");
}

TEST_F(LogTargetDefaultTest, MessageLengthsAndLineBreaks) {
  InspectableTarget target("LEN");
  ASSERT_TRUE(target.setLogFile("Len.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  std::string longText(5000, 'x');
  qira::Logger("LEN").info("%s", longText.c_str());
  // The core takes a finished message and writes all 5000 bytes of it, whereas the logger's
  // formatted message above is cut to 4094.
  core->log("LEN", qira::LOG_INFO, "", "", "", "", "", "", longText.c_str(), 0);
  qira::Logger("LEN").info("first\nsecond");
  core->unregisterTarget(&target);

  std::vector<std::string> lines = splitLines(readFile(logPath("Len.log")));
  // Four lines from three records: the line break inside the last message is written as it is, so
  // "second" stands on a line of its own without stamp or fields.
  ASSERT_EQ(lines.size(), 4u);
  auto message = [](const std::string& line) { return line.substr(line.rfind(" | ") + 3); };
  EXPECT_EQ(message(lines[0]), std::string(4094, 'x'));
  EXPECT_EQ(message(lines[1]), longText);
  EXPECT_EQ(message(lines[2]), "first");
  EXPECT_EQ(lines[3], "second");
}

TEST_F(LogTargetDefaultTest, FailedStreamIsReopenedOnTheNextLine) {
  InspectableTarget target("RE");
  ASSERT_TRUE(target.setLogFile("Re.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  // Inserting a null character pointer into a stream sets its bad bit, which gives a failed stream
  // without having to break the file.
  EXPECT_FALSE(target.WriteStream(nullptr));
  EXPECT_TRUE(target.fileStream().bad());
  qira::Logger("RE").info("still written");
  core->unregisterTarget(&target);
  std::vector<std::string> lines = splitLines(readFile(logPath("Re.log")));
  // Exactly one line: the failed write left nothing in the file, and the record that caused the
  // reopening was not lost.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("still written"), std::string::npos);
}

TEST_F(LogTargetDefaultTest, MovingARegisteredTargetMovesItsLock) {
  InspectableTarget target("MV");
  ASSERT_TRUE(target.setLogFile("First.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  qira::BinaryLock onFirst;
  ASSERT_TRUE(onFirst.create(logPath("First.log"), qira::LogTargetDefault::kLockProjectNumber));
  // Two locks made from the same path and project number share one semaphore set. The count of 2
  // is the registered target's reference plus that of onFirst.
  EXPECT_EQ(onFirst.getReferenceCount(), 2);

  ASSERT_TRUE(target.setLogFile("Second.log", nullptr));
  // The target has given up its reference to the first file's lock, and onFirst is the one that
  // remains. A target that kept it would leave the count at 2 and the semaphores in use.
  EXPECT_EQ(onFirst.getReferenceCount(), 1);
  qira::BinaryLock onSecond;
  ASSERT_TRUE(onSecond.create(logPath("Second.log"), qira::LogTargetDefault::kLockProjectNumber));
  EXPECT_EQ(onSecond.getReferenceCount(), 2);

  qira::Logger("MV").info("moved");
  core->unregisterTarget(&target);
  EXPECT_EQ(onSecond.getReferenceCount(), 1);
  EXPECT_TRUE(readFile(logPath("First.log")).empty());
  EXPECT_EQ(splitLines(readFile(logPath("Second.log"))).size(), 1u);
}

TEST_F(LogTargetDefaultTest, RecordsWaitForTheLockOfAnotherHolder) {
  InspectableTarget target("HELD");
  ASSERT_TRUE(target.setLogFile("Held.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  qira::BinaryLock other;
  ASSERT_TRUE(other.create(logPath("Held.log"), qira::LogTargetDefault::kLockProjectNumber));
  // signal() takes the lock and reports at once whether it could. It does not nest: a second call
  // on the same object fails, and a single release() frees the lock.
  ASSERT_TRUE(other.signal());
  EXPECT_FALSE(other.signal());  // held
  ASSERT_TRUE(other.release());
  qira::Logger("HELD").info("free again");
  core->unregisterTarget(&target);
  EXPECT_EQ(splitLines(readFile(logPath("Held.log"))).size(), 1u);
}

TEST_F(LogTargetDefaultTest, CleanFileEmptiesOrMakesTheLiveFileButFollowsNoLink) {
  InspectableTarget target("CLN");
  ASSERT_TRUE(target.setLogFile("Clean.log", nullptr));
  const std::string live = logPath("Clean.log");
  ASSERT_TRUE(writeFile(live, "old line\n"));
  EXPECT_TRUE(target.cleanFile());
  EXPECT_EQ(readFile(live), "");

  // A live file that is missing is made, shared like every live file.
  ASSERT_EQ(remove(live.c_str()), 0);
  mode_t old = umask(077);
  // Under the mask 077 a plain create would give 0600, so the 0666 checked below must have been
  // set on purpose.
  EXPECT_TRUE(target.cleanFile());
  umask(old);
  struct stat st;
  // lstat looks at the name itself. stat would follow a link and could report a regular file where
  // there is none.
  ASSERT_EQ(lstat(live.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  // A link in its place is neither followed nor replaced.
  const std::string victim = box.path("victim");
  ASSERT_TRUE(writeFile(victim, "untouched"));
  ASSERT_EQ(remove(live.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), live.c_str()), 0);
  // The call has to report failure here; true would tell the caller that the live file is empty
  // when nothing was done.
  EXPECT_FALSE(target.cleanFile());
  EXPECT_EQ(readFile(victim), "untouched");
}

TEST_F(LogTargetDefaultTest, AFailedReopenGivesTheLockBack) {
  InspectableTarget target("BAD");
  ASSERT_TRUE(target.setLogFile("Bad.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  qira::BinaryLock observer;
  ASSERT_TRUE(observer.create(logPath("Bad.log"), qira::LogTargetDefault::kLockProjectNumber));
  // Spoils the stream on purpose, so that the next record goes through the reopening path, with
  // the lock already taken.
  EXPECT_FALSE(target.WriteStream(nullptr));
  // The stream is bad, and a folder in the file's place cannot be reopened.
  ASSERT_EQ(remove(logPath("Bad.log").c_str()), 0);
  ASSERT_EQ(mkdir(logPath("Bad.log").c_str(), 0755), 0);
  qira::Logger("BAD").info("nowhere to go");
  // A second lock object on the same semaphores gets the lock only if the failed line has released
  // it. If it were kept, the other processes that write to this file would have to wait.
  EXPECT_TRUE(observer.signal()) << "the line must give the lock back";
  EXPECT_TRUE(observer.release());
  core->unregisterTarget(&target);
  rmdir(logPath("Bad.log").c_str());
}

TEST_F(LogTargetDefaultTest, AStuckLockCostsNoLineAndIsTakenAgainOnceFree) {
  InspectableTarget target("STK");
  // Two records are logged while the lock is held, and each may wait up to this limit, so a small
  // value keeps the test short.
  target.setLockWaitLimit(100);
  ASSERT_TRUE(target.setLogFile("Stuck.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  // With a count and flags of 0, semget finds an existing set and creates none. An id other than
  // -1 therefore shows that registering the target has made the semaphores.
  const int id = semget(ftok(logPath("Stuck.log").c_str(), qira::LogTargetDefault::kLockProjectNumber), 0, 0);
  ASSERT_NE(id, -1);

  // The lock is held by another process, so its pid tells the holder's operations apart from those
  // of this test.
  logging_test::LockHolder holder;
  ASSERT_TRUE(holder.start(logPath("Stuck.log")));
  qira::Logger logger("STK");
  logger.info("while held %d", 1);
  logger.info("while held %d", 2);
  // Only tried, never taken: the holder did the last operation on the lock.
  EXPECT_EQ(semctl(id, 1, GETPID), holder.pid());
  EXPECT_TRUE(holder.stop());
  logger.info("free again");
  EXPECT_EQ(semctl(id, 1, GETPID), getpid()) << "the free lock is taken again";
  core->unregisterTarget(&target);

  std::vector<std::string> lines = splitLines(readFile(logPath("Stuck.log")));
  ASSERT_EQ(lines.size(), 3u);
  const char* messages[] = {"while held 1", "while held 2", "free again"};
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].substr(lines[i].rfind(" | ") + 3), messages[i]);
}

TEST_F(LogTargetDefaultTest, AFullDiskLeavesWholeLinesOnly) {
  testing_support::makeFolders(box.logsFolder());
  const std::string live = logPath("Full.log");
  std::string earlier;
  for (int i = 0; i < 20; ++i) earlier += "earlier line " + std::to_string(i) + "\n";
  ASSERT_TRUE(writeFile(live, earlier));
  // The size limit, the ignored signal and the alarm apply to a whole process. In a child they end
  // with it and cannot affect the other tests.
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(30);  // never outlive a broken test
    // A file size limit stands in for a full disk: the next line fits only
    // in part, and the write after that part fails.
    signal(SIGXFSZ, SIG_IGN);
    InspectableTarget target("FULL");
    qira::LoggingCore* core = qira::LoggingCore::getInstance();
    if (!target.setLogFile("Full.log", nullptr) || !core->registerTarget(&target)) _exit(2);
    qira::Logger logger("FULL");
    // Leaves room for 20 bytes, less than the 21 characters of the time stamp alone, so the write
    // breaks off inside the first field. Only the soft limit is lowered, which lets the child
    // raise it again below.
    struct rlimit limit = {static_cast<rlim_t>(earlier.size() + 20), RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    logger.info("cut short %s", std::string(200, 'x').c_str());
    limit.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &limit);
    logger.info("room again");
    core->unregisterTarget(&target);
    // _exit leaves without running the exit handlers and buffered output the child inherited from
    // the test program. Status 2 above means that the setup failed, 0 that the child came through.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by its alarm was killed by a signal and has not exited, so it fails here instead
  // of being taken for a result.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const std::string text = readFile(live);
  ASSERT_EQ(text.substr(0, earlier.size()), earlier);
  std::vector<std::string> added = splitLines(text.substr(earlier.size()));
  // One line is expected, not two: the piece of the first record that did fit has been taken out
  // again, so "room again" starts on a line of its own directly behind the earlier ones.
  ASSERT_EQ(added.size(), 1u) << text.substr(earlier.size());
  EXPECT_TRUE(std::regex_match(
      added[0], std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \| \[INFO\] \|  \|  \|  \|  \|  \|  \| \d+ \| room again)")))
      << added[0];
}

TEST_F(LogTargetDefaultTest, RootHonoursNoMarkerAndWritesNothingThroughALink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // Root-only places that links in the user's home point at.
  const std::string secret = box.path("secret");
  testing_support::makeFolders(secret + "/Logs");
  chmod(secret.c_str(), 0700);
  for (const char* name : {"Nemra.trace", "krv.trace", "Logs/krv.trace"})
    ASSERT_TRUE(writeFile(secret + "/" + name, ""));
  // Collects the names in the secret folder and in its Logs folder, each with its folder in front
  // so that equal names stay apart. The dot entries are included, but they are the same before and
  // after and do not disturb the comparison.
  auto listing = [&] {
    std::set<std::string> names;
    for (const char* folder : {"", "/Logs"}) {
      DIR* dir = opendir((secret + folder).c_str());
      if (!dir) continue;
      while (struct dirent* entry = readdir(dir)) names.insert(std::string(folder) + "/" + entry->d_name);
      closedir(dir);
    }
    return names;
  };
  const std::set<std::string> before = listing();
  const std::string library = box.home() + "/Library";

  struct Row {
    const char* name;
    const char* link;    // below the home
    const char* target;  // below secret
  } rows[] = {
      {"own marker is a link", "/Library/Logs/Nemra.trace", "/Nemra.trace"},
      {"shared marker is a link", "/Library/Logs/krv.trace", "/krv.trace"},
      {"Logs is a link", "/Library/Logs", ""},
      {"Library is a link", "/Library", ""},
  };
  for (const Row& row : rows) {
    // Each row starts from a fresh Library, since the row before has replaced some part of it with
    // a link.
    testing_support::removeTree(library);
    ASSERT_EQ(chown(box.home().c_str(), 0, 0), 0);
    testing_support::makeFolders(box.logsFolder());
    const std::string link = box.home() + row.link;
    // makeFolders has just created Library/Logs as real folders, and symlink fails if the name
    // exists. Whatever stands in the link's place therefore goes first.
    testing_support::removeTree(link);
    ASSERT_EQ(symlink((secret + row.target).c_str(), link.c_str()), 0) << row.name;
    // Now the home belongs to another user than the process, which is the situation under test:
    // root working in folders that a user controls.
    ASSERT_EQ(chown(box.home().c_str(), 65534, 65534), 0);

    InspectableTarget target("RLK");
    // The result is left unchecked because it may differ by row: with a linked marker the Logs
    // folder is still a real one, with a linked folder it is not. What counts is the level and the
    // listing below.
    target.setLogFile("Nemra.log", nullptr);
    target.setLogLevel(qira::LOG_INFO);
    // The places the links point at hold trace markers, so a marker that was honoured would show
    // up here as level 10 instead of 30.
    EXPECT_EQ(target.getLogLevel(), qira::LOG_INFO) << row.name;
    if (core->registerTarget(&target)) {
      qira::Logger("RLK").info("a line");
      core->unregisterTarget(&target);
    }
    EXPECT_EQ(listing(), before) << row.name;
  }
  ASSERT_EQ(chown(box.home().c_str(), 0, 0), 0);
}

TEST_F(LogTargetDefaultTest, RootUsesNoFileOfTheLogsFolderThatHasOtherNames) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // A file only root may read or write, large enough to be rotated.
  const std::string secret = box.path("secret");
  testing_support::makeFolders(secret);
  chmod(secret.c_str(), 0700);
  const std::string victim = secret + "/root-only";
  std::string content;
  while (content.size() < 10485760) content += "root only " + std::to_string(content.size()) + "\n";
  const std::string live = logPath("Nemra.log");
  // What the user does where hard links to other users' files are allowed.
  auto linkInPlace = [&] {
    // link() fails if the name exists, so the live file has to go first. In the first row there is
    // none yet, which is why the result of remove() is ignored.
    remove(live.c_str());
    return link(victim.c_str(), live.c_str()) == 0;
  };
  struct Row {
    const char* name;
    // Acts on a fresh target, planting the link at its moment; returns the
    // line that must be in the live file afterwards, or "" for none.
    std::string (*act)(InspectableTarget& target, const std::function<bool()>& plant);
  } rows[] = {
      {"opened for appending",
       [](InspectableTarget& target, const std::function<bool()>& plant) -> std::string {
         // The setup errors are returned as if they were the expected line. No such line is ever
         // logged, so the comparison further down fails and names the step that went wrong.
         if (!plant() || !target.setLogFile("Nemra.log", nullptr)) return "not set";
         if (!qira::LoggingCore::getInstance()->registerTarget(&target)) return "not registered";
         qira::Logger("HLN").info("appended");
         qira::LoggingCore::getInstance()->unregisterTarget(&target);
         return "appended";
       }},
      {"emptied",
       [](InspectableTarget& target, const std::function<bool()>& plant) -> std::string {
         // Here the target has opened its own file before the link takes that name, so cleanFile()
         // must look at what the name stands for now.
         if (!target.setLogFile("Nemra.log", nullptr) || !plant()) return "not set";
         return target.cleanFile() ? "" : "not emptied";
       }},
      {"rotated an hour later",
       [](InspectableTarget& target, const std::function<bool()>& plant) -> std::string {
         if (!target.setLogFile("Nemra.log", nullptr)) return "not set";
         if (!qira::LoggingCore::getInstance()->registerTarget(&target)) return "not registered";
         platform::advanceClock(3600 * 1000);
         qira::Logger("HLN").info("an hour later");
         // Planting removes the live file together with the line "an hour later". That leaves
         // "after the check" as the single line expected at the end.
         if (!plant()) return "not planted";
         qira::Logger("HLN").info("after the check");
         qira::LoggingCore::getInstance()->unregisterTarget(&target);
         return "after the check";
       }},
  };
  for (const Row& row : rows) {
    testing_support::makeFolders(box.logsFolder());
    // Written anew for each row, so that damage done in one row cannot show up in the next.
    ASSERT_TRUE(writeFile(victim, content));
    chmod(victim.c_str(), 0600);
    ASSERT_EQ(chown(box.home().c_str(), 65534, 65534), 0);
    InspectableTarget target("HLN");
    const std::string expected = row.act(target, linkInPlace);
    ASSERT_EQ(chown(box.home().c_str(), 0, 0), 0);

    struct stat victimStat, liveStat;
    ASSERT_EQ(stat(victim.c_str(), &victimStat), 0);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts on failure, and each is
    // more than ten megabytes long.
    EXPECT_TRUE(readFile(victim) == content) << row.name << ": the root-only file is untouched";
    ASSERT_EQ(lstat(live.c_str(), &liveStat), 0) << row.name;
    // Equal inode numbers would mean that the live name is still the planted link. A different
    // inode with a link count of 1 shows a file that no other name leads to.
    EXPECT_NE(liveStat.st_ino, victimStat.st_ino) << row.name << ": the name has a file of its own";
    EXPECT_EQ(liveStat.st_nlink, 1u) << row.name;
    std::vector<std::string> lines = splitLines(readFile(live));
    if (expected.empty()) {
      EXPECT_TRUE(lines.empty()) << row.name;
    } else {
      ASSERT_EQ(lines.size(), 1u) << row.name << ": " << expected;
      EXPECT_EQ(lines[0].substr(lines[0].rfind(" | ") + 3), expected) << row.name;
    }
    DIR* dir = opendir(box.logsFolder().c_str());
    ASSERT_NE(dir, nullptr);
    while (struct dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Looks at each file in the folder, not just the live one, because a rotation could have
      // copied the content into a file with another name.
      EXPECT_EQ(readFile(logPath(name)).find("root only"), std::string::npos)
          << row.name << ": copied into " << name;
    }
    closedir(dir);
    // The next row needs an empty folder: files left by this one would be searched again and could
    // blur the result.
    testing_support::removeTree(box.logsFolder());
  }
}

// The message as vsnprintf makes it with the target's limit of 4094 bytes.
std::string printfMessage(const char* format, ...) {
  char buffer[4096];
  buffer[0] = '\0';
  va_list arguments;
  va_start(arguments, format);
  // The size passed is 4095 and includes the terminating null, which leaves the 4094 bytes of text
  // that the target writes at most.
  vsnprintf(buffer, sizeof buffer - 1, format, arguments);
  va_end(arguments);
  return buffer;
}

TEST_F(LogTargetDefaultTest, EveryFormatGivesWhatPrintfGives) {
  InspectableTarget target("PRF");
  ASSERT_TRUE(target.setLogFile("Printf.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  qira::Logger logger("PRF");
  const std::string longText(5000, 'y');
  // Hands a null pointer to %s as a run-time value rather than a literal. The expected text is
  // whatever the C library prints for it, so the test does not spell it out.
  const std::vector<const char*> nothing = {nullptr};
  std::vector<std::string> expected;
  // Each row logs and remembers what printf makes of the same arguments.
#define ROW(...)                                 \
  do {                                           \
    logger.info(__VA_ARGS__);                    \
    expected.push_back(printfMessage(__VA_ARGS__)); \
  } while (0)
  ROW("plain text");
  // The smallest int is written as a subtraction because 2147483648 does not fit into an int, so
  // the plain literal with a minus sign would have a wider type and not match %d. The long in the
  // next row is built the same way.
  ROW("%d %i %u %%", -2147483647 - 1, 42, 4294967295u);
  ROW("%ld %lu %lld %llu", -9223372036854775807L - 1, 18446744073709551615UL, -5LL, 7ULL);
  ROW("%zu %zd", static_cast<size_t>(123), static_cast<ssize_t>(-4));
  ROW("%s and %s", "text", nothing[0]);
  ROW("%c%c%c", 'a', 'b', 'c');
  // A null character ends the message: printfMessage returns its buffer as a C string, so "cut at
  // " is expected and " here" is lost on both sides.
  ROW("cut at %c here", '\0');
  ROW("%5d|%-3s|%.2f|%x|%p", 7, "ab", 2.5, 255, static_cast<void*>(nullptr));
  ROW("%s then %05d", "mixed", 12);
  ROW("%s", longText.c_str());
  // The 5000 characters already go beyond the limit, so nothing of the number may appear. The cut
  // applies to the whole message, not to each argument.
  ROW("%s%d", longText.c_str(), 12345);
#undef ROW
  core->unregisterTarget(&target);
  std::vector<std::string> lines = splitLines(readFile(logPath("Printf.log")));
  ASSERT_EQ(lines.size(), expected.size());
  // The message is found by counting from the left: behind "] | " come six empty fields of three
  // separator characters each, then the thread id and one more separator. Its start therefore does
  // not depend on what the message contains.
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].substr(lines[i].find(" | ", lines[i].find("] | ") + 4 + 6 * 3) + 3),
              expected[i])
        << "row " << i;
}

TEST_F(LogTargetDefaultTest, LinesLongerThanTheThreadsBufferStayWhole) {
  InspectableTarget target("LNG");
  ASSERT_TRUE(target.setLogFile("Long.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  // The two records are long in different ways: the first has a field of 5000 bytes around a short
  // formatted message, the second a finished message of 9000 bytes that must not be cut.
  const std::string longField(5000, 'f');
  const std::string longMessage(9000, 'm');
  qira::Logger("LNG", longField.c_str(), "KRV", "sub", "comp").info("formatted %d %s", 7, "x");
  core->log("LNG", qira::LOG_INFO, "s", "d", "sd", "c", "", "", longMessage.c_str(), 0);
  core->unregisterTarget(&target);

  std::string first, second;
  // The expected lines come from the target's own formatter. A time of 0 gives the same stamp as
  // the logged records because the clock of the fixture stands still.
  target.formatLog(0, qira::LOG_INFO, longField.c_str(), "KRV", "sub", "comp", "", "",
                   "formatted 7 x", first);
  target.formatLog(0, qira::LOG_INFO, "s", "d", "sd", "c", "", "", longMessage.c_str(), second);
  // formatLog returns a line without its end, so the line breaks are added here. Comparing the
  // whole file also shows that nothing was written between or after the two records.
  EXPECT_TRUE(readFile(logPath("Long.log")) == first + "\n" + second + "\n");
}

}  // namespace
