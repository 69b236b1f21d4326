#include "databases/media_progress.h"

#include <algorithm>

namespace veski {
namespace media {
namespace {

// The run a plain callback of this thread reports to.
thread_local Progress* tCurrent = nullptr;

int reportToCurrent(double percent) { return tCurrent ? tCurrent->report(percent) : 0; }

}  // namespace

int Progress::report(double percent) {
  // A whole run (from 0, scale 1) passes the step's figures through as they
  // are.
  last_ = std::max(last_, from_ + percent * scale_);
  return callback_(last_);
}

Progress::AsCallback::AsCallback(Progress* progress) : progress_(progress), previous_(tCurrent) {
  tCurrent = progress;
}

Progress::AsCallback::~AsCallback() { tCurrent = previous_; }

mdbProgressCallback Progress::AsCallback::get() const { return progress_ ? reportToCurrent : nullptr; }

}  // namespace media
}  // namespace veski
