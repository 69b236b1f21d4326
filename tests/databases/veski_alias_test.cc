/*
 * Checks alias texts, which record a file or folder so that it can be found again after it or a
 * parent folder was renamed. The tests take an alias while the item exists, change the folder
 * tree, and resolve the text back to a path. When the item itself is gone, whatever stands at the
 * recorded path is accepted; if nothing does, resolving fails.
 */
#include "databases/veski_alias.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;
using testing_support::makeFolders;
using testing_support::removeTree;
using testing_support::writeFile;

class VeskiAlias : public ::testing::Test {
 protected:
  std::string aliasOf(const std::string& path) {
    std::string text;
    EXPECT_TRUE(pdbiGetAliasDataForFile(path, text)) << path;
    return text;
  }
  Sandbox box;
};

TEST_F(VeskiAlias, AFolderIsFoundAfterItsParentIsRenamed) {
  makeFolders(box.path("Apps/Suite/Tool"));
  std::string text = aliasOf(box.path("Apps/Suite/Tool"));
  std::string path;
  ASSERT_TRUE(pdbiGetAliasDataStringToPath(text, path));
  EXPECT_EQ(path, box.path("Apps/Suite/Tool"));

  // Renaming the parent leaves the recorded path invalid, while Tool itself is still the same
  // folder.
  ASSERT_EQ(rename(box.path("Apps/Suite").c_str(), box.path("Apps/Renamed").c_str()), 0);
  ASSERT_TRUE(pdbiGetAliasDataStringToPath(text, path));
  EXPECT_EQ(path, box.path("Apps/Renamed/Tool"));
}

TEST_F(VeskiAlias, AliasTextIsBase64AndThePlainNameAgrees) {
  writeFile(box.path("file"), "x");
  std::string text = aliasOf(box.path("file"));
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  std::string plain;
  ASSERT_TRUE(pdbGetAliasDataForFile(box.path("file"), plain));
  EXPECT_EQ(plain, text);
  EXPECT_FALSE(pdbiGetAliasDataForFile(box.path("missing"), plain));
}

TEST_F(VeskiAlias, AReplacedItemFallsBackToTheRecordedPathAndAVanishedOneFails) {
  makeFolders(box.path("a/item"));
  std::string text = aliasOf(box.path("a/item"));
  // The folder is replaced by a file of the same name, so only the path still matches. The marker
  // in path shows whether the call wrote to it.
  removeTree(box.path("a/item"));
  writeFile(box.path("a/item"), "something new");
  std::string path = "unchanged";
  ASSERT_TRUE(pdbiGetAliasDataStringToPath(text, path));
  EXPECT_EQ(path, box.path("a/item"));

  unlink(box.path("a/item").c_str());
  path = "unchanged";
  EXPECT_FALSE(pdbiGetAliasDataStringToPath(text, path));
  EXPECT_EQ(path, "unchanged");
}

TEST_F(VeskiAlias, TheSearchDoesNotFollowSymbolicLinks) {
  makeFolders(box.path("outside/target"));
  makeFolders(box.path("inside/old"));
  std::string text = aliasOf(box.path("outside/target"));
  ASSERT_EQ(symlink(box.path("outside").c_str(), box.path("inside/link").c_str()), 0);
  // The recorded path's folder goes away; only the link leads to the item.
  ASSERT_EQ(rename(box.path("outside").c_str(), box.path("inside/old/.moved").c_str()), 0);
  // The link is made again because its old target, outside, no longer exists; it has to point at
  // the new place to offer a second route.
  removeTree(box.path("inside/link"));
  ASSERT_EQ(symlink(box.path("inside/old/.moved").c_str(), box.path("inside/link").c_str()), 0);
  std::string path;
  ASSERT_TRUE(pdbiGetAliasDataStringToPath(text, path));
  EXPECT_EQ(path, box.path("inside/old/.moved/target")) << "found by walking folders, not the link";
}

TEST_F(VeskiAlias, TextThatIsNoAliasIsRefused) {
  // Includes text that uses just the base64 characters, so the right alphabet alone does not make
  // an alias.
  const char* texts[] = {"", "not base64!", "Zm9v", "QUJDRA==", "WkVWQQEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
  for (const char* text : texts) {
    std::string path = "unchanged";
    EXPECT_FALSE(pdbiGetAliasDataStringToPath(text, path)) << text;
    EXPECT_EQ(path, "unchanged") << text;
  }
}

}  // namespace
