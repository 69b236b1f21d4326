/*
 * Draws a text bar by rewriting one terminal line. show and clear share shown_, so clear writes
 * nothing unless a bar is on the line, and without a terminal show returns before setting it.
 */
#include "host/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace zevhost {

namespace {

constexpr int kWidth = 40;
// Moves to the first column, then erases to the end of the line.
constexpr const char kEraseLine[] = "\r\033[K";

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take part of the text, so the rest is sent again; on an error the remainder is
    // dropped.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

ProgressBar::ProgressBar(int fd) : fd_(fd), enabled_(isatty(fd) == 1) {}

ProgressBar::~ProgressBar() { clear(); }

std::string ProgressBar::render(const std::string& label, int percent, int width) {
  percent = std::clamp(percent, 0, 100);
  // Rounds down: at width 40, 40 percent fills 16 cells and 99 percent fills 39, so the last cell
  // waits for 100.
  const int filled = percent * width / 100;
  char number[8];
  std::snprintf(number, sizeof number, "%3d%%", percent);
  return label + " [" + std::string(filled, '#') + std::string(width - filled, '.') + "] " + number;
}

void ProgressBar::show(const std::string& label, int percent) {
  if (!enabled_) return;
  writeAll(fd_, kEraseLine + render(label, percent, kWidth));
  shown_ = true;
}

void ProgressBar::clear() {
  if (!shown_) return;
  writeAll(fd_, kEraseLine);
  shown_ = false;
}

}  // namespace zevhost
