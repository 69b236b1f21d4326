// Times a path and its floor (the same work done directly) in one run and
// prints both with their ratio. Rounds of the two sides alternate so that a
// change in the machine's load falls on both; the ratio is given at the
// minimum and at the median of the rounds.
//
//   bench::Options options;
//   options.iterations = 10000;
//   options.target = 1.25;
//   bench::compare("log line", options, [&] { path(); }, [&] { floor(); });
//
// Each benchmark program calls bench::compare once per comparison and
// returns bench::finish(), which prints a summary and answers 0 (ratios over
// target are reported, never a failure: benchmarks are not tests).
#ifndef ZEV_BENCH_COMPARE_H_
#define ZEV_BENCH_COMPARE_H_

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Options {
  int iterations = 1000;  // calls per round
  int rounds = 5;         // rounds per side
  double target = 0;      // ratio to reach; 0 for none
  // Called before each round of either side, untimed (fresh fixtures).
  std::function<void()> beforeRound;
  // Work units per call (rows, lines), so that costs print per unit.
  double unitsPerCall = 1;
  const char* unit = "call";
};

struct Result {
  std::string name;
  double pathNs = 0, floorNs = 0;            // per unit, at the minimum
  double medianPathNs = 0, medianFloorNs = 0;  // per unit, at the median
  double target = 0;
  const char* unit = "call";
  double ratio() const { return floorNs > 0 ? pathNs / floorNs : 0; }
  double medianRatio() const { return medianFloorNs > 0 ? medianPathNs / medianFloorNs : 0; }
};

inline std::vector<Result>& results() {
  static std::vector<Result> all;
  return all;
}

inline double nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

template <class Path, class Floor>
Result compare(const std::string& name, const Options& options, Path&& path, Floor&& floor) {
  std::vector<double> pathRounds, floorRounds;
  auto round = [&](auto& side, std::vector<double>& into) {
    if (options.beforeRound) options.beforeRound();
    double start = nowNs();
    for (int i = 0; i < options.iterations; ++i) side();
    into.push_back((nowNs() - start) / (options.iterations * options.unitsPerCall));
  };
  // One untimed warm-up call of each side.
  if (options.beforeRound) options.beforeRound();
  path();
  if (options.beforeRound) options.beforeRound();
  floor();
  for (int r = 0; r < options.rounds; ++r) {
    round(path, pathRounds);
    round(floor, floorRounds);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  Result result;
  result.name = name;
  result.pathNs = *std::min_element(pathRounds.begin(), pathRounds.end());
  result.floorNs = *std::min_element(floorRounds.begin(), floorRounds.end());
  result.medianPathNs = median(pathRounds);
  result.medianFloorNs = median(floorRounds);
  result.target = options.target;
  result.unit = options.unit;
  std::printf("%-48s path %12.1f ns/%s  floor %12.1f ns/%s  ratio %5.2fx (median %5.2fx)%s\n",
              name.c_str(), result.pathNs, result.unit, result.floorNs, result.unit, result.ratio(),
              result.medianRatio(),
              options.target > 0 ? (result.ratio() <= options.target ? "  within target" : "  OVER target")
                                 : "");
  std::fflush(stdout);
  results().push_back(result);
  return result;
}

// Prints every comparison of the run with its target; answers 0.
inline int finish() {
  std::printf("\n%-48s %8s %8s %8s\n", "comparison", "ratio", "median", "target");
  for (const Result& r : results()) {
    if (r.target > 0)
      std::printf("%-48s %7.2fx %7.2fx %7.2fx\n", r.name.c_str(), r.ratio(), r.medianRatio(), r.target);
    else
      std::printf("%-48s %7.2fx %7.2fx %8s\n", r.name.c_str(), r.ratio(), r.medianRatio(), "-");
  }
  return 0;
}

}  // namespace bench

#endif  // ZEV_BENCH_COMPARE_H_
