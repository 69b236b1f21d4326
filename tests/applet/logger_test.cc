/*
 * Writes lines through the applet's log front and checks what reaches the log file, read back with
 * readLogLines. A Sandbox comes first in each test, before the Logger is fetched, so that the home
 * and Logs folders are the test's own. The Logger is one object per process and its flags stay on
 * once set, so cases that need a fresh one, or several processes at once, use children that report
 * by exit code and signals.
 */
#include "applet/logger.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <time.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "applet/log_lock.h"
#include "applet/semaphore_lock.h"
#include "tests/applet/child_process.h"
#include "tests/applet/log_lines.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::LogLine;
using testing_support::Sandbox;

constexpr char kBuildVersionLine[] = "Build Version - 9.0.0.23";
constexpr char kVerbosityLinePrefix[] = "Logging Level verbosity Set  to ";

std::string nemraLog(const Sandbox& sandbox) { return sandbox.logsFolder() + "/Nemra.log"; }

// One line per level function, the message naming the level.
void logEveryLevel(Logger* log) {
  log->trace("Test", "line %s", "TRACE");
  log->debug("Test", "line %s", "DEBUG");
  log->info("Test", "line %s", "INFO");
  log->warn("Test", "line %s", "WARN");
  log->error("Test", "line %s", "ERROR");
  log->fatal("Test", "line %s", "FATAL");
}

// The levels of the "line ..." messages in the file, joined by blanks.
std::string levelsWritten(const std::string& path) {
  std::string levels;
  for (const LogLine& line : testing_support::readLogLines(path)) {
    // A search held to position 0 is a prefix test; it leaves out the start lines that initialize
    // writes.
    if (line.message.rfind("line ", 0) != 0) continue;
    if (!levels.empty()) levels += " ";
    levels += line.level;
  }
  return levels;
}

// Semaphore 0 follows the number of attached processes; semaphore 1 stands at 1 while they sit
// idle. The call gives -1 on failure.
int semaphoreValue(int semId, int number) { return semctl(semId, number, GETVAL); }

TEST(AppletLogger, StartsSilentWithPrivateLogsFolder) {
  Sandbox sandbox;
  Logger* log = Logger::getInstance();
  ASSERT_EQ(log, Logger::getInstance());
  // The pointer is used again after this call, so the object has to stay usable when freeInstance
  // returns true. Initialize has not been called here, and lines logged now must not reach the
  // file.
  EXPECT_TRUE(Logger::freeInstance());
  logEveryLevel(log);
  EXPECT_EQ(levelsWritten(nemraLog(sandbox)), "");
  for (const std::string& folder : {sandbox.home() + "/Library", sandbox.logsFolder()}) {
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

// Verbosity 1 lets only FATAL through and each step up to 6 adds the next lower level; 0 and 7 lie
// outside that range and act like 4. A marker file can raise the level: verbosity 1 with
// Nemra.trace gives all six. The start lines have level INFO, so they are expected in just the
// rows where INFO passes.
TEST(AppletLogger, VerbositySetsLevelAndFlags) {
  const std::string kAll = "TRACE DEBUG INFO WARN ERROR FATAL";
  struct Row {
    int verbosity;
    const char* marker;  // a level marker file in the Logs folder, or ""
    const char* levels;
    bool startLines;
  } rows[] = {
      {1, "", "FATAL", false},
      {2, "", "ERROR FATAL", false},
      {3, "", "WARN ERROR FATAL", false},
      {4, "", "INFO WARN ERROR FATAL", true},
      {5, "", "DEBUG INFO WARN ERROR FATAL", true},
      {6, "", kAll.c_str(), true},
      {0, "", "INFO WARN ERROR FATAL", true},
      {7, "", "INFO WARN ERROR FATAL", true},
      {4, "krv.debug", "DEBUG INFO WARN ERROR FATAL", true},
      {1, "Nemra.trace", kAll.c_str(), true},
  };
  Sandbox sandbox;
  testing_support::makeFolders(sandbox.logsFolder());
  for (const Row& row : rows) {
    const std::string name = "verbosity " + std::to_string(row.verbosity) + " " + row.marker;
    const std::string marker = sandbox.logsFolder() + "/" + row.marker;
    // Emptied, not removed: the file keys the log file lock, which the
    // sandbox removes at the end.
    testing_support::writeFile(nemraLog(sandbox), "");
    if (*row.marker) {
      ASSERT_TRUE(testing_support::writeFile(marker, ""));
    }
    // Each row needs a log front of its own: flags never switch off.
    int code = testing_support::runInChild([&] {
      Logger* log = Logger::getInstance();
      log->initialize(row.verbosity, "ZEVNative", nullptr);
      logEveryLevel(log);
      return true;
    });
    ASSERT_EQ(code, 0) << name;
    if (*row.marker) ::remove(marker.c_str());

    EXPECT_EQ(levelsWritten(nemraLog(sandbox)), row.levels) << name;
    // The line names the verbosity asked for, not the level that results: the row with 7 expects
    // "to 7" though it logs like 4.
    const std::string verbosityLine = kVerbosityLinePrefix + std::to_string(row.verbosity);
    EXPECT_EQ(testing_support::logHasMessage(nemraLog(sandbox), kBuildVersionLine), row.startLines)
        << name;
    EXPECT_EQ(testing_support::logHasMessage(nemraLog(sandbox), verbosityLine), row.startLines)
        << name;
  }
}

// Two targets get the same lines, which tells the front's flags from the file target's own level.
// In the last step verbosity drops from 6 to 1: the probe still receives all six levels, since the
// flags stay on, while Nemra.log takes FATAL alone because its level did go down.
TEST(AppletLogger, FlagsSwitchOnNeverOff) {
  Sandbox sandbox;
  Logger* log = Logger::getInstance();
  // A second target under the same identifier writes at every level, so it
  // shows which lines passed the log front's flags.
  qira::LogTargetDefault probe("KRV");
  ASSERT_TRUE(probe.setLogFile("Probe.log", ""));
  probe.setLogLevel(qira::LOG_TRACE);
  ASSERT_TRUE(qira::LoggingCore::getInstance()->registerTarget(&probe));
  const std::string probeLog = sandbox.logsFolder() + "/Probe.log";

  struct Step {
    int verbosity;
    const char* passedFlags;
    const char* inNemraLog;
  } steps[] = {
      {1, "FATAL", "FATAL"},
      {6, "TRACE DEBUG INFO WARN ERROR FATAL", "TRACE DEBUG INFO WARN ERROR FATAL"},
      {1, "TRACE DEBUG INFO WARN ERROR FATAL", "FATAL"},
  };
  int index = 0;
  for (const Step& step : steps) {
    testing_support::writeFile(probeLog, "");
    testing_support::writeFile(nemraLog(sandbox), "");
    log->initialize(step.verbosity, nullptr, nullptr);
    logEveryLevel(log);
    EXPECT_EQ(levelsWritten(probeLog), step.passedFlags) << "step " << index;
    EXPECT_EQ(levelsWritten(nemraLog(sandbox)), step.inNemraLog) << "step " << index;
    ++index;
  }
  // The core was given the address of a local object, so the target is taken out before probe goes
  // out of scope.
  qira::LoggingCore::getInstance()->unregisterTarget(&probe);
}

TEST(AppletLogger, StartLinesCarryBuildVersionAndFields) {
  Sandbox sandbox;
  Logger* log = Logger::getInstance();
  log->initialize(4, "ZEVNative", "12345");
  log->info("Native-Utils", "after %d", 1);
  log->initialize(4, nullptr, nullptr);  // no subdomain: no start lines

  std::vector<LogLine> lines = testing_support::readLogLines(nemraLog(sandbox));
  // Two start lines from the first initialize plus the one info line. The start lines use the
  // subdomain as their component, while the info line keeps the component its caller passed.
  ASSERT_EQ(lines.size(), 3u);
  const char* messages[] = {kBuildVersionLine, "Logging Level verbosity Set  to 4", "after 1"};
  const char* components[] = {"ZEVNative", "ZEVNative", "Native-Utils"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].message, messages[i]) << "line " << i;
    EXPECT_EQ(lines[i].level, "INFO") << "line " << i;
    EXPECT_EQ(lines[i].sessionId, "12345") << "line " << i;
    EXPECT_EQ(lines[i].domain, "KRV") << "line " << i;
    EXPECT_EQ(lines[i].subDomain, "ZEVNative") << "line " << i;
    EXPECT_EQ(lines[i].component, components[i]) << "line " << i;
    EXPECT_EQ(lines[i].code, "") << "line " << i;
    EXPECT_EQ(lines[i].detail, "") << "line " << i;
  }
}

TEST(AppletLogger, MessageIsCutTo1022CharactersAndNotReformatted) {
  Sandbox sandbox;
  Logger* log = Logger::getInstance();
  log->initialize(4, nullptr, nullptr);
  log->info("Test", "%s", std::string(2000, 'x').c_str());
  // The percent signs arrive as an argument. Were the finished text used as a format again, %d and
  // %s would ask for arguments that were never passed.
  log->warn("Test", "%s", "50%d done %s");

  std::vector<std::string> messages = testing_support::logMessages(nemraLog(sandbox));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], std::string(1022, 'x'));
  EXPECT_EQ(messages[1], "50%d done %s");
}

TEST(AppletLogger, TwoProcessesShareOneSemaphoreSet) {
  Sandbox sandbox;
  // The key is derived from the home folder and the project id, so processes that share a home
  // meet at the same set. ftok needs the folder to exist.
  const key_t key = ftok(sandbox.home().c_str(), kLogLockProjectId);
  ASSERT_NE(key, -1);
  testing_support::Signal ready, goFirst, goSecond;
  auto front = [&](testing_support::Signal& go) {
    return [&] {
      Logger::getInstance();
      ready.notify();
      return go.wait();
    };
  };
  // Both end through exit(), as a host does: the log front detaches then.
  pid_t first = testing_support::startChild(front(goFirst), true);
  ASSERT_TRUE(ready.wait());
  pid_t second = testing_support::startChild(front(goSecond), true);
  ASSERT_TRUE(ready.wait());

  // With no create flag and a size of 0 this only looks the set up; it neither makes one nor
  // counts as an attached process.
  int semId = semget(key, 0, 0);
  ASSERT_NE(semId, -1);
  EXPECT_EQ(semaphoreValue(semId, 0), 2);
  EXPECT_EQ(semaphoreValue(semId, 1), 1);

  goFirst.notify();
  EXPECT_EQ(testing_support::waitChild(first), 0);
  // The first exit lowers the count from 2 to 1 and must leave the set in place for the other
  // process; the last exit removes it, and the lookup then fails.
  EXPECT_EQ(semget(key, 0, 0), semId);
  EXPECT_EQ(semaphoreValue(semId, 0), 1);

  goSecond.notify();
  EXPECT_EQ(testing_support::waitChild(second), 0);
  EXPECT_EQ(semget(key, 0, 0), -1);
}

double monotonicSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The child's exit code, or -1 when it has not ended within seconds (it is
// then killed).
int waitChildFor(pid_t child, double seconds) {
  const double deadline = monotonicSeconds() + seconds;
  for (;;) {
    int status = 0;
    // With WNOHANG the call returns 0 while the child still runs. A child ended by a signal gives
    // 128 plus its number, such as 137 for SIGKILL (9), which cannot be mistaken for -1.
    if (waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (monotonicSeconds() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    usleep(10 * 1000);
  }
}

TEST(AppletLogger, AHolderThatNeverLetsGoCostsNoLine) {
  constexpr int kLines = 1000;
  // 7 seconds for 1000 lines leave 7 ms a line on average, so a front that waited longer than that
  // on a held lock for each line would miss the limit.
  constexpr double kAllLinesSeconds = 7.0;
  struct Row {
    const char* name;
    bool holdsFrontLock;  // the applet's lock on the home folder
    bool holdsFileLock;   // the file target's lock on Nemra.log
  } rows[] = {
      {"front lock held", true, false},
      {"file lock held", false, true},
      {"both held", true, true},
  };
  Sandbox sandbox;
  testing_support::makeFolders(sandbox.logsFolder());
  for (const Row& row : rows) {
    // The file must exist: its lock is keyed on it.
    ASSERT_TRUE(testing_support::writeFile(nemraLog(sandbox), ""));
    testing_support::Signal held;
    // Any user may open these sets: one that takes the locks and keeps them.
    pid_t holder = testing_support::startChild([&] {
      SemaphoreLock front;
      qira::BinaryLock file;
      if (row.holdsFrontLock &&
          !(front.create(sandbox.home().c_str(), kLogLockProjectId) && front.lock()))
        return false;
      if (row.holdsFileLock &&
          !(file.create(nemraLog(sandbox), qira::LogTargetDefault::kLockProjectNumber) &&
            file.wait()))
        return false;
      // The signal goes out only once the wanted locks are taken. The holder then sleeps until it
      // is killed, after the front has ended, so it keeps them for the whole run.
      held.notify();
      for (;;) pause();
    });
    ASSERT_TRUE(held.wait()) << row.name;

    pid_t front = testing_support::startChild([&] {
      Logger* log = Logger::getInstance();
      log->initialize(4, nullptr, nullptr);
      for (int i = 0; i < kLines; ++i) log->info("Test", "line %d", i);
      return true;
    });
    const double start = monotonicSeconds();
    const int code = waitChildFor(front, kAllLinesSeconds);
    const double took = monotonicSeconds() - start;
    kill(holder, SIGKILL);
    testing_support::waitChild(holder);
    EXPECT_EQ(code, 0) << row.name << ": took " << took << " s";
    EXPECT_LT(took, kAllLinesSeconds) << row.name;

    const std::string text = testing_support::readFile(nemraLog(sandbox));
    // A closing line break shows that the last record was written to its end.
    EXPECT_TRUE(!text.empty() && text.back() == '\n') << row.name;
    std::vector<LogLine> lines = testing_support::readLogLines(nemraLog(sandbox));
    std::set<std::string> messages, expected;
    for (const LogLine& line : lines) messages.insert(line.message);
    for (int i = 0; i < kLines; ++i) expected.insert("line " + std::to_string(i));
    EXPECT_EQ(lines.size(), static_cast<size_t>(kLines)) << row.name;
    EXPECT_TRUE(messages == expected) << row.name << ": " << messages.size() << " distinct lines";
  }
}

}  // namespace
