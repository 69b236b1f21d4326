// The update list of patch mode, built from a medium's media database.
#include <gtest/gtest.h>

#include <string>

#include "applet/applet.h"
#include "databases/databases.h"
#include "tests/support/sandbox.h"
#include "tests/updates/medium_database.h"
#include "updates/patch_update_list.h"

namespace {

// Builds a small medium database for each case, opens it through the mdb session calls and checks
// the XML that generateUpdateXML makes from it. A test hands its rows as SQL to openMedium, which
// leaves the open session in session_; TearDown closes it if it is still set. A good list is
// parsed and read back by XQuery. A failure is judged by the false result, the untouched output
// text and the line left in the log.
class PatchUpdateList : public ::testing::Test {
 protected:
  void SetUp() override { Logger::getInstance()->initialize(4, "ZEVNative", nullptr); }
  void TearDown() override {
    if (session_) mdbCloseSession(session_);
  }

  // Opens the medium as patch mode does, after writing its rows.
  void openMedium(const std::string& rows) {
    // The tables are made with plain CREATE TABLE, so a folder that still holds a database fails
    // here. A failed ASSERT leaves this helper only; the calling test runs on.
    ASSERT_EQ(testing_support::writeMedium(sandbox_.path("medium"), rows), "");
    ASSERT_EQ(mdbOpenSessionWithPath(&session_, sandbox_.path("medium").c_str(), false), kVeskOK);
  }

  // The log line that holds text, or "" when there is none.
  std::string logLineWith(const std::string& text) const {
    std::string all = testing_support::readFile(sandbox_.logsFolder() + "/Nemra.log");
    size_t at = all.find(text);
    if (at == std::string::npos) return "";
    size_t start = all.rfind('\n', at);
    // A match on the first line has no newline before it, so that line starts at 0.
    start = start == std::string::npos ? 0 : start + 1;
    return all.substr(start, all.find('\n', at) - start);
  }

  testing_support::Sandbox sandbox_;
  VeskiSession* session_ = nullptr;
};

std::string attribute(XMLParser& list, int update, const char* name) {
  std::string value = "<missing>";
  list.stringValueForXQuery("//Update[" + std::to_string(update) + "]/@" + name, value);
  return value;
}

TEST_F(PatchUpdateList, NamesEachPayloadOfTheFirstProductInOrder) {
  // P2 with payload D must stay out, since the list covers the first product. The extra ChannelID
  // of A in domain 1 must neither replace nor join the one in domain 0.
  openMedium(
      "INSERT INTO Suites VALUES ('P1','g','f','One'), ('P2','g','f','Two');"
      "INSERT INTO SuitePayloads VALUES ('P1','A'), ('P1','B'), ('P1','C'), ('P2','D');"
      "INSERT INTO PayloadData VALUES ('A','0','ChannelID','ch-a'), ('A','0','UpdateID','up-a'),"
      " ('B','0','ChannelID','ch-b'), ('B','0','UpdateID','up-b'),"
      " ('C','0','ChannelID','ch-c'), ('C','0','UpdateID','up-c'),"
      " ('D','0','ChannelID','ch-d'), ('D','0','UpdateID','up-d'),"
      " ('A','1','ChannelID','other-domain');");
  std::string text;
  ASSERT_TRUE(generateUpdateXML(session_, text));
  XMLParser list;
  ASSERT_TRUE(list.initWithXMLString(text)) << text;
  int updates = 0, attributes = 0;
  ASSERT_NE(list.getNodeListForXQuery("/Updates/Update", &updates), nullptr) << text;
  ASSERT_NE(list.getNodeListForXQuery("//Update/@*", &attributes), nullptr) << text;
  EXPECT_EQ(updates, 3);
  EXPECT_EQ(attributes, 6);
  const char* expected[][2] = {{"ch-a", "up-a"}, {"ch-b", "up-b"}, {"ch-c", "up-c"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(attribute(list, i + 1, "ChannelID"), expected[i][0]) << text;
    EXPECT_EQ(attribute(list, i + 1, "UpdateID"), expected[i][1]) << text;
  }
  // The channel comes before the update in each element.
  EXPECT_NE(text.find("<Update ChannelID=\"ch-a\" UpdateID=\"up-a\"/>"), std::string::npos) << text;
}

TEST_F(PatchUpdateList, FailsWholeAndLeavesTheTextUnchanged) {
  // The row without a channel puts a complete payload A before the broken B: even then nothing of
  // A may reach the text.
  const struct {
    const char* label;
    const char* rows;
    const char* line;
    const char* level;
  } rows[] = {
      {"no products", "", "Error in mdbGetProductIDList 8 or got NULL in mdbGetProductIDList",
       "[ERROR]"},
      {"product without payloads", "INSERT INTO Suites VALUES ('P1','g','f','One');",
       "Error in getting ProductPayloads 8", "[ERROR]"},
      {"payload without channel",
       "INSERT INTO Suites VALUES ('P1','g','f','One');"
       "INSERT INTO SuitePayloads VALUES ('P1','A'), ('P1','B');"
       "INSERT INTO PayloadData VALUES ('A','0','ChannelID','ch-a'), ('A','0','UpdateID','up-a'),"
       " ('B','0','UpdateID','up-b');",
       "Error in getting channelID 8", "[FATAL]"},
      {"payload without update",
       "INSERT INTO Suites VALUES ('P1','g','f','One');"
       "INSERT INTO SuitePayloads VALUES ('P1','A');"
       "INSERT INTO PayloadData VALUES ('A','0','ChannelID','ch-a');",
       "Error in getting updateID 8", "[FATAL]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // The session is closed before its folder goes, and set to null so that TearDown does not
    // close it again if openMedium fails. Removing the folder lets the tables be created anew.
    if (session_) mdbCloseSession(session_);
    session_ = nullptr;
    testing_support::removeTree(sandbox_.path("medium"));
    openMedium(row.rows);
    std::string text = "before";
    EXPECT_FALSE(generateUpdateXML(session_, text));
    EXPECT_EQ(text, "before");
    // The log grows over the rows and the first match is taken, which works because the four texts
    // differ.
    std::string line = logLineWith(row.line);
    EXPECT_NE(line.find(row.level), std::string::npos) << "line: " << line;
    EXPECT_NE(line.find("ZEVNative"), std::string::npos) << "line: " << line;
  }
}

}  // namespace
