/*
 * Checks path helpers by their returned flag and by the string they fill or leave alone. The
 * bundle folder depends on where the running program lies, so that test copies its own executable
 * into the sandbox, runs the copy with a filter for the one reporting test, and reads the answer
 * from a file. An environment setting carries the file's path to the copy.
 */
#include "applet/path_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "applet/logger.h"
#include "platform/process.h"
#include "tests/applet/log_lines.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;

constexpr char kVolumeErrorLine[] = "Error in getting ... util_getVolumePath";
// Set in a copy of this test program that reports its bundle folder.
constexpr char kReportSetting[] = "ZEV_TEST_BUNDLE_REPORT";

dev_t deviceOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// Trailing and doubled slashes count as one separator, and "/" is its own parent. A bare name or
// empty text has no parent: the result is false and the path stays as it was.
TEST(PathUtils, ParentPathDropsTheLastComponent) {
  Sandbox sandbox;
  struct Row {
    const char* path;
    bool result;
    const char* parent;  // the path afterwards
  } rows[] = {
      {"/a/b", true, "/a"},   {"/a/b/", true, "/a"}, {"/a//b", true, "/a"},
      {"/a", true, "/"},      {"/", true, "/"},      {"a/b", true, "a"},
      {"name", false, "name"}, {"", false, ""},
  };
  for (const Row& row : rows) {
    std::string path = row.path;
    EXPECT_EQ(utilGetParentPath(path), row.result) << "'" << row.path << "'";
    EXPECT_EQ(path, row.parent) << "'" << row.path << "'";
  }
}

TEST(PathUtils, VolumePathOfExistingAndMissingPaths) {
  Sandbox sandbox;
  Logger::getInstance()->initialize(4, nullptr, nullptr);
  std::string volume;
  ASSERT_TRUE(util_getVolumePath("/", volume));
  EXPECT_EQ(volume, "/");
  ASSERT_TRUE(util_getVolumePath("/zev-missing-folder/below", volume));
  EXPECT_EQ(volume, "/");

  // A path below missing folders in the sandbox resolves to the volume
  // that holds the sandbox: same device, and the mount point's parent is
  // on another one (or it is "/").
  ASSERT_TRUE(util_getVolumePath(sandbox.path("missing/deeper/file"), volume));
  EXPECT_EQ(deviceOf(volume), deviceOf(sandbox.root()));
  // A prefix test. The added slash keeps "/mnt/a" from matching "/mnt/ab/x"; the root already ends
  // in one.
  EXPECT_EQ(sandbox.root().rfind(volume == "/" ? "/" : volume + "/", 0), 0u) << volume;
  if (volume != "/") {
    EXPECT_NE(deviceOf(volume + "/.."), deviceOf(volume));
  }

  testing_support::writeFile(sandbox.path("file"), "");
  // A missing tail is accepted above, but not a relative path, empty text or a step below a plain
  // file. On such a failure the output keeps its old value.
  const std::string failing[] = {"relative/path", "", sandbox.path("file/below")};
  for (const std::string& path : failing) {
    std::string out = "kept";
    EXPECT_FALSE(util_getVolumePath(path, out)) << "'" << path << "'";
    EXPECT_EQ(out, "kept") << "'" << path << "'";
  }
  EXPECT_TRUE(testing_support::logHasMessage(sandbox.logsFolder() + "/Nemra.log", kVolumeErrorLine));
}

// Runs only inside the copies that the next test makes.
TEST(PathUtils, ReportsBundleFolderInACopy) {
  const char* report = getenv(kReportSetting);
  if (!report) GTEST_SKIP() << "runs inside a copy of the test program";
  // This start value shows up in the report if the call leaves folder unset.
  std::string folder = "none";
  utilGetAppBundleFolderPath(folder);
  testing_support::writeFile(report, folder);
}

TEST(PathUtils, AppBundleFolderIsTheFolderThatHoldsTheBundle) {
  Sandbox sandbox;
  const std::string self = testing_support::readFile("/proc/self/exe");
  ASSERT_FALSE(self.empty());
  // Inside a bundle the answer is the folder that holds Host.app; elsewhere it is the program's
  // own folder.
  struct Row {
    const char* program;  // where the copy of the program lies
    const char* folder;   // the answer
  } rows[] = {
      {"applications/Host.app/Contents/MacOS/host", "applications"},
      {"bin/host", "bin"},
  };
  for (const Row& row : rows) {
    const std::string program = sandbox.path(row.program);
    testing_support::makeFolders(program.substr(0, program.rfind('/')));
    ASSERT_TRUE(testing_support::writeFile(program, self));
    chmod(program.c_str(), 0755);
    const std::string report = sandbox.path("report");
    sandbox.set(kReportSetting, report);
    pid_t pid;
    int status = -1;
    int error = 0;
    // Without the filter the copy would run this test too and start copying itself.
    ASSERT_TRUE(platform::runProcess(program, {"--gtest_filter=PathUtils.ReportsBundleFolderInACopy"},
                                     true, pid, status, error))
        << row.program;
    sandbox.unset(kReportSetting);
    EXPECT_EQ(status, 0) << row.program;
    EXPECT_EQ(testing_support::readFile(report), sandbox.path(row.folder)) << row.program;
    ::remove(report.c_str());
  }
}

}  // namespace
