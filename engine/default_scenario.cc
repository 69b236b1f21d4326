/*
 * Holds the built-in script as one raw string, which EngineState parses before it overlays a
 * scenario file. The parser reads it like a file's text, so a mistake here shows up only at run
 * time, as a scenario error that drops the line. Start calls and progress states are scripted
 * apart: TWDownloadUpdates answers with success, while the progress download lines feed the polls.
 * Each progress sequence ends at percent=100 with a status of its own (21, 22 or 23), and that
 * last state is what further polls keep getting.
 */
#include "engine/default_scenario.h"

namespace tidewell {

namespace {

// host/sessions/*.session name the two reference ids: keep them in step.
constexpr const char kText[] = R"SCN(
TWInitialize result=1 error=0
RegisterAlertUI result=1
TWUseQLXAnaytics result=1
TWGetLibVersion result=1 error=0 text="4.2.0.118"

TWGetAvailableUpdateStatus result=1 error=0 text="<updates><update><refid>TVRCORE-9.0.1-UPD</refid><channelID>TavrinCore-9.0</channelID><name>Core Components</name><version>9.0.1</version><size>48234496</size><restartRequired>0</restartRequired></update><update><refid>TVRHELP-9.0.2-UPD</refid><channelID>TavrinHelp-9.0</channelID><name>Help Viewer</name><version>9.0.2</version><size>12582912</size><restartRequired>0</restartRequired></update></updates>"
TWGetInstalledChannels result=1 error=0 text="<channels><channel><channelID>TavrinCore-9.0</channelID><version>9.0.0</version></channel><channel><channelID>TavrinHelp-9.0</channelID><version>9.0.0</version></channel></channels>"
TWGetInstalledUpdates result=1 error=0 text="<updates/>"
TWGetUserPreferences result=1 error=0 text="<preferences><autoCheck>1</autoCheck><checkInterval>weekly</checkInterval><notifyOnly>0</notifyOnly></preferences>"
TWSetUserPreferences result=1 error=0
TWGetUpdateInstallConflictInfo result=1 error=0 text="<conflicts/>"
TWSetViewedUpdates result=1 error=0
TWIsSelfUpdateAvailable result=0 value=0
TWIsOptOutRequired result=1 error=0 value=0
TWSetOptOption result=1 error=0
TWGetProxyInfo result=1
TWSetProxyInfo result=1
TWUserAction result=1 error=0
TWSendCancelDownloadAnalytics result=1
TWFree result=1
TWTerminate result=1

TWCheckForUpdates result=1 error=0
progress check status=1 percent=10
progress check status=1 percent=45
progress check status=1 percent=80
progress check status=21 percent=100

TWDownloadUpdates result=1 error=0
progress download status=2 percent=0 timeRemaining=60 totalDownload=60817408 downloadRemaining=60817408 downloadStatus=1
progress download status=2 percent=15 timeRemaining=51 totalDownload=60817408 downloadRemaining=51694797 downloadStatus=1
progress download status=2 percent=35 timeRemaining=39 totalDownload=60817408 downloadRemaining=39531315 downloadStatus=1
progress download status=2 percent=35 timeRemaining=45 totalDownload=60817408 downloadRemaining=39531315 downloadStatus=2
progress download status=2 percent=60 timeRemaining=24 totalDownload=60817408 downloadRemaining=24326963 downloadStatus=1
progress download status=2 percent=85 timeRemaining=9 totalDownload=60817408 downloadRemaining=9122611 downloadStatus=1
progress download status=2 percent=100 timeRemaining=0 totalDownload=60817408 downloadRemaining=0 downloadStatus=1
progress download status=22 percent=100 timeRemaining=0 totalDownload=60817408 downloadRemaining=0 downloadStatus=1

TWInstallUpdates result=1 error=0
progress install status=3 percent=0
progress install status=3 percent=20
progress install status=3 percent=20
progress install status=3 percent=50
progress install status=3 percent=75
progress install status=3 percent=100
progress install status=23 percent=100
)SCN";

}  // namespace

// The figures in the text depend on one another. The two update sizes, 48234496 and 12582912, add
// up to totalDownload=60817408, and downloadRemaining is the part not yet covered by percent: at
// 15, 85 % of the total gives 51694797. Changing a size means recomputing the download lines. The
// pointer is to static storage, so callers must not free it.
const char* defaultScenarioText() { return kText; }

}  // namespace tidewell
