// The command line of the stand-in host.
#include "host/host_options.h"

#include <gtest/gtest.h>

#include "host/progress_bar.h"
#include "tests/support/sandbox.h"

namespace {

using zevhost::HostOptions;

// Command lines are parsed from short argument lists, then the derived options are completed from
// files in a sandbox, and the progress bar is rendered as plain text. This helper puts the program
// name in front, as in a real argv, and takes the list by value so that the caller's rows stay
// unchanged.
bool parse(std::vector<const char*> args, HostOptions& options, std::string& error) {
  args.insert(args.begin(), "zevhost");
  return zevhost::parseHostOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(HostOptions, ReadsOptionsAndRefusesBadCommandLines) {
  testing_support::Sandbox sandbox;
  HostOptions o;
  std::string error;
  ASSERT_TRUE(parse({"--applet-dir", "/a/ZEVApplet", "--applet-id", "X", "--all-packages-version", "7",
                     "session.txt"},
                    o, error))
      << error;
  EXPECT_EQ(o.appletDIR, "/a/ZEVApplet");
  EXPECT_EQ(o.appletID, "X");
  EXPECT_TRUE(o.hasAllPackagesVersion);
  EXPECT_EQ(o.allPackagesVersion, "7");
  EXPECT_EQ(o.script, "session.txt");

  HostOptions help;
  EXPECT_TRUE(parse({"--help"}, help, error));
  EXPECT_TRUE(help.help);

  // In turn: no script at all, an option without its value, an unknown option, and two scripts.
  const std::vector<std::vector<const char*>> bad = {
      {}, {"--library"}, {"--frobnicate", "s.txt"}, {"a.txt", "b.txt"}};
  for (const auto& args : bad) {
    HostOptions b;
    // Cleared so that a message left from the previous row can't pass for this one's.
    error.clear();
    EXPECT_FALSE(parse(args, b, error)) << args.size();
    EXPECT_FALSE(error.empty());
  }
}

TEST(HostOptions, FindsTheLibraryInTheAppletFolderAndTheVersionInItsFile) {
  testing_support::Sandbox sandbox;
  testing_support::makeFolders(sandbox.path("ZEVApplet"));
  // The spaces around the version and the whole second line must be dropped, which leaves
  // 2024.3.1.
  ASSERT_TRUE(testing_support::writeFile(sandbox.path("version.txt"), "  2024.3.1 \nignored\n"));
  HostOptions o;
  o.appletDIR = sandbox.path("ZEVApplet");
  o.allPackagesVersionFile = sandbox.path("version.txt");
  std::string error;
  ASSERT_TRUE(zevhost::completeHostOptions(o, error)) << error;
  EXPECT_EQ(o.library, sandbox.path("ZEVApplet") + "/libzevapplet.so");
  EXPECT_EQ(o.allPackagesVersion, "2024.3.1");
  EXPECT_TRUE(o.hasAllPackagesVersion);

  HostOptions fromLibrary;
  fromLibrary.library = sandbox.path("ZEVApplet") + "/libzevapplet.so";
  ASSERT_TRUE(zevhost::completeHostOptions(fromLibrary, error)) << error;
  // The last ten characters are exactly the length of "/ZEVApplet", so only the end of the derived
  // folder is compared.
  EXPECT_EQ(fromLibrary.appletDIR.substr(fromLibrary.appletDIR.size() - 10), "/ZEVApplet");

  HostOptions neither;
  EXPECT_FALSE(zevhost::completeHostOptions(neither, error));
  HostOptions missingFile;
  // The applet folder is given, so the failure comes from the absent version file and not from a
  // missing folder.
  missingFile.appletDIR = sandbox.root();
  missingFile.allPackagesVersionFile = sandbox.path("absent.txt");
  EXPECT_FALSE(zevhost::completeHostOptions(missingFile, error));
}

TEST(HostOptions, ProgressBarFillsInProportionAndClampsThePercent) {
  testing_support::Sandbox sandbox;
  struct Row {
    int percent;
    const char* text;
  };
  // With ten cells, 40 percent fills four and 99 fills nine, since a cell counts only when
  // complete. 150 is drawn as 100 and -5 as 0, and the number is padded to three places so that
  // the bars line up.
  const Row rows[] = {{0, "install [..........]   0%"}, {40, "install [####......]  40%"},
                      {99, "install [#########.]  99%"}, {100, "install [##########] 100%"},
                      {150, "install [##########] 100%"}, {-5, "install [..........]   0%"}};
  for (const Row& r : rows) EXPECT_EQ(zevhost::ProgressBar::render("install", r.percent, 10), r.text) << r.percent;
}

}  // namespace
