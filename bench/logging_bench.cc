// Lines per second through a registered file target (lock, format, write and
// flush per line) beside the floor: one write(2) per line of the same text to
// a file in the same folder. Prints the ratio of the two costs per line.
// Everything lives under a temporary home that is removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "logging/logger.h"

namespace {

constexpr char kIdentifier[] = "BENCH";
constexpr char kFileName[] = "Bench.log";
constexpr char kFloorName[] = "Floor.log";
constexpr char kMessage[] = "checked channel %d of the updater, %s";
constexpr char kArgument[] = "nothing new";

std::string gRoot;
std::string gLogs;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

bool setUp() {
  char root[] = "/tmp/zevbench.XXXXXX";
  if (!mkdtemp(root)) return false;
  gRoot = root;
  std::string home = gRoot + "/home";
  if (mkdir(home.c_str(), 0755) != 0) return false;
  setenv("ZEV_HOME", home.c_str(), 1);
  setenv("ZEV_CONSOLE_USER", std::to_string(geteuid()).c_str(), 1);
  return qira::getTempPath(gLogs);
}

void tearDown() {
  if (!gRoot.empty()) nftw(gRoot.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void BM_TargetLine(benchmark::State& state) {
  qira::LogTargetDefault target(kIdentifier);
  qira::LoggingCore* core = qira::LoggingCore::getInstance();
  if (!target.setLogFile(kFileName, nullptr) || !core->registerTarget(&target)) {
    state.SkipWithError("target not registered");
    return;
  }
  qira::Logger logger(kIdentifier, "12345", "KRV", "subdomain", "component");
  int n = 0;
  for (auto _ : state) logger.info(kMessage, ++n % 1000, kArgument);
  core->unregisterTarget(&target);
  state.SetItemsProcessed(state.iterations());
  truncate((gLogs + "/" + kFileName).c_str(), 0);
}

void BM_WriteFloor(benchmark::State& state) {
  // The same line as the target writes for one record.
  qira::LogTargetDefault shaper(kIdentifier);
  char message[256];
  snprintf(message, sizeof message, kMessage, 500, kArgument);
  std::string line;
  shaper.formatLog(0, qira::LOG_INFO, "12345", "KRV", "subdomain", "component", "", "", message,
                   line);
  line += '\n';
  std::string path = gLogs + "/" + kFloorName;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    state.SkipWithError("floor file not opened");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
  close(fd);
  state.SetItemsProcessed(state.iterations());
  truncate(path.c_str(), 0);
}

BENCHMARK(BM_TargetLine)->Repetitions(5);
BENCHMARK(BM_WriteFloor)->Repetitions(5);

// Keeps the best time per line of each benchmark over its repetitions (the
// least disturbed by other load), to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      auto [at, added] = perLine.emplace(run.run_name.function_name, run.GetAdjustedRealTime());
      if (!added && run.GetAdjustedRealTime() < at->second) at->second = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> perLine;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!setUp()) {
    fprintf(stderr, "no temporary home\n");
    tearDown();
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto target = reporter.perLine.find("BM_TargetLine");
  auto floor = reporter.perLine.find("BM_WriteFloor");
  if (target != reporter.perLine.end() && floor != reporter.perLine.end() && floor->second > 0) {
    printf("target line: %.0f ns (%.0f lines/s), write(2) floor: %.0f ns (%.0f lines/s)\n",
           target->second, 1e9 / target->second, floor->second, 1e9 / floor->second);
    printf("ratio target/floor: %.2fx (aim: within 3x)\n", target->second / floor->second);
  }
  tearDown();
  benchmark::Shutdown();
  return 0;
}
