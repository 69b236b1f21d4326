// The host callback: status messages reach the host as command XML, marked
// for its user interface, synchronously.
#include "applet/host_callback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applet/logger.h"
#include "applet/message_object.h"
#include "applet/xml_parser.h"
#include "platform/autorelease_pool.h"
#include "tests/support/sandbox.h"

namespace {

// The callback is a plain function without a context argument, so what it receives has to go into
// a global. The text is copied during the call, and SetUp empties the list for each test.
std::vector<std::string> gReceived;
void receive(const char* text) { gReceived.push_back(text ? text : "<null>"); }

// The HostCallback object is shared by all tests in the process. TearDown therefore takes the
// callback out again, or a later test that expects none would still reach receive(). The pool
// opened in SetUp stays open through the test body and is popped last.
class HostCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::getInstance()->initialize(6, "ZEVNative", nullptr);
    gReceived.clear();
    pool = platform::autoreleasePoolPush();
  }
  void TearDown() override {
    HostCallback::getInstance()->setCallback(nullptr);
    platform::autoreleasePoolPop(pool);
  }

  std::string log() const {
    return testing_support::readFile(box.logsFolder() + "/Nemra.log");
  }

  testing_support::Sandbox box;
  void* pool = nullptr;
};

// "html" and false are the opposite of what sendMessage() sets, so its marking can be seen in the
// tests.
MessageObject startStatus() {
  MessageObject message;
  message.message = "zevui_startStatus";
  message.xmlData = "<success/>";
  message.targetType = "html";
  message.isAsync = false;
  return message;
}

TEST_F(HostCallbackTest, NothingIsSentBeforeACallbackIsSet) {
  MessageObject message = startStatus();
  // The log is compared before and after: sending without a callback must not write a line.
  const std::string before = log();
  EXPECT_EQ(HostCallback::getInstance()->sendMessage(&message), "<undefined/>");
  EXPECT_EQ(HostCallback::getInstance()->callHost(&message), "");
  EXPECT_TRUE(gReceived.empty());
  EXPECT_EQ(log(), before);
  // The envelope is marked all the same.
  EXPECT_EQ(message.targetType, "appletSWF");
  EXPECT_TRUE(message.isAsync);
}

TEST_F(HostCallbackTest, HostReceivesTheMarkedEnvelope) {
  HostCallback* host = HostCallback::getInstance();
  EXPECT_EQ(host, HostCallback::getInstance());
  host->setCallback(&receive);
  MessageObject message = startStatus();
  EXPECT_EQ(host->sendMessage(&message), "<undefined/>");
  EXPECT_EQ(message.targetType, "appletSWF");
  EXPECT_TRUE(message.isAsync);
  ASSERT_EQ(gReceived.size(), 1u);

  // The text is parsed instead of compared as a whole, so the check does not depend on layout or
  // on the order of the elements.
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(gReceived[0])) << gReceived[0];
  const struct {
    const char* query;
    const char* value;
  } rows[] = {
      {"/command/message", "zevui_startStatus"},
      {"/command/isAsync", "true"},
      {"/command/targetType", "appletSWF"},
  };
  for (const auto& row : rows) {
    // Fresh for each row, so a query that finds nothing cannot pass with the value of the row
    // before.
    std::string value;
    EXPECT_TRUE(parser.stringValueForXQuery(row.query, value)) << row.query;
    EXPECT_EQ(value, row.value) << row.query;
  }
  std::string payload;
  ASSERT_TRUE(parser.getNodeXMLString(parser.getNodeForXQuery("/command/xmlData"), payload));
  EXPECT_EQ(payload, "<success/>");

  // callHost sends the envelope as it is.
  MessageObject unmarked = startStatus();
  EXPECT_EQ(host->callHost(&unmarked), "");
  ASSERT_EQ(gReceived.size(), 2u);
  // Reads the second envelope back into a message. "html" there shows that the marking belongs to
  // sendMessage() and that callHost() leaves both the sent text and the caller's object alone.
  EXPECT_EQ(MessageObject(gReceived[1]).targetType, "html");
  EXPECT_EQ(unmarked.targetType, "html");
}

TEST_F(HostCallbackTest, NullCallbackStopsSending) {
  HostCallback* host = HostCallback::getInstance();
  host->setCallback(&receive);
  MessageObject message = startStatus();
  host->sendMessage(&message);
  host->setCallback(nullptr);
  host->sendMessage(&message);
  // A null message is accepted too, here with no callback set. The answer is the same as for a
  // delivered message, so only the count of received texts shows that just the first one arrived.
  EXPECT_EQ(host->sendMessage(nullptr), "<undefined/>");
  EXPECT_EQ(gReceived.size(), 1u);
}

}  // namespace
