/*
 * Looks up the path to launch for a payload id, first from the payload and media databases, then
 * from configuration data, XRD files and the bundles in a sandboxed Applications folder. The
 * fixture opens the sessions, its helpers fill databases and folders, and the sessions are closed
 * before the lookup is called. The opening test needs none of that and exercises the two text
 * helpers alone.
 */
#include "databases/app_launch_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "databases/config_database.h"
#include "databases/payload_database.h"
#include "databases/veski_schemas.h"
#include "tests/support/db_test_util.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::makeFolders;
using testing_support::Sandbox;
using testing_support::writeFile;

constexpr char kAppLaunchInfo[] =
    "<PayloadInfo><AppLaunch path=\"[INSTALLDIR]/Contents/MacOS/Foo\" args=\"-x\"/></PayloadInfo>";

TEST(LaunchPathText, ExtractBetweenAndReplaceAll) {
  // The end mark is searched for after the start mark, so in the last row the earlier quotes are
  // passed over. A missing mark gives the same empty string as an empty match.
  struct Extract {
    const char *text, *start, *end, *want;
  } extracts[] = {
      {"a<b>c</b>", "<b>", "</b>", "c"},
      {"<b>1</b><b>2</b>", "<b>", "</b>", "1"},
      {"<b></b>", "<b>", "</b>", ""},
      {"no start", "<b>", "</b>", ""},
      {"<b>no end", "<b>", "</b>", ""},
      {"\"end before\" <b>x\"", "<b>", "\"", "x"},
  };
  for (const Extract& e : extracts) EXPECT_EQ(pdbiExtractBetween(e.text, e.start, e.end), e.want) << e.text;

  // Inserted text is not searched again, so aaa with a turned into aa stops at six letters and a
  // replacement that itself holds [INSTALLDIR] finishes. An empty search string changes nothing.
  struct Replace {
    const char *text, *from, *to, *want;
  } replaces[] = {
      {"[INSTALLDIR]/a/[INSTALLDIR]", "[INSTALLDIR]", "/x/[INSTALLDIR]", "/x/[INSTALLDIR]/a//x/[INSTALLDIR]"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"abc", "", "x", "abc"},
      {"Tool.app.app", ".app", "", "Tool"},
      {"none", "zz", "y", "none"},
  };
  for (const Replace& r : replaces) {
    std::string text = r.text;
    pdbiReplaceAll(text, r.from, r.to);
    EXPECT_EQ(text, r.want) << r.text;
  }
}

struct Launch {
  veskiResult result;
  std::string path;
  size_t size;
};

class AppLaunchPath : public ::testing::Test {
 protected:
  void SetUp() override {
    box.set("ZEV_EUID", "0");
    ASSERT_EQ(pdbOpenSession(&pdb, kVeskOpenReadWriteCreate), kVeskOK);
    ASSERT_EQ(zmrOpenSession(&config, false), kVeskOK);
    const std::string vesk = box.appSupport() + "/Tavrin/vesk";
    for (const char* const* version : {gmediadbSchema_v1, gmediadbSchema_v2, gmediadbSchema_v3})
      ASSERT_EQ(dbtest::execAll(vesk + "/Media_db.db", version), "");
  }

  std::string apps(const std::string& rest) const { return box.applications() + "/" + rest; }
  std::string xrd(const std::string& rest) const { return box.appSupport() + "/Tavrin/XRD/" + rest; }

  // Spreads one payload over two databases: state and INSTALLDIR go through the pdb session,
  // PayloadInfo straight into Media_db.db. The SQL is pasted together, so id and payloadInfo must
  // hold no single quote.
  void payload(const char* id, int state, const char* installDir, const char* payloadInfo) {
    ASSERT_EQ(pdbAddPayload(pdb, id, "f", "n", "1", "s", nullptr, nullptr), kVeskOK);
    // Other values leave the state as pdbAddPayload set it; passing 1 would not store 1.
    if (state == 2) {
      ASSERT_EQ(pdbSetInstallState(pdb, id, 2), kVeskOK);
    }
    ASSERT_EQ(pdbSetPayloadData(pdb, id, 0, "INSTALLDIR", installDir), kVeskOK);
    ASSERT_EQ(dbtest::exec(box.appSupport() + "/Tavrin/vesk/Media_db.db",
                           std::string("INSERT INTO Payloads VALUES ('") + id + "', 'f', 'n', '1', 'core');" +
                               "INSERT INTO PayloadData VALUES ('" + id + "', '0', 'PayloadInfo', '" +
                               payloadInfo + "');"),
              "");
  }

  void configure(const char* subdomain, const char* key, const char* value) {
    ASSERT_EQ(zmrSetDomainData(config, 1, subdomain, key, value), kVeskOK);
  }

  // executable is what the plist names, while programFile is the full path of the file really
  // written. They are separate so that they can disagree; an empty string leaves that part out.
  void bundle(const std::string& name, const std::string& id, const std::string& version,
              const std::string& executable, const std::string& programFile, const std::string& extension = "") {
    const std::string path = apps(name);
    makeFolders(path + "/Contents/MacOS");
    std::string plist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                        "<key>CFBundleIdentifier</key><string>" + id + "</string>"
                        "<key>CFBundleVersion</key><string>" + version + "</string>";
    if (!executable.empty()) plist += "<key>CFBundleExecutable</key><string>" + executable + "</string>";
    if (!extension.empty())
      plist += "<key>CFBundleDocumentTypes</key><array><dict><key>CFBundleTypeExtensions</key><array><string>" +
               extension + "</string></array></dict></array>";
    plist += "</dict></plist>";
    ASSERT_TRUE(writeFile(path + "/Contents/Info.plist", plist));
    if (!programFile.empty()) {
      makeFolders(programFile.substr(0, programFile.rfind('/')));
      ASSERT_TRUE(writeFile(programFile, "#!"));
    }
  }

  // The databases are closed first: the function opens its own sessions.
  void closeSessions() {
    if (pdb) {
      ASSERT_EQ(pdbCloseSession(pdb), kVeskOK);
    }
    if (config) {
      ASSERT_EQ(zmrCloseSession(config), kVeskOK);
    }
    // Cleared so that TearDown can call this again after a test has closed the sessions.
    pdb = config = nullptr;
  }
  void TearDown() override { closeSessions(); }

  Launch launch(const char* id) {
    char buffer[1100];
    // The filler and the final zero byte let path be built even when the call writes nothing.
    // After a failure path is just filler, so look at result and size.
    memset(buffer, 'z', sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    size_t size = sizeof buffer;
    veskiResult r = pdbGetAppLaunchPath(id, buffer, &size);
    return {r, buffer, size};
  }

  Sandbox box;
  VeskiSession* pdb = nullptr;
  VeskiSession* config = nullptr;
};

TEST_F(AppLaunchPath, MediaRouteAnswersTheAppLaunchPathAndTheBufferProtocol) {
  payload("P", 2, "/Apps/Foo", kAppLaunchInfo);
  closeSessions();
  const std::string want = "/Apps/Foo/Contents/MacOS/Foo";  // never tested for existence
  Launch got = launch("P");
  EXPECT_EQ(got.result, kVeskOK);
  EXPECT_EQ(got.path, want);
  // The size leaves out the closing zero byte: 28 here, 9 for /Apps/Foo and 19 for the rest. The
  // args attribute is not part of the answer.
  EXPECT_EQ(got.size, want.size());

  // size goes in as the capacity and comes out as the full length, even when the text is cut.
  // Capacity 5 yields four characters and a zero byte, yet size becomes 28.
  struct Case {
    const char* name;
    bool buffer;
    size_t capacity;
    std::string contents;
  } cases[] = {
      {"length only", false, 0, "untouched"},
      {"cut short", true, 5, "/App"},
      {"exactly fits", true, want.size() + 1, want},
      {"no room at all", true, 0, "untouched"},
  };
  for (const Case& c : cases) {
    char buffer[64] = "untouched";
    size_t size = c.capacity;
    EXPECT_EQ(pdbGetAppLaunchPath("P", c.buffer ? buffer : nullptr, &size), kVeskOK) << c.name;
    EXPECT_EQ(size, want.size()) << c.name;
    EXPECT_EQ(std::string(buffer), c.contents) << c.name;
  }

  char buffer[8] = "keep";
  size_t size = sizeof buffer;
  EXPECT_EQ(pdbGetAppLaunchPath(nullptr, buffer, &size), kVeskErrBadArgument);
  EXPECT_EQ(pdbGetAppLaunchPath("P", buffer, nullptr), kVeskErrBadArgument);
  EXPECT_EQ(size, sizeof buffer);
  EXPECT_STREQ(buffer, "keep");
}

TEST_F(AppLaunchPath, ApplicationRouteFindsTheExecutable) {
  bundle("Editor.app", "com.tavrin.editor", "2.0", "EditorBin", apps("Editor.app/Contents/MacOS/EditorBin"),
         "zdoc");
  bundle("Viewer.app", "com.tavrin.viewer", "1.0", "", apps("Viewer.app/Contents/MacOS/Viewer"));
  bundle("Bare.app", "com.tavrin.bare", "1", "", "");
  // Three steps up from Contents/MacOS lead to the Applications folder, where bin/sh does exist.
  // The bundle is still the expected answer, since a program outside it does not count.
  bundle("Evil.app", "com.tavrin.evil", "1", "../../../bin/sh", apps("bin/sh"));
  bundle("My.application.app", "com.tavrin.my", "1", "",
         apps("My.application.app/Contents/MacOS/My.application"));

  // Both have media rows that cannot answer: one is not in state 2, the other has no AppLaunch
  // element. The lookup has to go on to the configured bundle.
  payload("notInstalled", 0, "/Apps/Foo", kAppLaunchInfo);
  configure("notInstalled", "BundleIdentifier", "com.tavrin.viewer");
  payload("noAppLaunch", 2, "/Apps/Foo", "<PayloadInfo/>");
  configure("noAppLaunch", "BundleIdentifier", "com.tavrin.editor");

  // With identifier, version and product code configured, the XRD file of the same name is
  // ignored; using its identifier would give Viewer. Version 2 matches Editor's 2.0 as a prefix.
  configure("cfgFull", "BundleIdentifier", "com.tavrin.editor");
  configure("cfgFull", "BundleVersion", "2");
  configure("cfgFull", "MSIProductCode", "{X}");
  makeFolders(xrd("sub"));
  ASSERT_TRUE(writeFile(xrd("cfgFull.xrd"), "<Data key=\"BundleIdentifier\">com.tavrin.viewer</Data>"));

  // Without MSIProductCode the XRD file is read, here from a subfolder. Its 2.0 replaces the
  // configured 1, which would not match Editor, while the identifier still comes from the
  // configuration.
  configure("cfgNoCode", "BundleIdentifier", "com.tavrin.editor");
  configure("cfgNoCode", "BundleVersion", "1");
  ASSERT_TRUE(writeFile(xrd("sub/cfgNoCode.xrd"), "<r><Data key=\"BundleVersion\">2.0</Data></r>"));

  configure("cfgOnly", "BundleIdentifier", "com.tavrin.viewer");
  configure("cfgOnly", "BundleVersion", "1");

  configure("wl", "WirelinkCode", "W");
  configure("W", "BundleIdentifier", "com.tavrin.viewer");

  configure("ext", "BundleIdentifier", "com.tavrin.editor");
  configure("ext", "BundleExtension", "zdoc");
  configure("evil", "BundleIdentifier", "com.tavrin.evil");
  configure("my", "BundleIdentifier", "com.tavrin.my");

  // The id dup is matched inside the file names. b-dup.xrd is written first, so going by creation
  // order would give Viewer.
  ASSERT_TRUE(writeFile(xrd("b-dup.xrd"), "<Data key=\"BundleIdentifier\">com.tavrin.viewer</Data>"));
  ASSERT_TRUE(writeFile(xrd("a-dup.xrd"), "<Data key=\"BundleIdentifier\">com.tavrin.editor</Data>"));
  ASSERT_TRUE(writeFile(xrd("other.xrd"), "<Data key=\"BundleIdentifier\">com.tavrin.viewer</Data>"));
  closeSessions();

  // An id without stored data can carry it itself: com.tavrin.bare,1 is taken as identifier and
  // version, and asking for version 2 no longer matches that bundle.
  struct Case {
    const char* payloadID;
    std::string want;  // "" none found
  } cases[] = {
      {"notInstalled", apps("Viewer.app/Contents/MacOS/Viewer")},
      {"noAppLaunch", apps("Editor.app/Contents/MacOS/EditorBin")},
      {"cfgFull", apps("Editor.app/Contents/MacOS/EditorBin")},   // no XRD file read
      {"cfgNoCode", apps("Editor.app/Contents/MacOS/EditorBin")}, // the file's version
      {"cfgOnly", apps("Viewer.app/Contents/MacOS/Viewer")},
      {"wl", apps("Viewer.app/Contents/MacOS/Viewer")},
      {"ext", apps("Editor.app/Contents/MacOS/EditorBin")},
      {"com.tavrin.bare,1", apps("Bare.app")},  // no executable file: the bundle
      {"com.tavrin.bare,2", ""},
      {"evil", apps("Evil.app")},
      {"my", apps("My.application.app/Contents/MacOS/My.application")},
      {"dup", apps("Editor.app/Contents/MacOS/EditorBin")},  // first file in sorted order
      // Only the path below the XRD folder counts, and "" is in no path.
      {"Tavrin", ""},
      {"", ""},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    Launch got = launch(c.payloadID);
    if (c.want.empty()) {
      EXPECT_EQ(got.result, kVeskErrNotFound) << c.payloadID;
      // A failed lookup leaves size as passed in; 1100 is the buffer size in launch(), so change
      // them together.
      EXPECT_EQ(got.size, 1100u) << c.payloadID;
    } else {
      EXPECT_EQ(got.result, kVeskOK) << c.payloadID;
      EXPECT_EQ(got.path, c.want) << c.payloadID;
    }
  }
}

TEST_F(AppLaunchPath, NothingAnywhereIsNotFound) {
  // Closed before their files are deleted. Missing databases and a missing XRD folder must count
  // as nothing found, not as a different error.
  closeSessions();
  testing_support::removeTree(box.appSupport() + "/Tavrin");
  Launch got = launch("com.tavrin.none,1,zdoc");
  EXPECT_EQ(got.result, kVeskErrNotFound);
  EXPECT_EQ(got.size, 1100u);
}

}  // namespace
