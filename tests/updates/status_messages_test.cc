// The exact texts of the answer and status builders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "updates/answers.h"
#include "updates/status_messages.h"
#include "updates/zev_applet.h"

namespace {

// Takes over an answer from the library: copies the text, then releases it with free, so the
// pointer must not be used afterwards. A null answer turns into "<null>", and free accepts null.
std::string takeAnswer(char* answer) {
  std::string text = answer ? answer : "<null>";
  std::free(answer);
  return text;
}

// The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int, and the
// minus sign would be applied only after that.
TEST(AnswerBuilders, ErrorCodeResultHoldsTheDecimalCode) {
  const struct {
    int code;
    const char* expected;
  } rows[] = {
      {-1, "<error>-1</error>"},
      {0, "<error>0</error>"},
      {12, "<error>12</error>"},
      {2147483647, "<error>2147483647</error>"},
      {-2147483647 - 1, "<error>-2147483648</error>"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(takeAnswer(makeErrorCodeResult(row.code)), row.expected) << "code " << row.code;
}

// The code is the operation, the mode and the engine code, with the separator before the last:
// check, normal and 12 give U41M1U12. An empty mode drops out without leaving a gap, as in U44U7,
// and a negative engine code keeps its sign.
TEST(AnswerBuilders, UniqueErrorCodeJoinsOperationModeAndEngineCode) {
  const struct {
    int operation;
    const char* mode;
    int engineCode;
    const char* expected;
  } rows[] = {
      {kUniqueCodeCheck, kModeCodeNormal, 12, "U41M1U12"},
      {kUniqueCodeDownload, kModeCodePatch, -1, "U43M2U-1"},
      {kUniqueCodeInstall, "", 7, "U44U7"},
      {kUniqueCodeInstall, kModeCodeNormal, 0, "U44M1U0"},
  };
  for (const auto& row : rows) {
    // Old content shows that the builder replaces the string and does not append to it.
    std::string out = "stale";
    EXPECT_TRUE(buildUniqueErrorCode(out, row.operation, row.mode, kUniqueCodeSeparator,
                                     row.engineCode));
    EXPECT_EQ(out, row.expected) << "row " << row.expected;
  }
}

// The errorCode element is written even when the code is empty. Only the code is escaped, so
// a<b&c>d becomes a&lt;b&amp;c&gt;d. Payload and extra must already be XML: the a&amp;b in the
// extra text stays as it is and is not escaped twice.
TEST(AnswerBuilders, StatusResultEscapesTheCodeButNotThePayload) {
  const struct {
    const char* payload;
    const char* code;
    const char* extra;
    const char* expected;
  } rows[] = {
      {"<success/>", "", "", "<result><errorCode></errorCode><success/></result>"},
      {"", "29", "", "<result><errorCode>29</errorCode></result>"},
      {"<error>AnotherCFURunning</error>", "U43M1U12", "",
       "<result><errorCode>U43M1U12</errorCode><error>AnotherCFURunning</error></result>"},
      {"", "E7", "<errorString>a&amp;b</errorString>",
       "<result><errorCode>E7</errorCode><errorString>a&amp;b</errorString></result>"},
      {"<progress>40</progress>", "a<b&c>d", "",
       "<result><errorCode>a&lt;b&amp;c&gt;d</errorCode><progress>40</progress></result>"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(makeStatusResult(row.payload, row.code, row.extra), row.expected)
        << "row " << row.expected;
}

// The percentage is the argument and is not worked out from the sizes: the third row has 5 of 10
// left but reports 35. Negative numbers pass through unchanged. Status values other than Ok and
// Stalled, here 0 and 3, read Unknown, and the two texts at the end of ProgressInfo do not appear.
TEST(AnswerBuilders, ProgressElementNamesTheDownloadStatus) {
  const struct {
    int percent;
    ProgressInfo info;
    const char* expected;
  } rows[] = {
      {40, {120, 1000, 600, 0, nullptr, nullptr},
       "<progress><percentage>40</percentage><timeRemaining>120</timeRemaining>"
       "<totalDownload>1000</totalDownload><downloadRemaining>600</downloadRemaining>"
       "<status>Unknown</status></progress>"},
      {0, {60, 60817408, 60817408, TWDownloadOk, nullptr, nullptr},
       "<progress><percentage>0</percentage><timeRemaining>60</timeRemaining>"
       "<totalDownload>60817408</totalDownload><downloadRemaining>60817408</downloadRemaining>"
       "<status>Ok</status></progress>"},
      {35, {45, 10, 5, TWDownloadStalled, "ignored", "ignored"},
       "<progress><percentage>35</percentage><timeRemaining>45</timeRemaining>"
       "<totalDownload>10</totalDownload><downloadRemaining>5</downloadRemaining>"
       "<status>Stalled</status></progress>"},
      {-3, {-1, -2, -4, 3, nullptr, nullptr},
       "<progress><percentage>-3</percentage><timeRemaining>-1</timeRemaining>"
       "<totalDownload>-2</totalDownload><downloadRemaining>-4</downloadRemaining>"
       "<status>Unknown</status></progress>"},
  };
  for (const auto& row : rows) {
    std::string out;
    EXPECT_TRUE(createProgressXML(row.percent, row.info, out));
    EXPECT_EQ(out, row.expected) << "percent " << row.percent;
  }
}

TEST(AnswerBuilders, RefIdArrayReleasesItsTextsAndTheArray) {
  // Leaks or bad frees show under the sanitizers.
  EXPECT_TRUE(freeRefIdArray(nullptr, 3));
  // An array without entries is still allocated memory and has to be released.
  char** empty = static_cast<char**>(std::calloc(1, sizeof(char*)));
  EXPECT_TRUE(freeRefIdArray(empty, 0));
  // calloc sets all entries to null, so the gap at list[1] is a null pointer and not garbage. The
  // texts are never filled in because they are only released.
  char** list = static_cast<char**>(std::calloc(4, sizeof(char*)));
  list[0] = static_cast<char*>(std::malloc(4));
  list[2] = static_cast<char*>(std::malloc(4));  // list[1] stays null
  EXPECT_TRUE(freeRefIdArray(list, 3));
}

// Senders: what reaches the host, and what the method answers.
std::vector<std::string> gSent;

// A null message is stored as an empty text, since a std::string must not be built from null. It
// still counts as one message sent.
void captureMessage(const char* xml) { gSent.push_back(xml ? xml : ""); }

// Routes what the senders give the host into gSent. The callback sits in a shared instance that
// outlives the test, so TearDown removes it again.
class StatusSenders : public ::testing::Test {
 protected:
  void SetUp() override {
    gSent.clear();
    HostCallback::getInstance()->setCallback(captureMessage);
  }
  void TearDown() override { HostCallback::getInstance()->setCallback(nullptr); }

  testing_support::Sandbox sandbox_;
};

// The method's answer and the message differ: the caller gets the bare payload, while the host
// gets it wrapped with an empty errorCode. The wrapped text is also left in the status object
// passed in.
TEST_F(StatusSenders, PlainSenderSendsAnEmptyCodeAndAnswersThePayload) {
  MessageObject status = ZEVApplet::getInstance()->statusMessage(kStatusStart);
  EXPECT_EQ(takeAnswer(sendStatusToUI(status, kAnswerSuccess)), "<success/>");
  EXPECT_EQ(status.xmlData, "<result><errorCode></errorCode><success/></result>");
  ASSERT_EQ(gSent.size(), 1u);
  // Parsing the sent text back checks the fields without tying the test to the layout of the
  // envelope.
  MessageObject received(gSent[0]);
  EXPECT_EQ(received.message, "zevui_startStatus");
  EXPECT_EQ(received.targetType, "appletSWF");
  EXPECT_TRUE(received.isAsync);
  // Before any startApplet the template is the default envelope.
  for (const std::string* id : {&received.targetID, &received.targetVersion, &received.sourceID,
                                &received.sourceVersion, &received.windowID})
    EXPECT_EQ(*id, "");
  // The applet is shared by the whole process. Freeing it keeps a filled template from reaching
  // the next test.
  ZEVApplet::freeInstance();
}

// Unlike the plain sender, this one answers with the full wrapped text, the same as in xmlData.
TEST_F(StatusSenders, CodeSenderAnswersTheWholeXmlData) {
  const struct {
    const char* payload;
    const char* code;
    const char* expected;
  } rows[] = {
      {"", "29", "<result><errorCode>29</errorCode></result>"},
      {"<error>AnotherDownloadOrUpdateRunning</error>", "U41M1U14",
       "<result><errorCode>U41M1U14</errorCode><error>AnotherDownloadOrUpdateRunning</error>"
       "</result>"},
      {"", "x&y", "<result><errorCode>x&amp;y</errorCode></result>"},
  };
  for (const auto& row : rows) {
    // Emptied for each row, so that exactly one message can be expected per call.
    gSent.clear();
    MessageObject status = ZEVApplet::getInstance()->statusMessage(kStatusCheckForUpdates);
    EXPECT_EQ(takeAnswer(sendStatusToUIWithErrorCode(status, row.payload, row.code)), row.expected)
        << "code " << row.code;
    EXPECT_EQ(status.xmlData, row.expected) << "code " << row.code;
    ASSERT_EQ(gSent.size(), 1u) << "code " << row.code;
    EXPECT_EQ(MessageObject(gSent[0]).message, "zevui_checkForUpdatesStatus");
  }
  ZEVApplet::freeInstance();
}

// statusMessage gives out a copy, so the message name, xmlData and target type set for sending
// must not show up in the template, which later messages are made from.
TEST_F(StatusSenders, SendersLeaveTheTemplateAlone) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  MessageObject command;
  command.message = "startApplet";
  command.sourceID = "ui";
  command.xmlData = "<zevArgs/>";
  applet->fillStatusTemplate(command);
  MessageObject status = applet->statusMessage(kStatusPause);
  std::free(sendStatusToUI(status, kAnswerSuccess));
  EXPECT_EQ(applet->statusTemplate.message, "startApplet");
  EXPECT_EQ(applet->statusTemplate.xmlData, "<zevArgs/>");
  EXPECT_EQ(applet->statusTemplate.targetType, "");
  ZEVApplet::freeInstance();
}

// ID and version change sides so that statuses go back to whoever sent the start command: source
// "ui" 2.1 becomes the target. The target type, enableLog and the window are taken over unchanged.
// isAsync becomes true although the command says false.
TEST_F(StatusSenders, TemplateSwapsSenderAndReceiverOfTheStartCommand) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  MessageObject command;
  command.targetType = "native";
  command.targetID = "zev";
  command.targetVersion = "9.0";
  command.sourceID = "ui";
  command.sourceVersion = "2.1";
  command.message = "startApplet";
  command.xmlData = "<zevArgs/>";
  command.isAsync = false;
  command.enableLog = false;
  command.windowID = "w7";
  applet->fillStatusTemplate(command);
  // A reference into the applet, so it is valid only until freeInstance.
  const MessageObject& t = applet->statusTemplate;
  EXPECT_EQ(t.targetID, "ui");
  EXPECT_EQ(t.targetVersion, "2.1");
  EXPECT_EQ(t.sourceID, "zev");
  EXPECT_EQ(t.sourceVersion, "9.0");
  EXPECT_EQ(t.targetType, "native");
  EXPECT_TRUE(t.isAsync);
  EXPECT_FALSE(t.enableLog);
  EXPECT_EQ(t.windowID, "w7");
  ZEVApplet::freeInstance();
}

}  // namespace
