/*
 * Launches small shell scripts from the sandbox and judges them by the returned status, by files
 * the scripts write and by the log. The platform layer keeps a count of the programs it started,
 * which the tests expect at 0 after refused starts and after a finished child has been reaped. The
 * last test covers the autorelease pools, which need no fixture.
 */
#include "applet/process_utils.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "applet/logger.h"
#include "platform/autorelease_pool.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tests/applet/log_lines.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;

constexpr int kPollMillis = 10;
constexpr int kPollLimit = 1000;  // 10 s

class LaunchProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::getInstance()->initialize(6, nullptr, nullptr); }

  // An executable script in the sandbox.
  std::string script(const std::string& name, const std::string& body) {
    // The name may include folders, as in "bin/tool", so these are made first. The mode is set
    // after writing because exec needs the execute bit.
    const std::string path = sandbox.path(name);
    testing_support::makeFolders(path.substr(0, path.rfind('/')));
    testing_support::writeFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }

  bool logged(const std::string& message) {
    return testing_support::logHasMessage(sandbox.logsFolder() + "/Nemra.log", message);
  }

  // Waits until the file has content (the program wrote it).
  std::string awaitFile(const std::string& path) {
    for (int i = 0; i < kPollLimit; ++i) {
      std::string content = testing_support::readFile(path);
      // The script's echo ends with a line break, so content without one may still be incomplete
      // and is read again.
      if (!content.empty() && content.back() == '\n') return content;
      platform::sleepMillis(kPollMillis);
    }
    return "";
  }

  Sandbox sandbox;
};

TEST_F(LaunchProcessTest, RefusesWhatCannotBeStarted) {
  testing_support::makeFolders(sandbox.path("folder"));
  // plain has an interpreter line but no execute bit, noformat has the bit but no such line; the
  // system refuses to execute either.
  testing_support::writeFile(sandbox.path("plain"), "#!/bin/sh\nexit 0\n");
  testing_support::writeFile(sandbox.path("noformat"), "exit 0\n");
  chmod(sandbox.path("noformat").c_str(), 0755);
  struct Row {
    const char* name;
    std::string path;
    std::string line;  // a log line of the failure, or "" for any
  } rows[] = {
      {"empty path", "", "CreateProcess failed. PathToProcess does not exist."},
      {"missing", sandbox.path("missing"), "File doesnot exists at: '" + sandbox.path("missing") + "'"},
      {"folder", sandbox.path("folder"), ""},
      {"not executable", sandbox.path("plain"), ""},
      {"no executable format", sandbox.path("noformat"), ""},
  };
  for (const Row& row : rows) {
    // Both outputs start at 7 so that a write on failure is noticed.
    int launched = 7;
    int status = 7;
    EXPECT_FALSE(utilLaunchProcess(row.path, {"a"}, launched, false, status)) << row.name;
    EXPECT_EQ(launched, 7) << row.name;
    EXPECT_EQ(status, 7) << row.name;
    if (!row.line.empty()) {
      EXPECT_TRUE(logged(row.line)) << row.name;
    }
  }
  EXPECT_EQ(platform::startedProcessCount(), 0);
}

TEST_F(LaunchProcessTest, WaitsWithArgumentsFolderAndCleanEnvironment) {
  const std::string report = sandbox.path("report");
  // $$ is the script's own shell even inside a substitution. Its standard output is looked up
  // before the braces, where the redirection to the report takes its place. The third argument
  // names the descriptor to test for, the fourth the report.
  const std::string program = script(
      "bin/tool",
      // The shell's own mask, read before it forks anything (it blocks
      // signals around a fork).
      "while read -r key value; do [ \"$key\" = SigBlk: ] && blocked=$value; done"
      " < /proc/$$/status\n"
      "echo visible\n"
      "out=$(readlink /proc/$$/fd/1)\n"
      "{ pwd; echo \"$#:$1:$2\"; echo \"$out\"; readlink /proc/$$/fd/2;\n"
      "  [ -e /proc/$$/fd/$3 ] && echo open || echo closed;\n"
      "  echo \"SigBlk: $blocked\"; } > \"$4\"\n"
      "exit 3\n");
  // A descriptor of the host without close-on-exec, and a blocked signal.
  int fd = open(sandbox.path("key").c_str(), O_CREAT | O_RDWR, 0644);
  // dup2 leaves close-on-exec off on the new descriptor, so 57 would be inherited unless the
  // launch closes it. The signal blocked below would stay blocked in the child as well; the report
  // expects neither to carry over.
  ASSERT_GE(dup2(fd, 57), 0);
  close(fd);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old);

  int launched = 7;
  int status = -1;
  bool ok = utilLaunchProcess(program, {"one two", "x", "57", report}, launched, true, status);
  // Mask and descriptor are put back before the assertion, which can leave the test early.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(57);
  ASSERT_TRUE(ok);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(launched, 7);
  EXPECT_EQ(testing_support::readFile(report),
            sandbox.path("bin") + "\n4:one two:x\n/dev/null\n/dev/null\nclosed\n"
            "SigBlk: 0000000000000000\n");

  EXPECT_TRUE(logged("Launch Process at path " + program));
  EXPECT_TRUE(logged("Launch Process With Arg 0 : one two"));
  EXPECT_TRUE(logged("Launch Process With Arg 3 : " + report));
  EXPECT_TRUE(logged("Launch Process With Task "));
}

TEST_F(LaunchProcessTest, ExitStatusOfASignalIsItsNumber) {
  const std::string program = script("killed", "kill -TERM $$\n");
  int launched = 0;
  int status = 0;
  ASSERT_TRUE(utilLaunchProcess(program, {}, launched, true, status));
  // The signal number comes back bare: 15 for SIGTERM, not 128 + 15 as a shell would report.
  EXPECT_EQ(status, SIGTERM);
}

TEST_F(LaunchProcessTest, NotWaitingLeavesNoZombieAndSparesHostChildren) {
  const std::string pidFile = sandbox.path("pid");
  const std::string program = script("quick", "echo $$ > \"$1\"\n");
  // A child of the host's own that has ended: ours must not reap it.
  pid_t hostChild = fork();
  if (hostChild == 0) _exit(0);

  int launched = 7;
  int status = 7;
  ASSERT_TRUE(utilLaunchProcess(program, {pidFile}, launched, false, status));
  EXPECT_EQ(launched, 0);
  EXPECT_EQ(status, 0);
  const std::string content = awaitFile(pidFile);
  ASSERT_FALSE(content.empty());
  const pid_t pid = std::stoi(content);

  for (int i = 0; i < kPollLimit && platform::startedProcessCount() > 0; ++i) {
    platform::reapStartedProcesses();
    platform::sleepMillis(kPollMillis);
  }
  EXPECT_EQ(platform::startedProcessCount(), 0);
  // A zombie still has its /proc entry, so a missing one shows that the child was reaped.
  EXPECT_FALSE(testing_support::pathExists("/proc/" + std::to_string(pid)));
  int hostStatus = 0;
  // The host can still collect its own child; a reaper that waited for any child could have taken
  // it and made this -1.
  EXPECT_EQ(waitpid(hostChild, &hostStatus, 0), hostChild);
}

TEST(AutoreleasePools, ReleasingAPoolFreesItsObjects) {
  Sandbox sandbox;
  static std::vector<int> freed;
  auto free = [](void* object) { freed.push_back(*static_cast<int*>(object)); };
  int one = 1, two = 2, three = 3;
  void* outer = utilCreateAutoreleasePool();
  platform::autorelease(free, &one);
  void* inner = utilCreateAutoreleasePool();
  platform::autorelease(free, &two);
  platform::autorelease(free, &three);
  // Objects are freed in reverse order of adding, 3 before 2, and the 1 held by the outer pool
  // stays until that pool is released.
  utilReleaseAutoreleasePool(inner);
  EXPECT_EQ(freed, (std::vector<int>{3, 2}));
  utilReleaseAutoreleasePool(outer);
  EXPECT_EQ(freed, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(platform::autoreleasePoolDepth(), 0);
}

}  // namespace
