// zev_getAvailableUpdates against the stand-in engine, through the library
// as a host loads it.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/applet_texts.h"
#include "tests/support/update_session.h"

namespace {

using testing_support::kMethodNotFound;
using testing_support::linesStartingWith;
using testing_support::occurrences;
using testing_support::SessionClock;
using testing_support::SessionLogLevel;
using testing_support::UpdateSession;

// Runs on the system clock with no level marker written, so the log lines counted in these tests
// have to appear at the applet's default level. Answers are compared as plain text, so the session
// needs no pool of the test's own.
class AvailableUpdates : public UpdateSession {
 protected:
  AvailableUpdates() : UpdateSession({SessionClock::kSystem, SessionLogLevel::kDefault}) {}
};

// load() initialises the applet but sends no startApplet, so no engine function is bound yet and
// the call has to be answered without reaching the engine.
TEST_F(AvailableUpdates, BeforeStartTheEngineFunctionIsMissing) {
  ASSERT_NO_FATAL_FAILURE(load());
  EXPECT_EQ(call("zev_getAvailableUpdates"), kMethodNotFound);
  EXPECT_EQ(occurrences(log(), "Cannot find the TWGetAvailableUpdateStatus function"), 1);
  EXPECT_EQ(callLog(), "");
}

TEST_F(AvailableUpdates, EngineAnswersBecomeResultsOrErrorCodes) {
  // One scripted answer per row, in row order.
  const struct {
    const char* scenario;
    // An update text counts only with result=1 and error=0: the fifth row has a text and still
    // answers error 5. The third row has no text and answers error 0, while the empty text of the
    // last row is still a result.
    const char* expected;
    bool refused;
  } rows[] = {
      {"result=1 error=0 text=\"<updates><update><refid>A-1</refid></update></updates>\"",
       "<result><updates><update><refid>A-1</refid></update></updates></result>", false},
      {"result=0 error=12", "<error>12</error>", true},
      {"result=1 error=0", "<error>0</error>", true},
      {"result=0 error=keep", "<error>-1</error>", true},
      {"result=1 error=5 text=\"<updates/>\"", "<error>5</error>", true},
      {"result=1 error=0 text=\"\"", "<result></result>", false},
  };
  // The engine takes its scenario when it is loaded, so the lines have to be in place before
  // start().
  std::string scenario;
  for (const auto& row : rows) scenario += std::string("TWGetAvailableUpdateStatus ") + row.scenario + "\n";
  useScenario(scenario);
  start();
  const std::string refusedLine = "Got error '";
  for (const auto& row : rows) {
    // The log grows from row to row, so only the difference across one call tells whether that
    // call was refused.
    int refusedBefore = occurrences(log(), refusedLine);
    EXPECT_EQ(call("zev_getAvailableUpdates"), row.expected) << row.scenario;
    EXPECT_EQ(occurrences(log(), refusedLine) - refusedBefore, row.refused ? 1 : 0) << row.scenario;
  }
  // Every text the engine handed out went back exactly once.
  std::string log = callLog();
  auto queries = linesStartingWith(log, "TWGetAvailableUpdateStatus ");
  ASSERT_EQ(queries.size(), std::size(rows));
  // The error code goes in preset to -1. The fourth row (error=keep) leaves it alone, which is why
  // its answer is -1.
  for (const std::string& line : queries)
    EXPECT_NE(line.find("errorCode=-1 text=unset"), std::string::npos) << line;
  auto frees = linesStartingWith(log, "TWFree ");
  // Rows one, five and six carry a text, so three are freed, the fifth although its call was
  // refused.
  EXPECT_EQ(frees.size(), 3u) << log;
  // The space after the id keeps #1 from also matching an id such as #10.
  for (const char* id : {"#1", "#2", "#3"})
    EXPECT_EQ(occurrences(log, std::string("TWFree text=") + id + " "), 1) << id;
  EXPECT_EQ(log.find("fault="), std::string::npos) << log;
}

TEST_F(AvailableUpdates, DefaultEngineOffersTwoUpdates) {
  start();
  std::string answer = call("zev_getAvailableUpdates");
  EXPECT_EQ(answer.compare(0, 17, "<result><updates>"), 0) << answer;
  // The closing bracket in the searched text keeps the enclosing updates element out of the count.
  EXPECT_EQ(occurrences(answer, "<update>"), 2) << answer;
  EXPECT_EQ(linesStartingWith(callLog(), "TWFree text=#1 ").size(), 1u) << callLog();
}

TEST_F(AvailableUpdates, MissingEngineFunctionsAnswerMethodNotFound) {
  const struct {
    const char* without;
    const char* line;
    const char* level;
  } rows[] = {
      {"TWGetAvailableUpdateStatus", "Cannot find the TWGetAvailableUpdateStatus function", "[FATAL]"},
      {"TWFree", "Cannot find the TWFree function", "[ERROR]"},
  };
  for (const auto& row : rows) {
    start(row.without);
    // Taken after start(), so that lines logged while the session started are not counted for the
    // call.
    std::string before = log();
    EXPECT_EQ(call("zev_getAvailableUpdates"), kMethodNotFound) << row.without;
    std::string added = log().substr(before.size());
    EXPECT_EQ(occurrences(added, row.line), 1) << row.without << ": " << added;
    EXPECT_EQ(occurrences(added, row.level), 1) << row.without << ": " << added;
    // TearDown ends only the applet held last, so each row closes its own session before the next
    // load replaces it.
    call("endApplet");
    applet_->finalize();
  }
  // Holds for the TWFree row too: without a way to give the text back, the applet must not ask for
  // one.
  EXPECT_EQ(linesStartingWith(callLog(), "TWGetAvailableUpdateStatus ").size(), 0u) << callLog();
}

}  // namespace
