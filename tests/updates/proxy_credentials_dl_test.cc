// The proxy credential methods against the stand-in engine, through the
// library as a host loads it, with every log level on.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "databases/databases.h"
#include "tests/support/applet_texts.h"
#include "tests/support/update_session.h"

namespace {

using testing_support::kEngineError;
using testing_support::kInvalidArguments;
using testing_support::kMethodNotFound;
using testing_support::kNativeError;
using testing_support::kSuccess;
using testing_support::occurrences;
using testing_support::SessionClock;
using testing_support::SessionLogLevel;
using testing_support::UpdateSession;

// Sends proxy credentials through zev_setProxyInfo and zev_getProxyInfo and checks the answer,
// what the engine received and what the log says. Callers pass user name and password as base64
// inside XML; the library decodes them for the engine and encodes them again on the way back. The
// tests run at trace level, so that the round trip can show that neither the plain nor the encoded
// form is logged. The other tests cover input refused before the engine, engine failures and
// absent engine functions.
constexpr char kUserDecodeLine[] = "Failed in decoding username input from zev vexa in zev_setProxyInfo";
constexpr char kPasswordDecodeLine[] =
    "Failed in decoding password input from zev vexa in zev_setProxyInfo";

std::string base64(const std::string& bytes) {
  std::string out;
  VRK::Base64Encode(bytes.begin(), bytes.end(), std::back_inserter(out));
  return out;
}

// The values go into the XML unescaped, which base64 allows since it has no markup characters. A
// null persist leaves the tag out.
std::string proxyArgs(const std::string& user, const std::string& password, const char* persist) {
  std::string xml = "<zevArgs><userName>" + user + "</userName><userPassword>" + password +
                    "</userPassword>";
  if (persist) xml += std::string("<persist>") + persist + "</persist>";
  return xml + "</zevArgs>";
}

class ProxyCredentials : public UpdateSession {
 protected:
  ProxyCredentials() : UpdateSession({SessionClock::kSystem, SessionLogLevel::kTrace}) {}
};

TEST_F(ProxyCredentials, RoundTripKeepsTheBytesAndLogsNeitherForm) {
  // A user name outside ASCII and a password with markup characters.
  const std::string user = "pr\xc3\xb6xy-\xe7\x94\xa8\xe6\x88\xb7";
  const std::string password = "s3cr&t<pw>\"'";
  start();
  // Trace lines are on: the log must hold more than the start lines.
  ASSERT_NE(log().find("[TRACE]"), std::string::npos);

  EXPECT_EQ(call("zev_setProxyInfo", proxyArgs(base64(user), base64(password), "1")), kSuccess);
  auto sets = engineCalls("TWSetProxyInfo");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_NE(sets[0].find("userName=\"" + user + "\""), std::string::npos) << sets[0];
  // The engine's record gives the password by length, here 12 characters, so the bytes themselves
  // are checked by the get call below.
  EXPECT_NE(sets[0].find("password=(" + std::to_string(password.size()) + " characters)"),
            std::string::npos)
      << sets[0];
  EXPECT_NE(sets[0].find("persist=1 ->"), std::string::npos) << sets[0];

  // The engine hands back what it was given.
  EXPECT_EQ(call("zev_getProxyInfo"), "<result><userName>" + base64(user) +
                                          "</userName><userPassword>" + base64(password) +
                                          "</userPassword></result>");
  // A persist value of yes reaches the engine as 0, where 1 was passed as 1.
  EXPECT_EQ(call("zev_setProxyInfo", proxyArgs(base64(user), base64(password), "yes")), kSuccess);
  sets = engineCalls("TWSetProxyInfo");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_NE(sets[1].find("persist=0 ->"), std::string::npos) << sets[1];

  const std::string lines = log();
  // Both plain and encoded forms are searched for, since base64 is easily turned back.
  for (const std::string& secret : {user, password, base64(user), base64(password)})
    EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
  // Shows that the calls were logged at all, so the missing secrets are not due to an empty log.
  EXPECT_NE(lines.find("executeMethod - zev_setProxyInfo."), std::string::npos);
}

TEST_F(ProxyCredentials, UnusableCredentialsNeverReachTheEngine) {
  const std::string user = base64("user");
  const std::string password = base64("pw");
  // The text abc is not a multiple of four characters, and cHc=x goes on after its padding. AA==
  // decodes to a single zero byte, and the string with a NUL between a and b needs its length of
  // 3, or the literal would end at the NUL. The row without a user name lacks the password too,
  // yet the name is what gets reported.
  const struct {
    const char* name;
    std::string xmlData;
    const char* expected;
    const char* line;
  } rows[] = {
      {"empty user name", proxyArgs("", password, "1"), kNativeError, kUserDecodeLine},
      {"user name not base64", proxyArgs("abc", password, "1"), kNativeError, kUserDecodeLine},
      {"password not base64", proxyArgs(user, "cHc=x", "1"), kNativeError, kPasswordDecodeLine},
      {"NUL inside the user name", proxyArgs(base64(std::string("a\0b", 3)), password, "1"),
       kNativeError, kUserDecodeLine},
      {"password of one NUL", proxyArgs(user, "AA==", "1"), kNativeError, kPasswordDecodeLine},
      {"no persist", proxyArgs(user, password, nullptr), kInvalidArguments, "No tag for persist status."},
      {"no password", "<zevArgs><userName>" + user + "</userName><persist>1</persist></zevArgs>",
       kInvalidArguments, "No tag found for password."},
      {"no user name", "<zevArgs><persist>1</persist></zevArgs>", kInvalidArguments,
       "No tag found for name."},
      {"not xml", "not xml", kInvalidArguments, "Could not create the xml from the arguments xml data"},
  };
  start();
  for (const auto& row : rows) {
    const std::string before = log();
    EXPECT_EQ(call("zev_setProxyInfo", row.xmlData), row.expected) << row.name;
    // Just the text added by this row is searched, as several rows expect the same decode line.
    EXPECT_EQ(occurrences(log().substr(before.size()), row.line), 1) << row.name;
  }
  EXPECT_EQ(engineCalls("TWSetProxyInfo").size(), 0u);
}

TEST_F(ProxyCredentials, EngineAnswersOfGetAndSet) {
  // The engine uses up the three TWGetProxyInfo lines in row order. An empty user name still gives
  // a result with an empty element, plus a log line, while a null password or result=0 gives the
  // engine error.
  const struct {
    const char* scenario;
    const char* method;
    std::string expected;
    const char* line;  // once, or null
  } rows[] = {
      {"TWGetProxyInfo result=1 text=\"\" text2=pw", "zev_getProxyInfo",
       "<result><userName></userName><userPassword>" + base64("pw") + "</userPassword></result>",
       "Failed in encoding proxy username data from tidewell."},
      {"TWGetProxyInfo result=1 text=user null=text2", "zev_getProxyInfo", kEngineError,
       "Got error or NULL from TWGetProxyInfo function."},
      {"TWGetProxyInfo result=0 text=user text2=pw", "zev_getProxyInfo", kEngineError,
       "Got error or NULL from TWGetProxyInfo function."},
      {"TWSetProxyInfo result=0", "zev_setProxyInfo", kEngineError, "Got error from TWSetProxyInfo function."},
  };
  std::string scenario;
  for (const auto& row : rows) scenario += std::string(row.scenario) + "\n";
  useScenario(scenario);
  start();
  for (const auto& row : rows) {
    const std::string before = log();
    // The get rows are handed arguments too; they have no effect on the answer.
    EXPECT_EQ(call(row.method, proxyArgs(base64("user"), base64("pw"), "0")), row.expected)
        << row.scenario;
    if (row.line) {
      EXPECT_EQ(occurrences(log().substr(before.size()), row.line), 1) << row.scenario;
    }
  }
  // Texts the engine handed out for TWGetProxyInfo are never released.
  EXPECT_EQ(engineCalls("TWFree").size(), 0u);
}

TEST_F(ProxyCredentials, MissingEngineFunctionsAnswerMethodNotFound) {
  const struct {
    const char* without;
    const char* method;
    const char* line;
  } rows[] = {
      {"TWGetProxyInfo", "zev_getProxyInfo", "Cannot find the TWGetProxyInfo function"},
      {"TWSetProxyInfo", "zev_setProxyInfo", "Cannot find the TWSetProxyInfo function"},
  };
  for (const auto& row : rows) {
    // The session runs with an engine that lacks this one function, so the lookup fails when the
    // method is called, not at the start.
    start(row.without);
    const std::string before = log();
    // Unreadable arguments: the missing function is found first.
    EXPECT_EQ(call(row.method, "not xml"), kMethodNotFound) << row.without;
    EXPECT_EQ(occurrences(log().substr(before.size()), row.line), 1) << row.without;
    // Ends the session so that the next row can start with a different function left out.
    call("endApplet");
    applet_->finalize();
  }
}

}  // namespace
