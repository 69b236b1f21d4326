/*
 * Runs the installed-application lookup and the Info.plist reader against small bundles written
 * into a sandbox's Applications folders. The fixture puts a recording catalog in front of the
 * scanning one, so a test can check both the answer and how it was reached: by identifier, or by
 * showing the catalog a temporary probe file with the wanted extension. Most lookups go through
 * one helper that fills the request, calls the C entry point and returns the filled structure. Two
 * further recorders watch side effects: one notes opens of the bundles' lists, the other keeps log
 * messages. Bundles have to be on disk before the lookup that should meet them, and watches are
 * set only after the lists are written.
 */
#include "databases/app_lookup.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "platform/app_catalog.h"
#include "tests/support/binary_plist.h"
#include "tests/support/bundle_lists.h"
#include "tests/support/planted_plists.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::binaryPlistFromXml;
using testing_support::makeFolders;
using testing_support::pathExists;
using testing_support::readFile;
using testing_support::Sandbox;
using testing_support::writeFile;

// What makeBundle writes into one Info.plist. An empty version string leaves its key out
// altogether, which is how Viewer.app comes to have a short version but no CFBundleVersion.
struct Bundle {
  std::string path;
  std::string identifier;
  std::string version;       // CFBundleVersion, "" none
  std::string shortVersion;  // CFBundleShortVersionString, "" none
  std::vector<std::string> extensions;
};

// Builds the list as XML text and writes it below the bundle's Contents folder. Nothing is
// escaped: extra goes in as raw XML just before the closing dict, so callers write entities such
// as &amp; themselves. The ASSERT returns from this helper only, so a test body that calls it
// carries on after a failed write, with the failure recorded.
void makeBundle(const Bundle& b, const std::string& extra = "") {
  makeFolders(b.path + "/Contents");
  std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Tavrin//DTD PLIST 1.0//EN\" \"http://example.invalid/plist.dtd\">\n"
      "<plist version=\"1.0\"><dict>\n"
      "<key>CFBundleIdentifier</key><string>" + b.identifier + "</string>\n";
  if (!b.version.empty()) plist += "<key>CFBundleVersion</key><string>" + b.version + "</string>\n";
  if (!b.shortVersion.empty())
    plist += "<key>CFBundleShortVersionString</key><string>" + b.shortVersion + "</string>\n";
  // With {"zdoc", "ZTXT"} this gives one document type that holds both extensions; with no
  // extensions the key is absent and no extension lookup can reach the bundle through it.
  if (!b.extensions.empty()) {
    plist += "<key>CFBundleDocumentTypes</key><array><dict><key>CFBundleTypeExtensions</key><array>";
    for (const std::string& e : b.extensions) plist += "<string>" + e + "</string>";
    plist += "</array></dict></array>\n";
  }
  plist += extra + "</dict></plist>\n";
  ASSERT_TRUE(writeFile(b.path + "/Contents/Info.plist", plist));
}

// Rewrites a bundle's Info.plist in the binary form.
void makeBinary(const std::string& bundlePath) {
  // Converts the XML that is already on disk, so makeBundle has to have run for this bundle first.
  // The text is replaced at the same path, leaving the bundle's identifier, versions and
  // extensions as they were.
  const std::string path = bundlePath + "/Contents/Info.plist";
  const std::string binary = binaryPlistFromXml(readFile(path));
  ASSERT_FALSE(binary.empty());
  ASSERT_TRUE(writeFile(path, binary));
}

// The scanning catalog, with the probe files it was shown and whether each
// existed while it was asked.
class RecordingCatalog : public platform::AppCatalog {
 public:
  bool bundleForIdentifier(const std::string& identifier, std::string& path) override {
    return platform::scanningAppCatalog().bundleForIdentifier(identifier, path);
  }
  std::vector<std::string> applicationsForFile(const std::string&) override { return answer; }
  // Counts the lookup, then hands it to the real scan. Tests use the count to tell whether the
  // identifier route was taken at all, for example that it stays at 0 when an extension is
  // refused.
  platform::CatalogAnswer answerForIdentifier(const std::string& identifier) override {
    ++identifierLookups;
    return platform::scanningAppCatalog().answerForIdentifier(identifier);
  }
  platform::CatalogAnswer answerForFile(const std::string& file) override {
    probes.push_back(file);
    // Has to be noted during the call: the lookup removes its probe before it returns, so a check
    // made afterwards could not tell a removed file from one that was never created.
    probeExisted.push_back(pathExists(file));
    // The choice is made on answer alone. While it is empty the real scan replies; once a test
    // fills it, the base class's own answerForFile is called by its qualified name, and
    // applicationsForFile above hands out the planted paths.
    return answer.empty() ? platform::scanningAppCatalog().answerForFile(file) : AppCatalog::answerForFile(file);
  }
  int identifierLookups = 0;
  std::vector<std::string> probes;
  std::vector<bool> probeExisted;
  std::vector<std::string> answer;  // replaces the scan when set
};

// Each test starts with three bundles: one in a subfolder with a long version, one with only a
// short version, and one whose identifier has a capital letter. The two that open zdoc make an
// extension lookup choose between candidates.
class AppLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    makeBundle({apps("Tavrin/Editor.app"), "com.tavrin.editor", "10.1.3", "", {"zdoc", "ZTXT"}});
    makeBundle({apps("Viewer.app"), "com.tavrin.viewer", "", "2.5", {"zdoc"}});
    makeBundle({apps("Case.app"), "com.Tavrin.case", "1", "", {}});
  }

  std::string apps(const std::string& rest) const { return box.applications() + "/" + rest; }

  // Makes one lookup and returns the whole structure. The call has to answer 0 even when nothing
  // is found; the result is in installed. The returned copy still holds the caller's id, version
  // and extension pointers, so these are good only as long as the caller's strings.
  NativeProductInfo lookup(const char* id, const char* version, const char* extension) {
    NativeProductInfo info;
    // Filled with a non-zero byte so that an output the call forgets to write shows up as rubbish
    // instead of passing for false or an empty string. The three inputs are set after this, or
    // they would be overwritten.
    memset(&info, 0x55, sizeof info);
    info.bundleIdentifier = id;
    info.version = version;
    info.documentExtension = extension;
    EXPECT_EQ(nrGetNative_InstallState(&info), 0);
    return info;
  }

  // Every probe shown to the catalog is gone with its folder.
  void expectProbesRemoved() {
    for (const std::string& probe : catalog.probes) {
      // rfind with position 0 matches only at the start of the string, so this is a prefix test.
      EXPECT_EQ(probe.rfind("/tmp/.tempdir", 0), 0u) << probe;
      EXPECT_FALSE(pathExists(probe)) << probe;
      // The part before the last slash is the probe's own folder: for /tmp/.tempdirX/f.zdoc it is
      // /tmp/.tempdirX, which has to be gone as well as the file.
      EXPECT_FALSE(pathExists(probe.substr(0, probe.rfind('/')))) << probe;
    }
    for (bool existed : catalog.probeExisted) EXPECT_TRUE(existed);
  }

  // The order of these members matters. They are destroyed in reverse, so the scoped override goes
  // first, while the catalog it refers to still exists, and the sandbox goes last.
  Sandbox box;
  RecordingCatalog catalog;
  platform::ScopedAppCatalog scoped{catalog};
};

TEST_F(AppLookup, MatchesIdentifierExactlyAndVersionByPrefix) {
  struct Case {
    const char* name;
    const char* id;
    const char* version;
    const char* extension;
    const char* bundle;  // below Applications; "" not installed
  } cases[] = {
      {"version prefix", "com.tavrin.editor", "10.1", nullptr, "Tavrin/Editor.app"},
      {"whole version", "com.tavrin.editor", "10.1.3", "", "Tavrin/Editor.app"},
      {"empty version matches any", "com.tavrin.editor", "", nullptr, "Tavrin/Editor.app"},
      {"other version", "com.tavrin.editor", "10.2", nullptr, ""},
      {"bundle version shorter than asked", "com.tavrin.editor", "10.1.3.4", nullptr, ""},
      {"short version when no bundle version", "com.tavrin.viewer", "2.", nullptr, "Viewer.app"},
      {"letter case of the identifier counts", "com.tavrin.case", "1", nullptr, ""},
      {"unknown identifier", "com.tavrin.none", "", nullptr, ""},
      {"by extension, second candidate", "com.tavrin.viewer", "2.5", "zdoc", "Viewer.app"},
      {"by extension, letter case aside", "com.tavrin.editor", "10", "ztxt", "Tavrin/Editor.app"},
      // With an extension the identifier lookup is not used at all.
      {"extension nobody opens", "com.tavrin.editor", "10", "nothing", ""},
  };
  for (const Case& c : cases) {
    NativeProductInfo info = lookup(c.id, c.version, c.extension);
    const bool found = *c.bundle != '\0';
    EXPECT_EQ(info.installed, found) << c.name;
    EXPECT_EQ(std::string(info.bundlePath), found ? apps(c.bundle) : "") << c.name;
    const std::string bundle = apps(c.bundle);
    // The install folder is the bundle's parent, so Tavrin/Editor.app gives the Tavrin folder and
    // Viewer.app gives Applications itself. When nothing is found, both paths have to be empty.
    EXPECT_EQ(std::string(info.installFolder), found ? bundle.substr(0, bundle.rfind('/')) : "") << c.name;
  }
  // Eight of the eleven cases have a null or empty extension and go by identifier; the other three
  // each show the catalog one probe. An empty extension therefore counts as none.
  EXPECT_EQ(catalog.identifierLookups, 8);
  EXPECT_EQ(catalog.probes.size(), 3u);
  expectProbesRemoved();
}

// The trashed copies carry the same identifier and version as the real Editor.app, so only their
// location can rule them out.
TEST_F(AppLookup, SkipsBundlesInTheTrash) {
  makeBundle({apps(".Trash/Editor.app"), "com.tavrin.editor", "10.1.3", "", {"zdoc"}});
  makeBundle({box.path("Volume/.Trashes/501/Editor.app"), "com.tavrin.editor", "10.1.3", "", {}});
  // The scan meets .Trash first (byte order), then Tavrin/Editor.app.
  NativeProductInfo info = lookup("com.tavrin.editor", "10", "zdoc");
  EXPECT_TRUE(info.installed);
  EXPECT_EQ(std::string(info.bundlePath), apps("Tavrin/Editor.app"));

  // Planting the answer leaves the lookup nothing but trashed candidates, one in a volume's
  // .Trashes and one in a .Trash folder. It has to report not installed rather than settle for one
  // of them.
  catalog.answer = {box.path("Volume/.Trashes/501/Editor.app"), apps(".Trash/Editor.app")};
  info = lookup("com.tavrin.editor", "10", "zdoc");
  EXPECT_FALSE(info.installed);
  EXPECT_STREQ(info.bundlePath, "");
  expectProbesRemoved();
}

// Two kinds of refusal are told apart. A null structure, identifier or version makes the call
// return 1; an extension with a slash or one too long returns 0 through the helper with installed
// false. Neither kind reaches the catalog, so a refused extension does not fall back to the
// identifier.
TEST_F(AppLookup, RefusedInputsMakeNoProbe) {
  NativeProductInfo info;
  memset(&info, 0, sizeof info);
  EXPECT_EQ(nrGetNative_InstallState(nullptr), 1);
  info.version = "1";
  EXPECT_EQ(nrGetNative_InstallState(&info), 1);
  info.bundleIdentifier = "com.tavrin.editor";
  info.version = nullptr;
  EXPECT_EQ(nrGetNative_InstallState(&info), 1);

  // One character past the limit: 251 is refused here, and 250 further down still gets its probe.
  const std::string longExtension(251, 'x');
  for (const char* extension : {"../../etc/x", "a/b", longExtension.c_str()}) {
    info = lookup("com.tavrin.editor", "", extension);
    EXPECT_FALSE(info.installed) << extension;
  }
  EXPECT_TRUE(catalog.probes.empty());
  EXPECT_EQ(catalog.identifierLookups, 0);
  // The longest extension a file name can take is still probed.
  info = lookup("com.tavrin.editor", "", std::string(250, 'x').c_str());
  EXPECT_EQ(catalog.probes.size(), 1u);
  expectProbesRemoved();
}

// Linked.app lies outside both Applications folders and can be reached only through links, one to
// the bundle itself and one to the folder around it, so a scan that followed either would find it.
// For depth, a bundle below three folders (a/b/c) is found and one below four (a/b/c/d) is not.
TEST_F(AppLookup, ScanFollowsNoLinksAndStopsAtItsDepth) {
  makeBundle({box.path("elsewhere/Linked.app"), "com.tavrin.linked", "1", "", {}});
  ASSERT_EQ(symlink(box.path("elsewhere/Linked.app").c_str(), apps("Linked.app").c_str()), 0);
  ASSERT_EQ(symlink(box.path("elsewhere").c_str(), apps("LinkedFolder").c_str()), 0);
  makeBundle({apps("a/b/c/Deep.app"), "com.tavrin.deep", "1", "", {}});
  makeBundle({apps("a/b/c/d/TooDeep.app"), "com.tavrin.toodeep", "1", "", {}});
  makeBundle({box.home() + "/Applications/Mine.app", "com.tavrin.mine", "1", "", {}});
  struct Case {
    const char* id;
    bool installed;
  } cases[] = {
      {"com.tavrin.linked", false},
      {"com.tavrin.deep", true},
      {"com.tavrin.toodeep", false},
      {"com.tavrin.mine", true},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup(c.id, "", nullptr).installed, c.installed) << c.id;
}

// Case.app keeps its XML list, so the scan meets both forms in one run, and the extension cases
// show that the document types are read from the binary form too.
TEST_F(AppLookup, FindsBundlesWhoseListIsBinary) {
  makeBinary(apps("Tavrin/Editor.app"));
  makeBinary(apps("Viewer.app"));
  struct Case {
    const char* id;
    const char* version;
    const char* extension;
    const char* bundle;
  } cases[] = {
      {"com.tavrin.editor", "10.1", nullptr, "Tavrin/Editor.app"},
      {"com.tavrin.editor", "10", "ztxt", "Tavrin/Editor.app"},
      {"com.tavrin.viewer", "2.5", "zdoc", "Viewer.app"},
  };
  for (const Case& c : cases) {
    NativeProductInfo info = lookup(c.id, c.version, c.extension);
    EXPECT_TRUE(info.installed) << c.id << " " << (c.extension ? c.extension : "");
    EXPECT_EQ(std::string(info.bundlePath), apps(c.bundle)) << c.id;
  }
  expectProbesRemoved();
}

// Root looks applications up in the console user's own Applications folder
// too: a hostile list there is read right or passed over, and the lookup
// goes on with the next bundle.
TEST_F(AppLookup, PlantedListsInTheUsersApplicationsLeaveTheOtherBundlesFound) {
  // Planted.app is rewritten for each list while Real.app stays the same. As Planted.app sorts
  // first, finding Real.app shows that the scan got past the planted list.
  const std::string mine = box.home() + "/Applications";
  makeBundle({mine + "/Real.app", "com.tavrin.real", "1", "", {}});  // after Planted.app in byte order
  makeFolders(mine + "/Planted.app/Contents");
  for (const testing_support::PlantedList& planted : testing_support::plantedLists()) {
    ASSERT_TRUE(writeFile(mine + "/Planted.app/Contents/Info.plist",
                          testing_support::expandRuns(planted.runs, 4 * 1024 * 1024)));
    NativeProductInfo info = lookup(testing_support::kPlantedIdentifier, "", nullptr);
    EXPECT_EQ(info.installed, planted.readable) << planted.name;
    EXPECT_EQ(std::string(info.bundlePath), planted.readable ? mine + "/Planted.app" : "") << planted.name;
    info = lookup("com.tavrin.real", "1", nullptr);
    EXPECT_TRUE(info.installed) << planted.name;
    EXPECT_EQ(std::string(info.bundlePath), mine + "/Real.app") << planted.name;
    // A new map for each list: nrGetApplicationInfo keeps keys that are already there, so a shared
    // one would still show the Text of an earlier list.
    NativeBundleInfo read;
    EXPECT_EQ(nrGetApplicationInfo((mine + "/Planted.app").c_str(), &read), planted.readable) << planted.name;
    if (planted.readable) {
      // The expected text is kPlantedEntities ampersands in a row, the decoded form of the list's
      // entities.
      EXPECT_EQ(read["Text"], std::string(testing_support::kPlantedEntities, '&')) << planted.name;
    }
  }
}

// Only string entries are added, with entities decoded and outer spaces kept. A key the caller
// already holds wins over the list, and ApplicationBundlePath is the path that was asked about,
// even when the list names another.
TEST_F(AppLookup, ApplicationInfoAddsStringEntriesAndKeepsExistingKeys) {
  makeBundle({apps("Info.app"), "com.tavrin.info", "3", "", {}},
             "<key>CFBundleExecutable</key><string>InfoBin</string>\n"
             "<key>Spaced</key><string>  a &amp; b  </string>\n"
             "<key>Count</key><integer>4</integer><key>Flag</key><true/>\n"
             "<key>ApplicationBundlePath</key><string>/somewhere/else.app</string>\n");
  NativeBundleInfo info = {{"CFBundleExecutable", "Kept"}};
  ASSERT_TRUE(nrGetApplicationInfo(apps("Info.app").c_str(), &info));
  EXPECT_EQ(info["CFBundleExecutable"], "Kept");
  EXPECT_EQ(info["CFBundleIdentifier"], "com.tavrin.info");
  EXPECT_EQ(info["Spaced"], "  a & b  ");
  EXPECT_EQ(info["ApplicationBundlePath"], apps("Info.app"));
  // Absence is checked with count, because operator[] would insert the key it looks for.
  EXPECT_EQ(info.count("Count"), 0u);
  EXPECT_EQ(info.count("Flag"), 0u);

  EXPECT_FALSE(nrGetApplicationInfo(nullptr, &info));
  EXPECT_FALSE(nrGetApplicationInfo(apps("Info.app").c_str(), nullptr));
  EXPECT_FALSE(nrGetApplicationInfo(apps("Missing.app").c_str(), &info));
  ASSERT_TRUE(writeFile(apps("Info.app/Contents/Info.plist"), "not a plist"));
  EXPECT_FALSE(nrGetApplicationInfo(apps("Info.app").c_str(), &info));
}

// Opens of each watched file, counted by inotify.
class OpenCounter {
 public:
  OpenCounter() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenCounter() { close(fd_); }
  bool watch(const std::string& path) {
    const int wd = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    if (wd < 0) return false;
    paths_[wd] = path;
    return true;
  }
  // Reading empties the queue, so each call reports only opens since the one before. A file that
  // was not opened has no entry at all, rather than a zero, which matters when the result is
  // compared with a whole map.
  std::map<std::string, int> opens() {
    std::map<std::string, int> counts;
    // Aligned because the event records are read in place through a cast pointer.
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    // The descriptor is non-blocking, so read fails once the queue is empty and the loop ends; a
    // blocking one would hang here.
    while ((n = read(fd_, buffer, sizeof buffer)) > 0)
      for (ssize_t at = 0; at < n;) {
        const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
        ++counts[paths_[event->wd]];
        // Records vary in length: a fixed header followed by len bytes of name, so the next one
        // starts after both.
        at += sizeof(inotify_event) + event->len;
      }
    return counts;
  }

 private:
  int fd_;
  std::map<int, std::string> paths_;
};

// A lookup reads each candidate's list once, by extension (every bundle
// that declares it is a candidate) as by identifier.
TEST_F(AppLookup, EachCandidatesListIsReadOnce) {
  OpenCounter counter;
  const std::string lists[] = {apps("Tavrin/Editor.app/Contents/Info.plist"), apps("Viewer.app/Contents/Info.plist"),
                               apps("Case.app/Contents/Info.plist")};
  // Watches are added after SetUp wrote the lists; set earlier, they would also report the opens
  // made by that writing.
  for (const std::string& list : lists) ASSERT_TRUE(counter.watch(list)) << list;
  // Case.app declares no extension but is still expected here, since the scan has to read a list
  // to learn what it declares.
  const std::map<std::string, int> once = {{lists[0], 1}, {lists[1], 1}, {lists[2], 1}};
  EXPECT_FALSE(lookup("com.tavrin.none", "", "zdoc").installed);
  EXPECT_EQ(counter.opens(), once);
  EXPECT_TRUE(lookup("com.tavrin.viewer", "2", "zdoc").installed);
  EXPECT_EQ(counter.opens(), once);
  // By identifier the scan stops at the first bundle of that identifier,
  // letter case aside (the lookup then wants it exact).
  EXPECT_FALSE(lookup("com.tavrin.case", "", nullptr).installed);
  // In byte order the scan meets Case.app, then Tavrin/Editor.app, then Viewer.app. This lookup
  // ends at the first; the next one reads the first two and leaves Viewer.app unopened.
  EXPECT_EQ(counter.opens(), (std::map<std::string, int>{{lists[2], 1}}));
  EXPECT_TRUE(lookup("com.tavrin.editor", "10", nullptr).installed);
  EXPECT_EQ(counter.opens(), (std::map<std::string, int>{{lists[2], 1}, {lists[0], 1}}));
}

// Keeps the messages sent to the applet's log target.
class RecordingTarget : public qira::LogTargetBase {
 public:
  // Registers a raw pointer to itself with the shared logging core, so the destructor has to take
  // it out again before lines is gone.
  RecordingTarget() : qira::LogTargetBase("KRV") { qira::LoggingCore::getInstance()->registerTarget(this); }
  ~RecordingTarget() override { qira::LoggingCore::getInstance()->unregisterTarget(this); }
  bool SetStreamHandle(qira::LogFileStream&) override { return true; }
  bool onRegisterTarget() override { return true; }
  bool onUnregisterTarget() override { return true; }
  bool writeLog(qira::Log_Level level, const char*, const char*, const char*, const char*, const char*,
                const char*, const char* format, va_list* arguments, uint64_t) override {
    char buffer[512] = "";
    // Without arguments the format is kept as it stands; with them the text is formatted and cut
    // at 511 characters.
    if (arguments) vsnprintf(buffer, sizeof buffer, format, *arguments);
    lines.push_back({level, arguments ? buffer : format});
    return true;
  }
  std::vector<std::pair<qira::Log_Level, std::string>> lines;
};

// Past the reading budget in the user's Applications folder the lookup
// goes on without those bundles and says so in one line per lookup.
TEST_F(AppLookup, BundlesPastTheReadingBudgetAreSkippedWithOneLogLine) {
  const std::string mine = box.home() + "/Applications", heavy = box.path("heavy.plist");
  makeBundle({mine + "/A.app", "com.tavrin.before", "1", "", {"zdoc"}});
  ASSERT_TRUE(writeFile(heavy, testing_support::sharedStringList()));
  makeFolders(box.path("aside"));
  ASSERT_TRUE(testing_support::linkBundles(box.path("aside"), "Heavy", 1, heavy));
  // The cost of one heavy list is measured on a bundle in the aside folder, which no lookup scans.
  platform::BundleProperties properties;
  uint64_t cost = 0;
  ASSERT_TRUE(platform::readBundleProperties(box.path("aside/Heavy000000.app"), properties, cost));
  // The division rounds down and two are added, so the heavy bundles together exceed the budget by
  // more than one list. With a budget of 100 and a cost of 30, for instance, that is 3 + 2 = 5
  // bundles costing 150. Their names sort between A.app and Z.app, so the budget is gone before
  // Z.app is reached.
  ASSERT_TRUE(testing_support::linkBundles(mine, "Heavy", platform::kDefaultReadBudget / cost + 2, heavy));
  makeBundle({mine + "/Z.app", "com.tavrin.after", "1", "", {"zdoc"}});
  // Asks the scanning catalog directly, before the log target exists, to learn the number that the
  // log lines have to state.
  const size_t skipped = platform::scanningAppCatalog().answerForIdentifier("com.tavrin.after").skipped;
  ASSERT_GE(skipped, 2u);

  RecordingTarget target;
  // A.app is read before the heavy bundles and the identifier scan stops there, so nothing is
  // skipped or logged.
  EXPECT_TRUE(lookup("com.tavrin.before", "1", nullptr).installed);
  EXPECT_TRUE(target.lines.empty());
  EXPECT_FALSE(lookup("com.tavrin.after", "1", nullptr).installed);
  EXPECT_FALSE(lookup("com.tavrin.after", "1", "zdoc").installed);
  // Found, yet still logged: an extension lookup goes on through all bundles and spends the budget
  // after A.app. That it finds A.app at all shows that the budget starts afresh with each lookup.
  EXPECT_TRUE(lookup("com.tavrin.before", "1", "zdoc").installed);
  const std::string line =
      "Installed application lookup: reading budget of bundle lists spent, " + std::to_string(skipped) +
      " bundles not read";
  // One line from each of the three lookups that ran out, and none from the first.
  ASSERT_EQ(target.lines.size(), 3u);
  for (const auto& logged : target.lines) {
    EXPECT_EQ(logged.first, qira::LOG_WARN);
    EXPECT_EQ(logged.second, line);
  }
}

}  // namespace
