// The host's session player against a fake applet that answers, sends status
// messages inside a command and from its run loop, and counts what the host
// gives back.
#include "host/session_player.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "host/status_message.h"
#include "tests/support/sandbox.h"

namespace {

// A fake applet made of plain functions stands behind the host's entry points, so the session
// player runs without the real library. Commands go in through fakeProcess, and status messages
// come back through the callback stored at initialization, either at once or when fakeRunLoop
// reaches their time. Time is only a number that fakeRunLoop adds to, so no test really waits. The
// shared gFake keeps the commands, the pending statuses and the answers still to be freed, and the
// tests compare these and the printed lines with what they expect.
constexpr const char kStatusStart[] =
    "<command><message>zevui_startStatus</message><targetType>appletSWF</targetType>"
    "<xmlData><result><errorCode></errorCode><success/></result></xmlData></command>";
constexpr const char kDownloadProgress[] =
    "<command><message>zevui_downloadUpdatesStatus</message><xmlData><result><errorCode></errorCode>"
    "<progress><percentage>40</percentage></progress></result></xmlData></command>";
constexpr const char kDownloadDone[] =
    "<command><message>zevui_downloadUpdatesStatus</message><xmlData><result><errorCode></errorCode>"
    "<success/></result></xmlData></command>";

// Global because the entry points are plain function pointers without a context argument.
struct FakeApplet {
  zevhost::HostMessageCallback callback = nullptr;
  std::string loadData;
  std::vector<std::string> commands;
  // Addresses of the answers that the host has not given back yet; it must be empty at the end of
  // a session.
  std::set<void*> unfreed;
  int freed = 0;
  bool finalized = false;
  double loopSeconds = 0;
  std::deque<std::pair<double, const char*>> scheduled;  // loop time, status
} gFake;

char* answer(const char* text) {
  // Allocated with malloc because fakeFree releases it with std::free.
  char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  gFake.unfreed.insert(copy);
  return copy;
}

int fakeInitialize(zevhost::HostMessageCallback callback, const char* loadData) {
  gFake.callback = callback;
  gFake.loadData = loadData ? loadData : "";
  return 1;
}

char* fakeProcess(const char* command) {
  gFake.commands.push_back(command);
  // Commands use the same envelope with a message element as statuses do, so the host's own status
  // reader can pull out the method name.
  const std::string method = zevhost::readStatusMessage(command).message;
  if (method == "startApplet") {
    gFake.callback(kStatusStart);  // sent inside the method, as the applet does
    return answer("<success/>");
  }
  if (method == "zev_downloadUpdates") {
    // Due times count from the current loop time and are added in rising order. fakeRunLoop looks
    // only at the front of the queue, so a later time placed first would hold back the ones behind
    // it.
    gFake.scheduled.push_back({gFake.loopSeconds + 0.3, kDownloadProgress});
    gFake.scheduled.push_back({gFake.loopSeconds + 0.6, kDownloadDone});
    return answer("<success/>");
  }
  if (method == "zev_silent") return answer("<success/>");
  if (method == "zev_multiline") return answer("<result>\n<a/>\n</result>");
  if (method == "zev_null") return nullptr;
  return answer("<error>Error method not found.</error>");
}

bool fakeFree(void* p) {
  // erase() returns 0 for a pointer that was never handed out or was already given back, so such a
  // call frees nothing and isn't counted.
  if (!p || !gFake.unfreed.erase(p)) return false;
  std::free(p);
  ++gFake.freed;
  return true;
}

int fakeFinalize() {
  gFake.finalized = true;
  return 0;
}

void fakeRunLoop(double seconds) {
  gFake.loopSeconds += seconds;
  // Loop time is a sum of small steps and can land a hair below the due time; the 1e-9 keeps a
  // status from slipping into the next slice.
  while (!gFake.scheduled.empty() && gFake.scheduled.front().first <= gFake.loopSeconds + 1e-9) {
    const char* status = gFake.scheduled.front().second;
    // Removed before the callback runs, so a callback that ran the loop again would not deliver
    // the same status twice.
    gFake.scheduled.pop_front();
    gFake.callback(status);
  }
}

class SessionPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // gFake outlives each test, so it is replaced here to drop the commands, pending statuses and
    // counts of the one before.
    gFake = FakeApplet();
    applet_.initializeApplet = fakeInitialize;
    applet_.processMessage = fakeProcess;
    applet_.freeMemory = fakeFree;
    applet_.finalizeApplet = fakeFinalize;
    applet_.runMainRunLoop = fakeRunLoop;
    identity_.appletID = "ZEVApplet";
    identity_.appletVersion = "9.0";
  }

  // Plays a script from start to finish; the printed lines.
  std::vector<std::string> play(const std::string& script, int* timeouts = nullptr) {
    std::vector<zevhost::SessionStep> steps;
    std::string error;
    EXPECT_TRUE(zevhost::parseSessionScript(script, steps, error)) << error;
    std::ostringstream out;
    zevhost::ProgressBar bar(-1);
    {
      // The inner block destroys the player before the output is read, so anything printed up to
      // that point is included.
      zevhost::SessionPlayer player(applet_, identity_, out, bar);
      player.start("<CommandLineArguments/>");
      player.play(steps);
      player.finish();
      if (timeouts) *timeouts = player.timeouts();
    }
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testing_support::Sandbox sandbox_;
  zevhost::AppletEntryPoints applet_;
  zevhost::HostIdentity identity_;
};

TEST_F(SessionPlayerTest, PlaysTheScriptPrintingEveryEventAndGivesEveryAnswerBack) {
  int timeouts = -1;
  const std::vector<std::string> lines = play(
      "startApplet <zevArgs/>\n"
      "wait zevui_startStatus 5\n"
      "zev_downloadUpdates <updates><refid>A</refid></updates>\n"
      "wait zevui_downloadUpdatesStatus 5\n"
      "zev_unknown\n"
      "wait zevui_unknownStatus 5\n"
      "zev_multiline\n"
      "zev_null\n",
      &timeouts);
  // The start status is printed before the answer to startApplet because the applet sends it while
  // the command is still running. The wait for zevui_unknownStatus is skipped, as the command
  // before it was answered with an error. Line breaks in an answer are printed as \n, so that
  // every event stays on one line.
  const std::vector<std::string> expected = {
      "initializeApplet -> 1",
      "send startApplet <zevArgs/>",
      "status zevui_startStatus <result><errorCode/><success/></result>",
      "answer startApplet <success/>",
      "send zev_downloadUpdates <updates><refid>A</refid></updates>",
      "answer zev_downloadUpdates <success/>",
      "status zevui_downloadUpdatesStatus <result><errorCode/><progress><percentage>40</percentage></progress></result>",
      "status zevui_downloadUpdatesStatus <result><errorCode/><success/></result>",
      "send zev_unknown",
      "answer zev_unknown <error>Error method not found.</error>",
      "skip wait zevui_unknownStatus: the last answer was not <success/>",
      "send zev_multiline",
      "answer zev_multiline <result>\\n<a/>\\n</result>",
      "send zev_null",
      "answer zev_null null",
      "finalizeApplet -> 0",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(timeouts, 0);
  // The wait for the download went on past its progress report to the end,
  // then one slice ran after each of the three later commands.
  EXPECT_GE(gFake.loopSeconds, 0.05 + 0.6 + 3 * 0.05 - 1e-9);
  // The bounds come to 0.80 and 0.85: the second download status is due 0.6 after its command, and
  // the upper bound leaves room for one more slice of 0.05.
  EXPECT_LT(gFake.loopSeconds, 0.05 + 0.65 + 3 * 0.05 + 1e-9);
  // Five commands were sent, but zev_null returned null, which leaves four answers to give back.
  EXPECT_EQ(gFake.freed, 4);
  EXPECT_TRUE(gFake.unfreed.empty());
  EXPECT_TRUE(gFake.finalized);
  EXPECT_EQ(gFake.loadData, "<CommandLineArguments/>");
}

TEST_F(SessionPlayerTest, CommandsNameTheHostAsSenderAndTheAppletAsReceiver) {
  play("zev_getAvailableUpdates\n");
  // Fatal, because the next line takes the first command.
  ASSERT_EQ(gFake.commands.size(), 1u);
  const std::string& c = gFake.commands[0];
  const char* parts[] = {"<message>zev_getAvailableUpdates</message>", "<sourceID>zevhost</sourceID>",
                         "<targetID>ZEVApplet</targetID>", "<targetVersion>9.0</targetVersion>",
                         "<isAsync>false</isAsync>", "<xmlData></xmlData>"};
  for (const char* part : parts) EXPECT_NE(c.find(part), std::string::npos) << part << " in " << c;
}

TEST_F(SessionPlayerTest, WaitRunsOutAfterItsTimeOfRunLoopTime) {
  int timeouts = 0;
  // zev_silent answers with success but never sends a status, so the wait is not skipped and has
  // to run out.
  const std::vector<std::string> lines = play("zev_silent\nwait zevui_silentStatus 1.5\nrun 0.5\n", &timeouts);
  EXPECT_EQ(timeouts, 1);
  // A slice after the command, the time-out, the run.
  EXPECT_NEAR(gFake.loopSeconds, 0.05 + 1.5 + 0.5, 1e-6);
  ASSERT_GE(lines.size(), 4u);
  // Index 3 follows the lines for initializeApplet, the send and the answer.
  EXPECT_EQ(lines[3], "timeout wait zevui_silentStatus after 1.5 s");
}

}  // namespace
