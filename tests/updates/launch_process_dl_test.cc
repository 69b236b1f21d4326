// zev_launchProcess through the library as a host loads it: a small script
// records the arguments it was started with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/applet_texts.h"
#include "tests/support/loaded_applet.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::kNativeError;
using testing_support::kSuccess;
using testing_support::LoadedApplet;
using testing_support::occurrences;

// One "[argument]" line per argument and the working folder, written to a
// file beside the script once complete.
constexpr char kRecorder[] =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/args\"\n"
    "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; printf 'cwd=%s\\n' \"$(pwd)\"; } > \"$out.part\"\n"
    "mv \"$out.part\" \"$out.txt\"\n";

class LaunchProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing below makes sense without the loaded library, and a fatal failure here skips the
    // test body.
    ASSERT_TRUE(applet_.ready());
    testing_support::makeFolders(sandbox_.path("bin"));
    ASSERT_TRUE(testing_support::writeFile(script(), kRecorder));
    // The script is started as a program by its path, so it needs the execute permission.
    ASSERT_EQ(chmod(script().c_str(), 0755), 0);
    ASSERT_EQ(applet_.initialize(LoadedApplet::loadData(LoadedApplet::appletDir()).c_str()), 1);
  }
  void TearDown() override { applet_.finalize(); }

  std::string script() const { return sandbox_.path("bin/record.sh"); }
  // The recorder derives this name from its own location, so it has to stay in the same folder as
  // script().
  std::string recorded() const { return sandbox_.path("bin/args.txt"); }

  // The launch does not wait: the script's record appears when it is done.
  std::string waitForRecord() const {
    // Waits at most 1000 times 10 ms, about 10 seconds. The recorder renames its finished file
    // into place, so a file that exists is complete. After a time-out the read goes ahead and the
    // caller's comparison shows the missing record.
    for (int i = 0; i < 1000 && !testing_support::pathExists(recorded()); ++i) usleep(10 * 1000);
    return testing_support::readFile(recorded());
  }
  std::string log() const { return testing_support::readFile(sandbox_.logsFolder() + "/Nemra.log"); }

  // Declared before the applet, so it is destroyed after it.
  testing_support::Sandbox sandbox_;
  LoadedApplet applet_;
};

TEST_F(LaunchProcess, ArgumentsArriveAsTheirTextValues) {
  // The empty element must arrive as an empty argument instead of being dropped, and the escaped
  // one as a single argument, not split at its space.
  const std::string xml = "<Process><PathToProcess>" + script() +
                          "</PathToProcess><Arguments><Argument>--mode</Argument><Argument/>"
                          "<Argument>a&amp;b &lt;c&gt;</Argument></Arguments></Process>";
  EXPECT_EQ(applet_.call("zev_launchProcess", xml), kSuccess);
  // The working folder is expected to be the one that holds the script.
  EXPECT_EQ(waitForRecord(), "[--mode]\n[]\n[a&b <c>]\ncwd=" + sandbox_.path("bin") + "\n");
}

TEST_F(LaunchProcess, NothingToStartIsAnError) {
  const std::string missing = sandbox_.path("bin/missing.sh");
  const std::string folder = sandbox_.path("bin");
  auto failedLine = [](const std::string& path) {
    // The trailing space belongs to the logged line.
    return "Failed to launch process " + path + " with return code 0 ";
  };
  const struct {
    const char* name;
    std::string xmlData;
    std::string line;  // once, or empty
  } rows[] = {
      {"no path", "<Process><Arguments><Argument>x</Argument></Arguments></Process>", ""},
      {"empty path", "<Process><PathToProcess/></Process>", ""},
      {"missing file", "<Process><PathToProcess>" + missing + "</PathToProcess></Process>",
       failedLine(missing)},
      {"a folder", "<Process><PathToProcess>" + folder + "</PathToProcess></Process>",
       failedLine(folder)},
      {"not xml", "not xml", "Failed to load XML"},
  };
  for (const auto& row : rows) {
    const std::string before = log();
    EXPECT_EQ(applet_.call("zev_launchProcess", row.xmlData), kNativeError) << row.name;
    if (!row.line.empty()) {
      // Looks only at what this call appended to the log, so lines from earlier rows do not count.
      EXPECT_EQ(occurrences(log().substr(before.size()), row.line), 1) << row.name;
    }
  }
  // None of the rows may have started the recorder, which SetUp put into the same folder.
  EXPECT_FALSE(testing_support::pathExists(recorded()));
}

}  // namespace
