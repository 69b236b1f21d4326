// processMessage with command envelopes, before and after startApplet.
//
// An input is lines of text. A first line "S" starts the applet (with the
// stand-in engine beside it) before the commands; any other first line
// leaves it not started. Each further non-empty line, at most kMaxLines, is
// one of:
//   T <line>            a line of the engine's scenario (engine/scenario.h)
//                       for this input; without any, the default scenario
//   R                   the main run loop runs for a second (progress ticks)
//   !<command text>     a whole command
//   <method> <xmlData>  a command of the method with that xmlData
// Every input runs from initializeApplet through endApplet to
// finalizeApplet, and the engine is loaded afresh, so that it replays alone
// as it ran. A command that names the process-launch method is never sent.
//
// The root holds the local media and payload databases of two installed
// channels (the database seeds, less their flags byte), so that the channel
// information methods find payloads, channel texts and icons.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "applet/entry_points.h"
#include "applet/message_object.h"
#include "applet/run_loop_export.h"
#include "databases/databases.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t kMaxLines = 12;
constexpr char kStartedLine[] = "S";
constexpr char kRawPrefix = '!';
constexpr char kScenarioPrefix[] = "T ";
constexpr char kRunLoopLine[] = "R";
constexpr double kRunLoopSeconds = 1.0;
constexpr char kScenarioSetting[] = "TIDEWELL_SCENARIO";
constexpr char kLaunchMethod[] = "zev_launchProcess";
constexpr char kStartMethod[] = "startApplet";
constexpr char kEndMethod[] = "endApplet";
constexpr char kNoArguments[] = "<zevArgs/>";

std::string gLoadData;
std::string gScenarioPath;

struct InstalledDatabase {
  const char* seed;  // in fuzz/corpus/database_open_fuzzer/
  const char* file;  // below the maker folder
};

const InstalledDatabase kInstalledDatabases[] = {
    {"local_media_read_write", "vesk/Media_db.db"},
    {"payload_read_only", "vesk/pdb.db"},
};

void layInstalledDatabases() {
  std::string makerFolder;
  fuzzing::require(veskiDbPath(makerFolder));
  testing_support::makeFolders(makerFolder + "/vesk");
  for (const InstalledDatabase& database : kInstalledDatabases) {
    std::string seed = testing_support::readFile(
        std::string(ZEV_FUZZ_SOURCE_DIR "/fuzz/corpus/database_open_fuzzer/") + database.seed);
    fuzzing::require(!seed.empty());
    fuzzing::require(testing_support::writeFile(makerFolder + "/" + database.file, seed.substr(1)));
  }
}

std::string command(const std::string& method, const std::string& xmlData) {
  return "<command><message>" + method + "</message><sourceID>zevui</sourceID>"
         "<targetID>ZEVApplet</targetID><targetType>native</targetType>"
         "<targetVersion>9.0</targetVersion><sourceVersion>2.1</sourceVersion>"
         "<isAsync>false</isAsync><enableLog>true</enableLog><xmlData>" + xmlData +
         "</xmlData><windowID>w7</windowID></command>";
}

// The host's callback reads every status message it is given.
void receive(const char* xml) {
  volatile size_t length = 0;
  for (const char* c = xml; c && *c; ++c) length = length + 1;
}

void send(const std::string& text) {
  // The same reading of the envelope as processMessage's, so that no
  // spelling of the command reaches the process launch.
  if (MessageObject(text).message == kLaunchMethod) return;
  char* answer = processMessage(text.c_str());
  // Only a failed allocation may leave a command without an answer.
  fuzzing::require(answer != nullptr);
  freeMemory(answer);
}

std::vector<std::string> lines(const uint8_t* data, size_t size) {
  std::vector<std::string> found(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n')
      found.emplace_back();
    else if (data[i] != '\0')  // a command text ends at its NUL
      found.back().push_back(static_cast<char>(data[i]));
  }
  return found;
}

bool isScenarioLine(const std::string& line) {
  return line.compare(0, sizeof kScenarioPrefix - 1, kScenarioPrefix) == 0;
}

// The input's scenario lines, in a file the engine reads when it loads.
void setScenario(const std::vector<std::string>& input) {
  std::string scenario;
  for (size_t i = 1; i < input.size() && i <= kMaxLines; ++i)
    if (isScenarioLine(input[i])) scenario += input[i].substr(sizeof kScenarioPrefix - 1) + "\n";
  if (scenario.empty()) {
    unsetenv(kScenarioSetting);
    return;
  }
  fuzzing::require(testing_support::writeFile(gScenarioPath, scenario));
  setenv(kScenarioSetting, gScenarioPath.c_str(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gScenarioPath = fuzzing::fuzzSandbox().path("scenario");
  layInstalledDatabases();
  gLoadData = "<CommandLineArguments><appletID>ZEVApplet</appletID><appletVersion>9.0"
              "</appletVersion><appletDIR>" ZEV_FUZZ_APPLET_DIR "</appletDIR>"
              "<allPackagesVersion>9.0.0.23</allPackagesVersion></CommandLineArguments>";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> input = lines(data, size);
  setScenario(input);
  initializeApplet(receive, gLoadData.c_str());
  if (input[0] == kStartedLine) send(command(kStartMethod, kNoArguments));
  for (size_t i = 1; i < input.size() && i <= kMaxLines; ++i) {
    const std::string& line = input[i];
    if (line.empty() || isScenarioLine(line)) continue;
    if (line == kRunLoopLine) {
      runMainRunLoop(kRunLoopSeconds);
    } else if (line[0] == kRawPrefix) {
      send(line.substr(1));
    } else {
      size_t blank = line.find(' ');
      send(command(line.substr(0, blank),
                   blank == std::string::npos ? "" : line.substr(blank + 1)));
    }
  }
  // Ends a start of the input's own too, and removes the temporary folder.
  send(command(kEndMethod, kNoArguments));
  finalizeApplet();
  return 0;
}
