// zev_getInstalledChannelsInfo, zev_getPreferences and zev_setPreferences
// against the scripted engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/applet_texts.h"
#include "tests/support/update_session.h"

namespace {

using testing_support::kInvalidArguments;
using testing_support::kMethodNotFound;
using testing_support::kNotification;
using testing_support::UpdateSession;

using QueryMethods = UpdateSession;

// load() brings in the library without running startApplet, and that leaves no engine function to
// call. The arguments hold a usable prefsXML document, so zev_setPreferences cannot be turned down
// for its input here. The empty call log shows that no method reached the engine.
TEST_F(QueryMethods, NothingIsBoundBeforeStartApplet) {
  load();
  for (const char* method : {"zev_getInstalledChannelsInfo", "zev_getPreferences",
                             "zev_setPreferences"})
    EXPECT_EQ(call(method, "<zevArgs><prefsXML><p/></prefsXML></zevArgs>"), kMethodNotFound)
        << method;
  EXPECT_EQ(callLog(), "");
}

// A reader answers with the document only when the engine reports result=1, error 0 and a text
// together. With any of them missing the answer is the engine's code, even 0: "result=1 error=0"
// without a text gives <error>0</error>. Whether TWFree is called depends on the text alone, not
// on success.
TEST_F(QueryMethods, ReadersWrapTheEngineDocumentAndGiveItBack) {
  const struct {
    const char* method;
    const char* function;
    const char* engine;
    std::string answer;
    bool released;
  } rows[] = {
      {"zev_getInstalledChannelsInfo", "TWGetInstalledChannels",
       "result=1 error=0 text=\"<channels><c id=\\\"1\\\"/></channels>\"",
       "<result><channels><c id=\"1\"/></channels></result>", true},
      {"zev_getPreferences", "TWGetUserPreferences", "result=1 error=0 text=<prefs/>",
       "<result><prefs/></result>", true},
      {"zev_getPreferences", "TWGetUserPreferences", "result=0 error=12", "<error>12</error>", false},
      // A refusal that still hands out a text gets it back all the same.
      {"zev_getInstalledChannelsInfo", "TWGetInstalledChannels", "result=0 error=9 text=<x/>",
       "<error>9</error>", true},
      {"zev_getPreferences", "TWGetUserPreferences", "result=1 error=0", "<error>0</error>", false},
      {"zev_getInstalledChannelsInfo", "TWGetInstalledChannels", "result=1 error=4 text=<y/>",
       "<error>4</error>", true},
  };
  // The scenario has one line per row in row order. Both functions occur several times, so the
  // calls below must keep that order for each row to meet its own answer.
  std::string scenario;
  for (const auto& row : rows) scenario += std::string(row.function) + " " + row.engine + "\n";
  useScenario(scenario);
  startSession();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.engine);
    // The call log grows over all rows, so each row compares with the count taken before its call.
    size_t frees = engineCalls("TWFree").size();
    EXPECT_EQ(call(row.method), row.answer);
    std::vector<std::string> freed = engineCalls("TWFree");
    ASSERT_EQ(freed.size(), frees + (row.released ? 1 : 0));
    if (row.released) {
      // The 13 characters compared are the whole of "TWFree text=#".
      EXPECT_EQ(freed.back().compare(0, 13, "TWFree text=#"), 0) << freed.back();
      EXPECT_NE(freed.back().find("-> 1"), std::string::npos) << freed.back();
    }
  }
  EXPECT_EQ(logged("Got error '12' or NULL from TWGetUserPreferences function."), 1);
  // Every text handed out went back exactly once.
  EXPECT_EQ(callLog().find("fault="), std::string::npos) << callLog();
}

// Here result alone decides: "result=1 error=5" still answers <success/> and notifies, whereas a
// reader would answer with the code. Arguments without a document inside prefsXML are refused
// before the engine is called.
TEST_F(QueryMethods, SetPreferencesHandsTheEngineTheDocumentInsidePrefsXml) {
  const struct {
    const char* xmlData;
    const char* engine;   // TWSetUserPreferences answer; null: not called
    const char* handedOver;
    std::string answer;
    bool notifies;
  } rows[] = {
      {"<zevArgs><prefsXML><preferences><autoCheck>0</autoCheck></preferences></prefsXML></zevArgs>",
       "result=1 error=0", "preferencesXML=\"<preferences><autoCheck>0</autoCheck></preferences>\"",
       "<success/>", true},
      {"<zevArgs><prefsXML><p a=\"1\"/></prefsXML></zevArgs>", "result=1 error=5",
       "preferencesXML=\"<p a=\\\"1\\\"/>\"", "<success/>", true},
      {"<zevArgs><prefsXML><p/></prefsXML></zevArgs>", "result=0 error=9", "preferencesXML=\"<p/>\"",
       "<error>9</error>", false},
      {"<zevArgs><prefsXML></prefsXML></zevArgs>", nullptr, nullptr, kInvalidArguments, false},
      {"<zevArgs><other/></zevArgs>", nullptr, nullptr, kInvalidArguments, false},
      {"prefs", nullptr, nullptr, kInvalidArguments, false},
  };
  std::string scenario;
  // Rows that must not reach the engine add no line, which keeps the remaining answers in step
  // with the calls.
  for (const auto& row : rows)
    if (row.engine) scenario += std::string("TWSetUserPreferences ") + row.engine + "\n";
  useScenario(scenario);
  startSession();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.xmlData);
    size_t sets = engineCalls("TWSetUserPreferences").size();
    int notifications = logged(kNotification);
    EXPECT_EQ(call("zev_setPreferences", row.xmlData), row.answer);
    std::vector<std::string> calls = engineCalls("TWSetUserPreferences");
    ASSERT_EQ(calls.size(), sets + (row.engine ? 1 : 0));
    if (row.engine) {
      // The log escapes quotes, so <p a="1"/> is searched for with a backslash before each quote.
      EXPECT_NE(calls.back().find(row.handedOver), std::string::npos) << calls.back();
    }
    EXPECT_EQ(logged(kNotification), notifications + (row.notifies ? 1 : 0));
  }
  // Three rows end in the same kInvalidArguments, yet each of these two messages is expected just
  // once. The answer alone does not tell the causes apart.
  EXPECT_EQ(logged("Could not create the xml from the arguments xml data"), 1);
  EXPECT_EQ(logged("Could not get PrefsXML from the arguments xml data. object is null"), 1);
}

}  // namespace
