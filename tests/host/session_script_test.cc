// Session scripts of the stand-in host.
#include "host/session_script.h"

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace {

using zevhost::SessionStep;
using Kind = zevhost::SessionStep::Kind;

TEST(SessionScript, ReadsEveryKindOfStep) {
  testing_support::Sandbox sandbox;
  const std::string script =
      "# a whole session\n"
      "\n"
      "startApplet <zevArgs><locale>en_US</locale></zevArgs>\n"
      "  zev_getAvailableUpdates   \r\n"
      "zev_downloadUpdates  <updates> <refid>A B</refid> </updates>  \n"
      "wait zevui_startStatus\n"
      "\twait   zevui_downloadUpdatesStatus   2.5\n"
      "run 0.3\n"
      "   # indented comment\n";
  struct Row {
    Kind kind;
    int line;
    const char* name;
    const char* xmlData;
    double seconds;
  };
  // Spaces, tabs and a carriage return around a line are dropped, while spaces inside the data
  // stay, as in the third row. A wait without a number gets the default, and a run has no name.
  const Row expected[] = {
      {Kind::Send, 3, "startApplet", "<zevArgs><locale>en_US</locale></zevArgs>", 0},
      {Kind::Send, 4, "zev_getAvailableUpdates", "", 0},
      {Kind::Send, 5, "zev_downloadUpdates", "<updates> <refid>A B</refid> </updates>", 0},
      {Kind::Wait, 6, "zevui_startStatus", "", zevhost::kDefaultWaitSeconds},
      {Kind::Wait, 7, "zevui_downloadUpdatesStatus", "", 2.5},
      {Kind::Run, 8, "", "", 0.3},
  };
  std::vector<SessionStep> steps;
  std::string error;
  ASSERT_TRUE(zevhost::parseSessionScript(script, steps, error)) << error;
  // Must hold before the loop, which uses the index of a step to read the expected array.
  ASSERT_EQ(steps.size(), sizeof expected / sizeof expected[0]);
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].kind, expected[i].kind) << "step " << i;
    EXPECT_EQ(steps[i].line, expected[i].line) << "step " << i;
    EXPECT_EQ(steps[i].name, expected[i].name) << "step " << i;
    EXPECT_EQ(steps[i].xmlData, expected[i].xmlData) << "step " << i;
    EXPECT_DOUBLE_EQ(steps[i].seconds, expected[i].seconds) << "step " << i;
  }
}

TEST(SessionScript, RefusesBadLinesNamingTheLine) {
  testing_support::Sandbox sandbox;
  const char* bad[] = {"wait", "wait   ", "wait zevui_x soon", "wait zevui_x -1", "wait zevui_x 5 more",
                       "run", "run 1e9", "run nan", "run 2s"};
  for (const char* line : bad) {
    std::vector<SessionStep> steps;
    std::string error;
    // The bad line stands between two good ones. One step is left over, so parsing keeps what came
    // before the bad line and does not go on to endApplet.
    EXPECT_FALSE(zevhost::parseSessionScript(std::string("startApplet\n") + line + "\nendApplet\n", steps, error))
        << line;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << line << ": " << error;
    EXPECT_EQ(steps.size(), 1u) << line;
  }
}

}  // namespace
