// The update list of patch mode, built from a medium's media database.
#include <gtest/gtest.h>

#include <string>

#include "applet/applet.h"
#include "databases/databases.h"
#include "tests/support/sandbox.h"
#include "tests/updates/medium_database.h"
#include "updates/patch_update_list.h"

namespace {

class PatchUpdateList : public ::testing::Test {
 protected:
  void TearDown() override {
    if (session_) mdbCloseSession(session_);
  }

  // Opens the medium as patch mode does, after writing its rows.
  void openMedium(const std::string& rows) {
    ASSERT_EQ(testing_support::writeMedium(sandbox_.path("medium"), rows), "");
    ASSERT_EQ(mdbOpenSessionWithPath(&session_, sandbox_.path("medium").c_str(), false), kVeskOK);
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
  const struct {
    const char* label;
    const char* rows;
  } rows[] = {
      {"no products", ""},
      {"product without payloads", "INSERT INTO Suites VALUES ('P1','g','f','One');"},
      {"payload without channel",
       "INSERT INTO Suites VALUES ('P1','g','f','One');"
       "INSERT INTO SuitePayloads VALUES ('P1','A'), ('P1','B');"
       "INSERT INTO PayloadData VALUES ('A','0','ChannelID','ch-a'), ('A','0','UpdateID','up-a'),"
       " ('B','0','UpdateID','up-b');"},
      {"payload without update",
       "INSERT INTO Suites VALUES ('P1','g','f','One');"
       "INSERT INTO SuitePayloads VALUES ('P1','A');"
       "INSERT INTO PayloadData VALUES ('A','0','ChannelID','ch-a');"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    if (session_) mdbCloseSession(session_);
    session_ = nullptr;
    testing_support::removeTree(sandbox_.path("medium"));
    openMedium(row.rows);
    std::string text = "before";
    EXPECT_FALSE(generateUpdateXML(session_, text));
    EXPECT_EQ(text, "before");
  }
}

}  // namespace
