#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <clocale>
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
  qira::LogFileStream& fileStream() { return stream; }
};

class LogTargetDefaultTest : public logging_test::LogTest {
 protected:
  qira::LoggingCore* core = qira::LoggingCore::getInstance();

  std::string tid() const { return std::to_string(gettid()); }
};

TEST_F(LogTargetDefaultTest, LineFormatWithFixedClock) {
  InspectableTarget target("FMT");
  target.setLogLevel(qira::LOG_TRACE);
  ASSERT_TRUE(target.setLogFile("Format.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  qira::Logger logger("FMT", "12345", "KRV", "sub", "comp");

  struct Row {
    int level;
    const char* name;
  };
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
  target.getTimeStr(1797685509007ull, stamp);
  EXPECT_STREQ(stamp, "12/19/26 13:05:09:007");
  setlocale(LC_ALL, "C");
}

TEST_F(LogTargetDefaultTest, TimeStampFollowsAChangeOfTimeZone) {
  InspectableTarget target("TZ");
  char stamp[qira::LogTargetDefault::kTimeBufferSize];
  target.getTimeStr(logging_test::kFixedMillis, stamp);
  EXPECT_STREQ(stamp, logging_test::kFixedStamp);
  // The host changes its zone without calling tzset; shown from the next second.
  box.set("TZ", "JST-9");
  target.getTimeStr(logging_test::kFixedMillis + 1000, stamp);
  EXPECT_STREQ(stamp, "12/19/26 22:05:10:042");
}

TEST_F(LogTargetDefaultTest, ThreadIdOnlyAfterTheOldSystems) {
  struct Row {
    const char* version;  // nullptr: not known
    bool carriesId;
  };
  const Row rows[] = {{nullptr, true}, {"10.5.8", false}, {"10.4.11", false},
                      {"10.6.0", true}, {"11.0.0", true},  {"10.5", true}};
  for (const Row& row : rows) {
    if (row.version)
      box.set("ZEV_OS_VERSION", row.version);
    else
      box.unset("ZEV_OS_VERSION");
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
  for (int level : {10, 20, 29, 30, 40, 50, 60, 70})
    logger.log(static_cast<qira::Log_Level>(level), "", "", "%d", level);
  core->unregisterTarget(&target);
  logger.info("after unregistration");
  std::vector<std::string> lines = splitLines(readFile(logPath("Level.log")));
  std::vector<std::string> messages;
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
    ASSERT_TRUE(target.setLogFile("Nemra.log", nullptr)) << row.name;
    target.setLogLevel(static_cast<qira::Log_Level>(row.requested));
    EXPECT_EQ(target.getLogLevel(), row.expected) << row.name;
    for (const std::string& m : row.markers) {
      std::string p = logPath(m);
      if (m.back() == '/') p.pop_back();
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
  EXPECT_FALSE(core->registerTarget(&target));
}

TEST_F(LogTargetDefaultTest, CreatedFileIsSharedExistingFileKeepsItsMode) {
  mode_t old = umask(077);
  InspectableTarget target("MOD");
  ASSERT_TRUE(target.setLogFile("New.log", nullptr));
  struct stat st;
  ASSERT_EQ(stat(logPath("New.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  writeFile(logPath("Old.log"), "kept\n");
  chmod(logPath("Old.log").c_str(), 0640);
  ASSERT_TRUE(target.setLogFile("Old.log", nullptr));
  ASSERT_EQ(stat(logPath("Old.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(readFile(logPath("Old.log")), "kept\n");
  umask(old);
}

TEST_F(LogTargetDefaultTest, LinksAndSpecialFilesAreNotOpened) {
  testing_support::makeFolders(box.logsFolder());
  std::string victim = box.path("victim");
  writeFile(victim, "untouched");
  ASSERT_EQ(symlink(victim.c_str(), logPath("Link.log").c_str()), 0);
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
  core->log("LEN", qira::LOG_INFO, "", "", "", "", "", "", longText.c_str(), 0);
  qira::Logger("LEN").info("first\nsecond");
  core->unregisterTarget(&target);

  std::vector<std::string> lines = splitLines(readFile(logPath("Len.log")));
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
  EXPECT_FALSE(target.WriteStream(nullptr));
  EXPECT_TRUE(target.fileStream().bad());
  qira::Logger("RE").info("still written");
  core->unregisterTarget(&target);
  std::vector<std::string> lines = splitLines(readFile(logPath("Re.log")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("still written"), std::string::npos);
}

TEST_F(LogTargetDefaultTest, MovingARegisteredTargetMovesItsLock) {
  InspectableTarget target("MV");
  ASSERT_TRUE(target.setLogFile("First.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  qira::BinaryLock onFirst;
  ASSERT_TRUE(onFirst.create(logPath("First.log"), qira::LogTargetDefault::kLockProjectNumber));
  EXPECT_EQ(onFirst.getReferenceCount(), 2);

  ASSERT_TRUE(target.setLogFile("Second.log", nullptr));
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
  ASSERT_TRUE(other.signal());
  EXPECT_FALSE(other.signal());  // held
  ASSERT_TRUE(other.release());
  qira::Logger("HELD").info("free again");
  core->unregisterTarget(&target);
  EXPECT_EQ(splitLines(readFile(logPath("Held.log"))).size(), 1u);
}

}  // namespace
