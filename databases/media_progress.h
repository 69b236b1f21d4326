// One run of progress from 0 to 100 made of several steps. Each step
// reports its own 0 to 100; the callback gets it scaled into the part of
// the run the step was given, and never less than it was given before, so
// that the run never goes back. The callback's answer goes back to the
// step (non-zero: stop).
#ifndef ZEV_DATABASES_MEDIA_PROGRESS_H_
#define ZEV_DATABASES_MEDIA_PROGRESS_H_

#include "databases/veski_result.h"

namespace veski {
namespace media {

class Progress {
 public:
  explicit Progress(mdbProgressCallback callback) : callback_(callback) {}

  // The steps that follow report into [from, to] of the run.
  void setPart(double from, double to) {
    from_ = from;
    scale_ = (to - from) / 100.0;
  }
  // A step's own percentage.
  int report(double percent);

  // The run as a plain callback, for a step that takes one, while this
  // lives on the thread that made it; null for no run.
  class AsCallback {
   public:
    explicit AsCallback(Progress* progress);
    ~AsCallback();
    AsCallback(const AsCallback&) = delete;
    AsCallback& operator=(const AsCallback&) = delete;
    mdbProgressCallback get() const;

   private:
    Progress* progress_;
    Progress* previous_;
  };

 private:
  mdbProgressCallback callback_;
  double from_ = 0.0;
  double scale_ = 1.0;
  double last_ = 0.0;
};

}  // namespace media
}  // namespace veski

#endif  // ZEV_DATABASES_MEDIA_PROGRESS_H_
