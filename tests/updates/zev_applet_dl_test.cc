// The applet singleton, its method table and its binding of the stand-in
// engine (linked in; the engine's variants come from the build).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/autorelease_pool.h"
#include "platform/clock.h"
#include "platform/run_loop.h"
#include "tests/support/loaded_applet.h"
#include "tests/support/sandbox.h"
#include "tests/support/scripted_engine.h"
#include "updates/zev_applet.h"

namespace {

using testing_support::enginePath;
using testing_support::LoadedApplet;
using testing_support::occurrences;

// The engine's functions in the order the applet resolves them, each with a
// reader of its field.
struct BoundFunction {
  // Also names the engine variant that lacks this function, as passed to appletDir and enginePath.
  const char* name;
  // Returns void* so that fields of different function types fit one table and can be tested for
  // null alike. The lambdas capture nothing, which lets them convert to a plain function pointer.
  void* (*field)(const ZEVApplet& applet);
};

// FIELD(TWFree) becomes the name "TWFree" and a reader of _fpTWFree, so the name and the field
// can't drift apart.
#define FIELD(name) \
  { #name, [](const ZEVApplet& a) { return reinterpret_cast<void*>(a._fp##name); } }

// The order matters: BindingStopsAtTheFirstMissingFunction takes an entry's index as the number of
// functions bound before it. A function added to the applet's binding belongs at the same position
// here.
const BoundFunction kResolutionOrder[] = {
    FIELD(TWInitialize),           FIELD(TWGetLibVersion),
    FIELD(RegisterAlertUI),        FIELD(TWSetUserPreferences),
    FIELD(TWGetUserPreferences),   FIELD(TWCheckForUpdates),
    FIELD(TWGetProxyInfo),         FIELD(TWSetProxyInfo),
    FIELD(TWGetprogress),          FIELD(TWUserAction),
    FIELD(TWSetViewedUpdates),     FIELD(TWDownloadUpdates),
    FIELD(TWInstallUpdates),       FIELD(TWGetAvailableUpdateStatus),
    FIELD(TWGetInstalledUpdates),  FIELD(TWGetInstalledChannels),
    FIELD(TWTerminate),            FIELD(TWIsSelfUpdateAvailable),
    FIELD(TWIsOptOutRequired),     FIELD(TWSetOptOption),
    FIELD(TWGetUpdateInstallConflictInfo), FIELD(TWFree),
    FIELD(TWUseQLXAnaytics),       FIELD(TWSendCancelDownloadAnalytics),
};

#undef FIELD

// RTLD_NOLOAD gives a handle only if the library is already in the process. That handle adds a
// reference, which must be closed again or the check itself would keep the library loaded.
bool isLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

// The sandbox is a member, so it exists before SetUp opens the log and outlives TearDown, which
// frees the applet. A test that has already freed it only causes one more logged error.
class ZEVAppletTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::getInstance()->initialize(4, "ZEVNative", nullptr); }
  void TearDown() override {
    ZEVApplet::freeInstance();
  }

  std::string log() const {
    return testing_support::readFile(sandbox_.logsFolder() + "/Nemra.log");
  }
  // Returns the first matching line, or an empty text, in which a later search for a level finds
  // nothing and so fails.
  std::string logLineWith(const std::string& text) const {
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) return line;
    return "";
  }

  testing_support::Sandbox sandbox_;
};

// The applet's method table must hold exactly these names. A method added or removed there has to
// change both this set and the count below.
TEST_F(ZEVAppletTest, SingletonRegistersEveryMethodOnce) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  EXPECT_EQ(ZEVApplet::getInstance(), applet);
  EXPECT_EQ(applet->name, "ZEVNative");
  const std::set<std::string> expected = {
      "startApplet", "endApplet", "zev_checkForUpdates", "zev_getAvailableUpdates",
      "zev_getInstalledChannelsInfo", "zev_getPayloadInfoForChannels", "zev_downloadUpdates",
      "zev_installUpdates", "zev_getPreferences", "zev_setPreferences", "zev_resume",
      "zev_cancel", "zev_cancel_download", "zev_pause", "zev_setViewedUpdates",
      "zev_isSelfUpdateAvailable", "zev_saveUpdaterState", "zev_getSavedUpdaterState",
      "zev_isOptOutRequired", "zev_setOptOption", "zev_getConflictInfoXML",
      "zev_getFreeDiskSpace", "zev_getProxyInfo", "zev_setProxyInfo",
      "zev_send_cancel_analytics", "zev_launchProcess"};
  std::set<std::string> registered;
  for (const auto& [name, handler] : applet->methodMap) {
    registered.insert(name);
    EXPECT_NE(handler, nullptr) << name;
  }
  EXPECT_EQ(registered, expected);
  // A set drops repeated names, so the number of entries is checked separately.
  EXPECT_EQ(applet->methodMap.size(), 26u);
  for (const BoundFunction& f : kResolutionOrder) EXPECT_EQ(f.field(*applet), nullptr) << f.name;
}

// The line count stays at one after the second free, which shows that freeing a real applet logs
// no error.
TEST_F(ZEVAppletTest, FreeingWithoutAnAppletOnlyLogsAnError) {
  const std::string line = "freeInstance -- Trying to free the instance which is not created.";
  ZEVApplet::freeInstance();
  EXPECT_EQ(occurrences(log(), line), 1);
  EXPECT_NE(logLineWith(line).find("[ERROR]"), std::string::npos) << logLineWith(line);
  // A mark on the object: a new applet could get the old address, so comparing pointers would
  // prove nothing.
  ZEVApplet::getInstance()->appletID = "first";
  ZEVApplet::freeInstance();
  EXPECT_EQ(occurrences(log(), line), 1);
  EXPECT_EQ(ZEVApplet::getInstance()->appletID, "");  // a new applet
}

// Binding needs loadEngine first; without it the call fails and leaves every field null.
TEST_F(ZEVAppletTest, WithoutALibraryNothingIsBound) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  EXPECT_FALSE(applet->loadEngineFunctions());
  for (const BoundFunction& f : kResolutionOrder) EXPECT_EQ(f.field(*applet), nullptr) << f.name;
}

// Runs once per function with an engine that lacks just that one. With RegisterAlertUI missing,
// index 2, the fields at 0 and 1 are bound and all from 2 on stay null, although the engine has
// the later functions.
TEST_F(ZEVAppletTest, BindingStopsAtTheFirstMissingFunction) {
  const size_t count = std::size(kResolutionOrder);
  for (size_t missing = 0; missing < count; ++missing) {
    const char* without = kResolutionOrder[missing].name;
    ZEVApplet* applet = ZEVApplet::getInstance();
    // loadEngine finds the library through this folder, so it must be set first.
    applet->appletDIR = LoadedApplet::appletDir(without);
    // Loading succeeds even with a function missing; only the binding step notices it.
    ASSERT_TRUE(applet->loadEngine()) << without;
    EXPECT_FALSE(applet->loadEngineFunctions()) << without;
    for (size_t i = 0; i < count; ++i)
      EXPECT_EQ(kResolutionOrder[i].field(*applet) != nullptr, i < missing)
          << "without " << without << ": " << kResolutionOrder[i].name;
    ZEVApplet::freeInstance();
    // Freeing the applet must unload the variant, even after a partial binding.
    EXPECT_FALSE(isLoaded(enginePath(without))) << without;
  }
}

TEST_F(ZEVAppletTest, UnloadingTheEngineClearsEveryFunction) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  applet->appletDIR = LoadedApplet::appletDir();
  ASSERT_TRUE(applet->loadEngine());
  ASSERT_TRUE(applet->loadEngineFunctions());
  for (const BoundFunction& f : kResolutionOrder) EXPECT_NE(f.field(*applet), nullptr) << f.name;
  // The fields must be cleared along with the library, since they would otherwise point into
  // unloaded code.
  EXPECT_TRUE(applet->unloadEngine());
  for (const BoundFunction& f : kResolutionOrder) EXPECT_EQ(f.field(*applet), nullptr) << f.name;
  EXPECT_FALSE(isLoaded(enginePath()));
  // A second unload has nothing to close and reports false.
  EXPECT_FALSE(applet->unloadEngine());
}

// The row that keeps the engine must come last: the library then stays in the process, and a later
// row expecting it gone would fail.
TEST_F(ZEVAppletTest, EngineThatAskedToStayOutlivesTheApplet) {
  const struct {
    bool staysLoaded;
    bool loadedAfterwards;
  } rows[] = {{false, false}, {true, true}};
  for (const auto& row : rows) {
    ZEVApplet* applet = ZEVApplet::getInstance();
    applet->appletDIR = LoadedApplet::appletDir();
    ASSERT_TRUE(applet->loadEngine());
    applet->engineStaysLoaded = row.staysLoaded;
    ZEVApplet::freeInstance();
    EXPECT_EQ(isLoaded(enginePath()), row.loadedAfterwards) << "staysLoaded " << row.staysLoaded;
  }
}

TEST_F(ZEVAppletTest, MediaSessionOpensOnlyWhenTheLocalDatabaseExists) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  EXPECT_TRUE(applet->closeMediaSession());  // none open
  // Opening never creates the database, so without one it fails and leaves the session null.
  EXPECT_FALSE(applet->openMediaSession());
  EXPECT_EQ(applet->mediaSession, nullptr);
  EXPECT_NE(log().find("Error in mdbOpenSessionNoCreate 8"), std::string::npos);

  // This call does create the database; closing it at once leaves the files for the applet to
  // open.
  VeskiSession* made = nullptr;
  ASSERT_EQ(mdbOpenSession(&made, 6), 0);
  ASSERT_EQ(mdbCloseSession(made), 0);
  EXPECT_TRUE(applet->openMediaSession());
  VeskiSession* open = applet->mediaSession;
  ASSERT_NE(open, nullptr);
  // Opening again succeeds and keeps the same session instead of replacing it.
  EXPECT_TRUE(applet->openMediaSession());
  EXPECT_EQ(applet->mediaSession, open);
  EXPECT_TRUE(applet->closeMediaSession());
  EXPECT_EQ(applet->mediaSession, nullptr);
}

TEST_F(ZEVAppletTest, ProgressContextIsFreshForEachOperation) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  ProgressContext* context = applet->newProgressContext();
  // Values that differ from the fresh state, so that leftovers would show in the next context.
  context->status = 2;
  context->percent = 35;
  ProgressContext* next = applet->newProgressContext();
  EXPECT_EQ(next->status, 0);
  EXPECT_EQ(next->percent, 0);
  applet->freeProgressContext();
  EXPECT_EQ(applet->progressContext, nullptr);
  applet->newProgressContext();  // left for the destructor
}

// The handlers called directly, so that what start-up leaves in the applet
// can be seen: the temporary folder and the media session, and endApplet
// taking both down again.
TEST_F(ZEVAppletTest, StartMakesTheFolderAndSessionThatEndTakesDown) {
  // Set before the applet starts, so that the engine's calls are observed from the first one.
  testing_support::watchEngine(sandbox_);
  // The handlers run here without the host's call path, so the test provides the pool, which spans
  // both rounds.
  void* pool = platform::autoreleasePoolPush();
  const struct {
    bool localDatabase;
    // A running total over both rounds, not a count per row: the first logs the warning once, the
    // second adds none, so both expect 1.
    int sessionWarnings;  // "Failed to open MDB Session ..." lines so far
  } rows[] = {{false, 1}, {true, 1}};
  std::vector<std::string> folders;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.localDatabase ? "with local media database" : "without");
    // The database stays once made, so the row without it has to run first.
    if (row.localDatabase) {
      VeskiSession* made = nullptr;
      ASSERT_EQ(mdbOpenSession(&made, 6), 0);
      ASSERT_EQ(mdbCloseSession(made), 0);
    }
    ZEVApplet* applet = ZEVApplet::getInstance();
    applet->appletDIR = LoadedApplet::appletDir();
    MessageObject command;
    command.message = "startApplet";
    command.xmlData = "<zevArgs><locale>en_US</locale></zevArgs>";
    char* answer = ZEVApplet::startApplet(&command);
    EXPECT_STREQ(answer, "<success/>");
    // The answer is malloc'ed and belongs to the caller.
    std::free(answer);
    // Copied, because the path is needed after the applet has been freed.
    const std::string folder = applet->tempFolderPath;
    folders.push_back(folder);
    EXPECT_EQ(folder.compare(0, 5, "/tmp/"), 0) << folder;
    EXPECT_TRUE(testing_support::pathExists(folder)) << folder;
    EXPECT_EQ(applet->mediaSession != nullptr, row.localDatabase);
    EXPECT_EQ(occurrences(log(), "Failed to open MDB Session ..."), row.sessionWarnings);
    // Start-up creates the timer but leaves it stopped.
    ASSERT_NE(applet->progressTimer, nullptr);
    EXPECT_FALSE(applet->progressTimer->isRunning());

    answer = ZEVApplet::endApplet(&command);
    EXPECT_STREQ(answer, "<success/>");
    std::free(answer);
    EXPECT_FALSE(testing_support::pathExists(folder)) << folder;
    EXPECT_EQ(applet->tempFolderPath, folder);  // the text stays
    EXPECT_EQ(applet->mediaSession, nullptr);
    EXPECT_EQ(applet->progressTimer, nullptr);
    EXPECT_EQ(applet->_fpTWInitialize, nullptr);
    // Gives the next round a new applet, with nothing carried over from this one.
    ZEVApplet::freeInstance();
  }
  // Clears up if endApplet failed to delete a folder; an empty path is skipped so that removeTree
  // never gets one.
  for (const std::string& folder : folders)
    if (!folder.empty()) testing_support::removeTree(folder);
  platform::autoreleasePoolPop(pool);
}

// Global because the timer's callback is a plain function. It isn't reset, so the test compares
// totals.
int gTicks = 0;
void countTick(RunLoopTimer*) { ++gTicks; }

TEST_F(ZEVAppletTest, DeletingTheAppletStopsItsRunningTimer) {
  // With a manual clock the run loop's time is simulated, so the ticks don't depend on the
  // machine's speed.
  platform::useManualClock(1000000);
  ZEVApplet* applet = ZEVApplet::getInstance();
  applet->progressTimer = std::make_unique<RunLoopTimer>();
  ASSERT_TRUE(applet->progressTimer->configure(true, 0.3, countTick, applet->newProgressContext()));
  ASSERT_TRUE(applet->progressTimer->start());
  platform::runMainRunLoopFor(0.7);
  // A repeating timer of 0.3 seconds fires at 0.3 and 0.6 within 0.7 seconds, hence two ticks.
  EXPECT_EQ(gTicks, 2);
  ZEVApplet::freeInstance();
  EXPECT_EQ(platform::runLoopTimerCount(), 0u);
  // A timer still registered would fire at 0.9, 1.2 and 1.5 in this second, so an unchanged count
  // shows it is gone.
  platform::runMainRunLoopFor(1.0);
  EXPECT_EQ(gTicks, 2);
  // The clock is shared by the whole process, so later tests need the real one back.
  platform::useSystemClock();
}

}  // namespace
