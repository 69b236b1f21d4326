// The progress bar the host draws for downloads and installations, on one
// terminal line that later output takes over. Draws nothing unless its file
// descriptor is a terminal.
#ifndef ZEV_HOST_PROGRESS_BAR_H_
#define ZEV_HOST_PROGRESS_BAR_H_

#include <string>

namespace zevhost {

class ProgressBar {
 public:
  explicit ProgressBar(int fd);
  ~ProgressBar();  // leaves the line clean
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool enabled() const { return enabled_; }

  // Draws "label [#####.....]  40%", percent clamped to 0-100.
  void show(const std::string& label, int percent);
  // Wipes the bar off its line, before other output goes there.
  void clear();

  // The bar's text without terminal controls, width cells between brackets.
  static std::string render(const std::string& label, int percent, int width);

 private:
  int fd_;
  bool enabled_;
  bool shown_ = false;
};

}  // namespace zevhost

#endif  // ZEV_HOST_PROGRESS_BAR_H_
