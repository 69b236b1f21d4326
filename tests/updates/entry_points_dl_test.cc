// The four entry points, through the library as a host loads it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>

#include "applet/message_object.h"
#include "tests/support/applet_texts.h"
#include "tests/support/loaded_applet.h"
#include "tests/support/sandbox.h"
#include "tests/support/scripted_engine.h"

namespace {

using testing_support::kNotFound;
using testing_support::LoadedApplet;
using testing_support::occurrences;

// The entry points driven one by one, without a session: each test
// initialises and finalises the applet as it needs.
class EntryPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    // The call log setting has to be in place before a test's startApplet loads the engine.
    testing_support::watchEngine(sandbox_);
    ASSERT_TRUE(applet_.ready());
  }

  std::string log() const {
    return testing_support::readFile(sandbox_.logsFolder() + "/Nemra.log");
  }
  std::string calls() const {
    return testing_support::readFile(testing_support::engineCallLogPath(sandbox_));
  }

  // Declared before applet_, so the sandbox's settings and folders exist before the applet is
  // constructed and outlast it when the members are destroyed in reverse order.
  testing_support::Sandbox sandbox_;
  LoadedApplet applet_;
};

// Names match by exact case, and a command from which no name can be read is handled like an
// unknown one, with an empty name in the log line. The unclosed command shows that a name inside
// broken XML is not picked up.
TEST_F(EntryPoints, UnknownNamesAndUnreadableCommandsAreAnsweredNotFound) {
  ASSERT_EQ(applet_.initialize(LoadedApplet::loadData(LoadedApplet::appletDir()).c_str()), 1);
  const struct {
    const char* label;
    std::string command;
    bool null;
    const char* loggedName;
  } rows[] = {
      {"unknown name", LoadedApplet::command("zev_unknown", "<zevArgs/>"), false, "zev_unknown"},
      {"lower case", LoadedApplet::command("startapplet", "<zevArgs/>"), false, "startapplet"},
      {"upper case", LoadedApplet::command("ZEV_GETAVAILABLEUPDATES", ""), false,
       "ZEV_GETAVAILABLEUPDATES"},
      {"empty text", "", false, ""},
      {"not XML", "<command><message>startApplet</message>", false, ""},
      {"no message element", "<command><sourceID>zevui</sourceID></command>", false, ""},
      {"null command", "", true, ""},
  };
  for (const auto& row : rows) {
    std::string line = std::string("executeMethodWithMessage with ") + row.loggedName +
                       ". NO method found with this name.";
    // Four rows log the same line, the one with the empty name, so each row is measured against
    // the count before its own call.
    int before = occurrences(log(), line);
    std::string answer;
    if (row.null) {
      // processRaw hands over the answer's memory, which goes back through freeMemory. A null
      // answer becomes a text that fails the comparison, since a std::string must not be built
      // from null.
      char* raw = applet_.processRaw(nullptr);
      answer = raw ? raw : "<null>";
      applet_.freeMemory(raw);
    } else {
      answer = applet_.process(row.command.c_str());
    }
    EXPECT_EQ(answer, kNotFound) << row.label;
    EXPECT_EQ(occurrences(log(), line), before + 1) << row.label;
  }
  // One fatal line per row, seven in all, which also shows that initialising logged none.
  EXPECT_EQ(occurrences(log(), "[FATAL]"), static_cast<int>(std::size(rows)));
  EXPECT_TRUE(LoadedApplet::messages().empty());
}

// Initialises the same applet again for each row, with no finalize between, and compares the log
// before and after. Load data that is null or unreadable costs its one general warning and none
// for the single values.
TEST_F(EntryPoints, EachLoadDataFaultWarnsOnceAndTheOtherValuesAreStillRead) {
  const std::string dir = LoadedApplet::appletDir();
  const char* kWarnings[] = {
      "No load data specified. The applet may not work properly",
      "Load data is not a valid xml. The applet may not work properly",
      "Could not fetch Applet ID not present from load data",
      "Could not fetch Applet Version from load data",
      "Could not fetch Applet Directory from load data",
      "Could not fetch All Pkgs Version from load data",
  };
  const struct {
    const char* label;
    std::string loadData;
    bool null;
    // The row without an appletID also wraps its arguments in an outer element, so the remaining
    // values have to be found below the root as well.
    int warning;  // index into kWarnings
  } rows[] = {
      {"null", "", true, 0},
      {"not XML", "<CommandLineArguments><appletID>", false, 1},
      {"no appletID",
       "<a><CommandLineArguments><appletVersion>9</appletVersion><appletDIR>" + dir +
           "</appletDIR><allPackagesVersion>9.0.0.23</allPackagesVersion></CommandLineArguments></a>",
       false, 2},
      {"no appletVersion",
       "<CommandLineArguments><appletID>Z</appletID><appletDIR>" + dir +
           "</appletDIR><allPackagesVersion>9.0.0.23</allPackagesVersion></CommandLineArguments>",
       false, 3},
      {"no appletDIR",
       "<CommandLineArguments><appletID>Z</appletID><appletVersion>9</appletVersion>"
       "<allPackagesVersion>9.0.0.23</allPackagesVersion></CommandLineArguments>",
       false, 4},
      {"no allPackagesVersion",
       "<CommandLineArguments><appletID>Z</appletID><appletVersion>9</appletVersion><appletDIR>" +
           dir + "</appletDIR></CommandLineArguments>",
       false, 5},
  };
  for (const auto& row : rows) {
    std::string before = log();
    // A fault in the load data is only logged: the answer stays 1.
    EXPECT_EQ(applet_.initialize(row.null ? nullptr : row.loadData.c_str()), 1) << row.label;
    std::string after = log();
    for (int i = 0; i < static_cast<int>(std::size(kWarnings)); ++i) {
      int added = occurrences(after, kWarnings[i]) - occurrences(before, kWarnings[i]);
      // Every warning is checked for each row, so a fault that also raised a neighbour's warning
      // would fail here.
      EXPECT_EQ(added, i == row.warning ? 1 : 0) << row.label << ": " << kWarnings[i];
    }
  }
}

// The second initialize comes without a finalize, so it updates the live applet. The version
// cannot be seen from outside, so startApplet is sent and the value is read from what the engine
// was given.
TEST_F(EntryPoints, ValueMissingFromLaterLoadDataKeepsTheEarlierOne) {
  ASSERT_EQ(applet_.initialize(LoadedApplet::loadData(LoadedApplet::appletDir(), "7.7.7").c_str()), 1);
  std::string withoutVersion =
      "<CommandLineArguments><appletDIR>" + LoadedApplet::appletDir() + "</appletDIR></CommandLineArguments>";
  ASSERT_EQ(applet_.initialize(withoutVersion.c_str()), 1);
  applet_.call("startApplet");
  EXPECT_NE(calls().find("allPackagesVersion=\"7.7.7\""), std::string::npos) << calls();
  applet_.call("endApplet");
  applet_.finalize();
}

TEST_F(EntryPoints, NullLoadDataLeavesTheAppletWithoutAFolder) {
  ASSERT_EQ(applet_.initialize(nullptr), 1);
  // No appletDIR: the engine is not found beside it.
  EXPECT_EQ(applet_.call("startApplet"), "<error>Internal Error Occured.</error>");
  EXPECT_EQ(calls(), "");
}

// The return value tells the two cases apart: false for null, true for an answer that
// processMessage allocated.
TEST_F(EntryPoints, FreeMemoryReleasesAnAnswerAndRefusesNull) {
  EXPECT_FALSE(applet_.freeMemory(nullptr));
  char* answer = applet_.processRaw(LoadedApplet::command("zev_unknown", "").c_str());
  ASSERT_NE(answer, nullptr);
  EXPECT_TRUE(applet_.freeMemory(answer));
}

// The two calls differ in how far they get: the first name is registered but has no engine
// function bound, the second has no method at all. The log stays empty even though both fail,
// because nothing was initialised.
TEST_F(EntryPoints, ProcessMessageBeforeInitializeRunsTheMethodAndLogsNothing) {
  EXPECT_EQ(applet_.call("zev_getAvailableUpdates"), "<error>Method not found</error>");
  EXPECT_EQ(applet_.call("zev_unknown"), kNotFound);
  EXPECT_EQ(log(), "");
}

// Finalizing is answered with 0 before any initialize, after one, and a second time in a row. The
// call that follows makes a new applet by itself, which the last finalize then ends.
TEST_F(EntryPoints, FinalizeWithoutALiveAppletStillAnswersZero) {
  EXPECT_EQ(applet_.finalize(), 0);
  ASSERT_EQ(applet_.initialize(LoadedApplet::loadData(LoadedApplet::appletDir()).c_str()), 1);
  EXPECT_EQ(applet_.finalize(), 0);
  EXPECT_EQ(applet_.finalize(), 0);
  // A new applet comes with every method registered, and nothing bound.
  EXPECT_EQ(applet_.call("zev_getAvailableUpdates"), "<error>Method not found</error>");
  EXPECT_EQ(applet_.finalize(), 0);
  EXPECT_EQ(occurrences(log(), "freeInstance -- Trying to free"), 0);
}

TEST_F(EntryPoints, StatusMessageGoesBackWithSenderAndReceiverSwapped) {
  ASSERT_EQ(applet_.initialize(LoadedApplet::loadData(LoadedApplet::appletDir()).c_str()), 1);
  applet_.call("startApplet", "<zevArgs><locale>en_US</locale></zevArgs>");
  // Has to stop the test when it fails, since the next line reads the first message.
  ASSERT_EQ(LoadedApplet::messages().size(), 1u);
  MessageObject status(LoadedApplet::messages()[0]);
  EXPECT_EQ(status.message, "zevui_startStatus");
  EXPECT_EQ(status.targetType, "appletSWF");
  EXPECT_EQ(status.targetID, "zevui");
  EXPECT_EQ(status.targetVersion, "2.1");
  EXPECT_EQ(status.sourceID, "ZEVApplet");
  EXPECT_EQ(status.sourceVersion, "9.0");
  EXPECT_TRUE(status.isAsync);
  EXPECT_TRUE(status.enableLog);
  EXPECT_EQ(status.windowID, "w7");
  EXPECT_EQ(status.xmlData.compare(0, 8, "<result>"), 0) << status.xmlData;
  applet_.call("endApplet");
  applet_.finalize();
}

// A /tmp of this process's own, so that the applet's folders are the only
// ones in it. The build and source trees, when they lie in /tmp, are bound
// back in through a descriptor of the old /tmp.
bool usePrivateTmp() {
  // The new namespace inherits the mounts with their propagation, so they are made private first;
  // otherwise the tmpfs mounted below could also cover /tmp outside this process. Both calls need
  // privileges that a host may not grant.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return false;
  // Opened before the mount, because the tmpfs then hides the old /tmp from every path. O_PATH is
  // enough, as the descriptor only serves to name the folder.
  const int old = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (old < 0) return false;
  bool ok = mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0;
  for (const std::string tree : {ZEV_TEST_BINARY_DIR, ZEV_TEST_SOURCE_DIR}) {
    if (!ok || tree.compare(0, 5, "/tmp/") != 0) continue;
    // The first folder below /tmp: for /tmp/work/build the next slash is at 9, so 4 characters
    // from 5 give "work". With no further slash the count is huge and substr takes the rest.
    const std::string top = tree.substr(5, tree.find('/', 5) - 5);
    // The link in /proc leads to the folder behind the descriptor, so the path reaches the covered
    // /tmp.
    const std::string from = "/proc/self/fd/" + std::to_string(old) + "/" + top;
    const std::string to = "/tmp/" + top;
    // Both trees may share a top folder, in which case the second round finds it there already and
    // EEXIST is no failure.
    ok = (mkdir(to.c_str(), 0755) == 0 || errno == EEXIST) &&
         mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
  }
  // The bind mounts hold on their own once made and no longer need the descriptor.
  close(old);
  return ok;
}

// Folders in /tmp named by a UUID text: 36 characters with dashes.
size_t uuidFoldersInTmp() {
  size_t count = 0;
  if (DIR* dir = opendir("/tmp")) {
    // A UUID text has dashes at 8, 13, 18 and 23; the length and the outer two are enough to tell
    // it from the sandbox's folder.
    while (dirent* entry = readdir(dir))
      if (strlen(entry->d_name) == 36 && entry->d_name[8] == '-' && entry->d_name[23] == '-') ++count;
    closedir(dir);
  }
  return count;
}

// Runs body in a forked child; its result is the child's exit code.
template <typename Body>
int inChild(Body body) {
  pid_t pid = fork();
  // _exit leaves without running the exit handlers and static destructors copied from the parent.
  // Objects local to body are destroyed before that, as body has returned.
  if (pid == 0) _exit(body());
  int status = 0;
  // A child ended by a signal has no exit code and gives -1, which matches none of the outcomes
  // used below.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(TemporaryFolder, GoesWithTheAppletWhetherOrNotEndAppletCame) {
  // Tried in a child of its own, so that the test process keeps its /tmp and the test is skipped
  // where the mounts are refused.
  if (inChild([] { return usePrivateTmp() ? 0 : 1; }) != 0) GTEST_SKIP() << "no mount namespace here";
  // The values travel as the child's exit code, with 0 for success; the text of the final
  // expectation spells out the others by number, so both change together.
  enum { kHeld = 0, kNoTmp, kNotStarted, kNoFolder, kFolderLeft };
  for (bool endApplet : {true, false}) {
    SCOPED_TRACE(endApplet ? "endApplet, then finalizeApplet" : "finalizeApplet alone");
    const int outcome = inChild([endApplet]() -> int {
      if (!usePrivateTmp()) return kNoTmp;
      int result = kHeld;
      {
        testing_support::Sandbox sandbox;  // in the private /tmp, gone with it
        testing_support::watchEngine(sandbox);
        LoadedApplet applet;
        // The folder must be there once the applet has started, or finding none at the end would
        // prove nothing.
        if (applet.initialize(LoadedApplet::loadData(LoadedApplet::appletDir()).c_str()) != 1 ||
            applet.call("startApplet", "<zevArgs><locale>en_US</locale></zevArgs>") != "<success/>")
          result = kNotStarted;
        else if (uuidFoldersInTmp() != 1)
          result = kNoFolder;
        if (endApplet) applet.call("endApplet");
        applet.finalize();
        // Counted while the applet object still lives, so the removal is finalizeApplet's doing
        // and not that of a destructor. An earlier failure keeps its own code.
        if (result == kHeld && uuidFoldersInTmp() != 0) result = kFolderLeft;
      }
      return result;
    });
    EXPECT_EQ(outcome, kHeld) << "1 no /tmp, 2 not started, 3 no folder, 4 folder left";
  }
}

// A host looks the functions up by name with dlsym, so a name mangled by C++ would not be found.
// The dynamic symbol table is read with nm, and only global functions, type T, are collected.
TEST(Exports, EntryPointsAndTheRunLoopCallHavePlainNames) {
  std::string command = std::string("nm -D --defined-only ") + ZEV_TEST_LIBRARY;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[4096];
  while (fgets(line, sizeof line, pipe)) {
    // The widths in the sscanf format are one less than these sizes, which leaves room for the
    // terminating zero.
    char type[8], name[4000];
    unsigned long long address;
    if (sscanf(line, "%llx %7s %3999s", &address, type, name) == 3 && std::string(type) == "T")
      names.insert(name);
  }
  // Without this check a failed nm would leave the set empty, and the last loop would pass with
  // nothing to look at.
  ASSERT_EQ(pclose(pipe), 0);
  for (const char* entry :
       {"initializeApplet", "processMessage", "freeMemory", "finalizeApplet", "runMainRunLoop"})
    EXPECT_EQ(names.count(entry), 1u) << entry;
  // Mangled names keep class names readable, so a plain search finds an exported member function
  // of the class.
  for (const std::string& name : names)
    EXPECT_EQ(name.find("ZEVApplet"), std::string::npos) << "exported: " << name;
}

}  // namespace
