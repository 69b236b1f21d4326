/*
 * Exercises the path of a log record from a Logger through the LoggingCore registry to the targets
 * filed under the logger's identifier. A RecordingTarget stands at the end of that path and stores
 * what arrives, so a test registers it, logs, and compares the stored fields. LoggingCore is one
 * instance per process, so its lists outlive a test, while the targets are owned by the test body.
 * A target must therefore leave the registry before its memory goes, either through
 * unregisterTarget or through its destructor.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "platform/clock.h"
#include "tests/logging/log_test_fixture.h"

namespace {

using qira::Log_Level;
using qira::LoggingCore;

// The text fields are copies, because writeLog receives bare pointers that need not outlive the
// call. hadArguments tells a format with arguments from a finished message, which arrives with a
// null va_list pointer.
struct Record {
  Log_Level level;
  std::string sessionId, domain, subDomain, component, code, detail, message;
  bool hadArguments;
  uint64_t time;
};

// A target that keeps what it receives, formatting arguments as a file
// target would.
class RecordingTarget : public qira::LogTargetBase {
 public:
  explicit RecordingTarget(const char* id) : qira::LogTargetBase(id) {}
  bool SetStreamHandle(qira::LogFileStream&) override { return true; }
  bool onRegisterTarget() override {
    ++registerCalls;
    return acceptRegistration;
  }
  bool onUnregisterTarget() override {
    ++unregisterCalls;
    return unregisterResult;
  }
  bool writeLog(Log_Level level, const char* sessionId, const char* domain, const char* subDomain,
                const char* component, const char* code, const char* detail, const char* format,
                va_list* arguments, uint64_t time) override {
    // vsnprintf cuts the text after 255 characters, so expected messages must stay shorter than
    // that.
    char buffer[256] = "";
    // Formatting uses up the va_list, so two targets can format the same record only if each one
    // is handed a fresh copy.
    if (arguments) vsnprintf(buffer, sizeof buffer, format, *arguments);
    // Building a std::string from a null pointer is undefined, so the text fields must arrive
    // non-null. The front end tests expect a null code or detail to come through as "".
    records.push_back({level, sessionId, domain, subDomain, component, code, detail,
                       arguments ? buffer : format, arguments != nullptr, time});
    return true;
  }

  // Set to false before registering, this makes onRegisterTarget refuse, and the target is then
  // not filed.
  bool acceptRegistration = true;
  // Changes only the answer of unregisterTarget: a target that returns false here is still taken
  // off its list.
  bool unregisterResult = true;
  int registerCalls = 0;
  int unregisterCalls = 0;
  std::vector<Record> records;
};

class LoggingCoreTest : public logging_test::LogTest {
 protected:
  // The same registry in each test of the process, including lists that earlier tests have filled
  // and emptied.
  LoggingCore* core = LoggingCore::getInstance();
};

// The registration callback runs on both calls, but the second call adds no entry. One record
// arrives per line, and a single removal is enough.
TEST_F(LoggingCoreTest, RegisteringTwiceFilesTheTargetOnce) {
  RecordingTarget target("ID");
  target.unregisterResult = false;
  EXPECT_TRUE(core->registerTarget(&target));
  EXPECT_TRUE(core->registerTarget(&target));
  EXPECT_EQ(target.registerCalls, 2);
  EXPECT_EQ(target.getRefCount(), 1);

  qira::Logger logger("ID");
  logger.info("once");
  EXPECT_EQ(target.records.size(), 1u);

  // The one removal reaches onUnregisterTarget and returns its result.
  EXPECT_FALSE(core->unregisterTarget(&target));
  EXPECT_EQ(target.unregisterCalls, 1);
  EXPECT_EQ(target.getRefCount(), 0);
  logger.info("after");
  EXPECT_EQ(target.records.size(), 1u);
}

TEST_F(LoggingCoreTest, RegistrationRefusalsAndUnregistrationAnswers) {
  EXPECT_FALSE(core->registerTarget(nullptr));
  EXPECT_FALSE(core->unregisterTarget(nullptr));

  // This identifier must not have been filed by an earlier test in the process: even an emptied
  // list would turn the answer of unregisterTarget below from true to false.
  RecordingTarget refusing("REFUSE");
  refusing.acceptRegistration = false;
  EXPECT_FALSE(core->registerTarget(&refusing));
  EXPECT_EQ(refusing.getRefCount(), 0);
  // No list exists for its identifier: true.
  EXPECT_TRUE(core->unregisterTarget(&refusing));
  EXPECT_EQ(refusing.unregisterCalls, 0);

  RecordingTarget filed("LIST");
  RecordingTarget absent("LIST");
  ASSERT_TRUE(core->registerTarget(&filed));
  // A list exists but does not hold this target: false.
  EXPECT_FALSE(core->unregisterTarget(&absent));
  EXPECT_TRUE(core->unregisterTarget(&filed));
  // The emptied list stays: a stranger is still "absent from the list".
  EXPECT_FALSE(core->unregisterTarget(&absent));
}

TEST_F(LoggingCoreTest, ReferenceCountCountsListsNotCalls) {
  RecordingTarget target("A");
  ASSERT_TRUE(core->registerTarget(&target));
  // A new identifier does not move the target. It stays in the list of A, and the next
  // registration adds it to B, which makes the count 2.
  ASSERT_TRUE(target.setIdentifier("B"));
  ASSERT_TRUE(core->registerTarget(&target));
  EXPECT_EQ(target.getRefCount(), 2);

  EXPECT_TRUE(core->unregisterTarget(&target));  // from B
  // The list of A still holds the target, so the count has dropped from 2 to 1 and the callback
  // waits for the last removal.
  EXPECT_EQ(target.unregisterCalls, 0);
  // unregisterTarget looks in the list of the current identifier, so the name must be set back
  // before A can be reached.
  ASSERT_TRUE(target.setIdentifier("A"));
  EXPECT_TRUE(core->unregisterTarget(&target));  // from A, the last list
  EXPECT_EQ(target.unregisterCalls, 1);
  EXPECT_FALSE(target.setIdentifier(nullptr));
  EXPECT_EQ(target.getIdentifier(), "A");
}

TEST_F(LoggingCoreTest, UnregisterCallbackMayRegisterOthers) {
  // A target that hands its identifier on to others when it leaves: the list
  // grows (and moves) while the registry is removing the leaving target.
  struct Handing : RecordingTarget {
    Handing() : RecordingTarget("HAND") {}
    bool onUnregisterTarget() override {
      for (int i = 0; i < 64; ++i) {
        // Held by pointer because the registry keeps the address: growth of the vector moves the
        // pointers, not the targets.
        successors.push_back(std::make_unique<RecordingTarget>("HAND"));
        LoggingCore::getInstance()->registerTarget(successors.back().get());
      }
      return true;
    }
    std::vector<std::unique_ptr<RecordingTarget>> successors;
  } leaving;
  ASSERT_TRUE(core->registerTarget(&leaving));
  EXPECT_TRUE(core->unregisterTarget(&leaving));
  qira::Logger("HAND").info("to the successors");
  EXPECT_TRUE(leaving.records.empty());
  // The count of 64, not 128, also shows that the callback ran once.
  ASSERT_EQ(leaving.successors.size(), 64u);
  for (const auto& successor : leaving.successors) {
    EXPECT_EQ(successor->records.size(), 1u);
    core->unregisterTarget(successor.get());
  }
}

TEST_F(LoggingCoreTest, FrontEndOperationsPassLevelCodeDetailAndFields) {
  RecordingTarget target("KRV");
  ASSERT_TRUE(core->registerTarget(&target));
  qira::Logger logger("KRV", "12345", "dom", "sub", "comp");

  // One call of the front end with the level, code and detail that must arrive. The lambdas
  // capture nothing, so they convert to the plain function pointer send.
  struct Row {
    const char* name;
    void (*send)(qira::Logger&);
    Log_Level level;
    const char* code;
    const char* detail;
  };
  const Row rows[] = {
      {"trace", [](qira::Logger& l) { l.trace("n=%d", 1); }, qira::LOG_TRACE, "", ""},
      {"debug", [](qira::Logger& l) { l.debug("n=%d", 1); }, qira::LOG_DEBUG, "", ""},
      {"info", [](qira::Logger& l) { l.info("n=%d", 1); }, qira::LOG_INFO, "", ""},
      {"warn", [](qira::Logger& l) { l.warn("W1", "n=%d", 1); }, qira::LOG_WARN, "W1", ""},
      {"error", [](qira::Logger& l) { l.error("E1", "n=%d", 1); }, qira::LOG_ERROR, "E1", ""},
      {"fatal", [](qira::Logger& l) { l.fatal("F1", "n=%d", 1); }, qira::LOG_FATAL, "F1", ""},
      {"fatal null code", [](qira::Logger& l) { l.fatal(nullptr, "n=%d", 1); }, qira::LOG_FATAL, "", ""},
      {"log", [](qira::Logger& l) { l.log(static_cast<Log_Level>(35), "C", "D", "n=%d", 1); },
       static_cast<Log_Level>(35), "C", "D"},
      {"log null code and detail",
       [](qira::Logger& l) { l.log(qira::LOG_WARN, nullptr, nullptr, "n=%d", 1); }, qira::LOG_WARN,
       "", ""},
  };
  for (const Row& row : rows) {
    // Emptied for each row, so that records[0] belongs to the call just made.
    target.records.clear();
    row.send(logger);
    ASSERT_EQ(target.records.size(), 1u) << row.name;
    const Record& r = target.records[0];
    EXPECT_EQ(r.level, row.level) << row.name;
    EXPECT_EQ(r.code, row.code) << row.name;
    EXPECT_EQ(r.detail, row.detail) << row.name;
    EXPECT_EQ(r.message, "n=1") << row.name;
    EXPECT_TRUE(r.hadArguments) << row.name;
    // The front end passes 0 as the time, not the reading of the stopped clock.
    EXPECT_EQ(r.time, 0u) << row.name;
    // Joined in order, so a missing or exchanged field changes the string.
    EXPECT_EQ(r.sessionId + r.domain + r.subDomain + r.component, "12345domsubcomp") << row.name;
  }

  // A null format is dropped by every operation.
  target.records.clear();
  const char* none = nullptr;
  logger.trace(none);
  logger.info(none);
  logger.warn("W", none);
  logger.fatal("F", none);
  logger.log(qira::LOG_INFO, "C", "D", none);
  EXPECT_TRUE(target.records.empty());
  core->unregisterTarget(&target);
}

TEST_F(LoggingCoreTest, SettersRefuseNullAndCopyOtherwise) {
  qira::Logger logger("ID");
  EXPECT_TRUE(logger.getSessionId().empty());
  // Pairs a setter with its getter, so that one loop covers the five text fields.
  struct Field {
    bool (*set)(qira::Logger&, const char*);
    const std::string& (*get)(const qira::Logger&);
  };
  const Field fields[] = {
      {[](qira::Logger& l, const char* v) { return l.setTargetIdentifier(v); },
       [](const qira::Logger& l) -> const std::string& { return l.getTargetIdentifier(); }},
      {[](qira::Logger& l, const char* v) { return l.setSessionId(v); },
       [](const qira::Logger& l) -> const std::string& { return l.getSessionId(); }},
      {[](qira::Logger& l, const char* v) { return l.setDomain(v); },
       [](const qira::Logger& l) -> const std::string& { return l.getDomain(); }},
      {[](qira::Logger& l, const char* v) { return l.setSubDomain(v); },
       [](const qira::Logger& l) -> const std::string& { return l.getSubDomain(); }},
      {[](qira::Logger& l, const char* v) { return l.setComponent(v); },
       [](const qira::Logger& l) -> const std::string& { return l.getComponent(); }},
  };
  for (size_t i = 0; i < std::size(fields); ++i) {
    // The values v0 to v4 differ, so a setter that wrote to another field could not pass on a
    // value left by an earlier round.
    std::string value = "v" + std::to_string(i);
    EXPECT_TRUE(fields[i].set(logger, value.c_str())) << i;
    // Null comes after a good value, so the comparison below also proves that a refusal leaves the
    // old value in place.
    EXPECT_FALSE(fields[i].set(logger, nullptr)) << i;
    EXPECT_EQ(fields[i].get(logger), value) << i;
  }
  // The constructor takes null too, and leaves such a field empty.
  qira::Logger partial("ID", nullptr, "dom", nullptr, nullptr);
  EXPECT_EQ(partial.getDomain(), "dom");
  EXPECT_TRUE(partial.getSessionId().empty());
}

TEST_F(LoggingCoreTest, OverriddenLogitReceivesEveryRecord) {
  // The operations called here end in the virtual logit. Overriding it replaces delivery through
  // the registry, so no target needs to be filed under this identifier.
  struct Counting : qira::Logger {
    Counting() : qira::Logger("NOBODY") {}
    void logit(Log_Level level, const char*, const char*, const char* format, va_list args) override {
      char buffer[64];
      vsnprintf(buffer, sizeof buffer, format, args);
      // The level is written as its number: 10 for trace, 50 for error and 70 for LOG_NONE, which
      // is delivered like the others.
      seen.push_back(std::to_string(level) + ":" + buffer);
    }
    std::vector<std::string> seen;
  } logger;
  logger.trace("a%d", 1);
  logger.error(nullptr, "b%s", "2");
  logger.log(qira::LOG_NONE, nullptr, nullptr, "c");
  EXPECT_EQ(logger.seen, (std::vector<std::string>{"10:a1", "50:b2", "70:c"}));
}

TEST_F(LoggingCoreTest, EveryTargetOfAnIdentifierFormatsTheSameArguments) {
  RecordingTarget first("SHARED"), second("SHARED"), other("OTHER");
  for (auto* t : {&first, &second, &other}) ASSERT_TRUE(core->registerTarget(t));
  qira::Logger logger("SHARED");
  logger.info("x=%d s=%s", 5, "abc");
  ASSERT_EQ(first.records.size(), 1u);
  ASSERT_EQ(second.records.size(), 1u);
  EXPECT_EQ(first.records[0].message, "x=5 s=abc");
  EXPECT_EQ(second.records[0].message, "x=5 s=abc");
  EXPECT_TRUE(other.records.empty());
  for (auto* t : {&first, &second, &other}) core->unregisterTarget(t);
}

TEST_F(LoggingCoreTest, FinishedMessagesTravelUnchanged) {
  RecordingTarget target("KRV");
  ASSERT_TRUE(core->registerTarget(&target));
  // The message is finished text, not a format: its percent signs must survive, and no arguments
  // exist to fill them. The null arguments pointer tells the target so, and the time of 1000 is
  // handed on as given.
  core->log("KRV", qira::LOG_INFO, "s", "d", "sd", "c", "", "", "100%d done %s", 1000);
  ASSERT_EQ(target.records.size(), 1u);
  EXPECT_EQ(target.records[0].message, "100%d done %s");
  EXPECT_FALSE(target.records[0].hadArguments);
  EXPECT_EQ(target.records[0].time, 1000u);

  // A null identifier or one without targets reaches nobody.
  core->log(nullptr, qira::LOG_INFO, "s", "d", "sd", "c", "", "", "m", 0);
  core->log("UNKNOWN", qira::LOG_INFO, "s", "d", "sd", "c", "", "", "m", 0);
  EXPECT_EQ(target.records.size(), 1u);
  core->unregisterTarget(&target);
}

TEST_F(LoggingCoreTest, DestroyedTargetLeavesEveryList) {
  // On the heap, so that delete sets the moment of destruction while logging goes on. The
  // destructor must clear both lists, although the current identifier names only GONE2.
  auto* target = new RecordingTarget("GONE");
  ASSERT_TRUE(core->registerTarget(target));
  target->setIdentifier("GONE2");
  ASSERT_TRUE(core->registerTarget(target));
  delete target;
  qira::Logger a("GONE"), b("GONE2");
  a.info("nobody %d", 1);  // would reach freed memory if the target stayed filed
  b.info("nobody %d", 2);
  // The identifier stays usable after its former target was destroyed.
  RecordingTarget fresh("GONE");
  ASSERT_TRUE(core->registerTarget(&fresh));
  a.info("somebody");
  EXPECT_EQ(fresh.records.size(), 1u);
  core->unregisterTarget(&fresh);
}

TEST_F(LoggingCoreTest, SessionIdsHaveFiveDigitsAndHoldForOneSecond) {
  std::string first = core->generateSessionId();
  platform::advanceClock(900);  // 13:05:09.942, same second
  EXPECT_EQ(core->generateSessionId(), first);
  // Each step enters a new second, so up to 200 new ids are looked at. Each must lie between 10000
  // and 99999; two seconds are not required to give different ids.
  for (int second = 0; second < 200; ++second) {
    platform::advanceClock(1000);
    std::string id = core->generateSessionId();
    ASSERT_EQ(id.size(), 5u) << id;
    EXPECT_NE(id[0], '0') << id;
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
  }
}

}  // namespace
