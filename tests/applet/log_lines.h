// Reading the applet's log file in tests: one record per line, split at the
// field separator. Messages in these tests hold no separator.
#ifndef ZEV_TESTS_APPLET_LOG_LINES_H_
#define ZEV_TESTS_APPLET_LOG_LINES_H_

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace testing_support {

struct LogLine {
  std::string level;  // "INFO", without the brackets
  std::string sessionId, domain, subDomain, component, code, detail, threadId, message;
};

inline std::vector<LogLine> readLogLines(const std::string& path) {
  static const std::string kSeparator = " | ";
  std::vector<LogLine> lines;
  std::istringstream in(readFile(path));
  std::string text;
  while (std::getline(in, text)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (int i = 0; i < 9; ++i) {
      size_t at = text.find(kSeparator, start);
      if (at == std::string::npos) break;
      fields.push_back(text.substr(start, at - start));
      start = at + kSeparator.size();
    }
    if (fields.size() != 9) continue;
    fields.push_back(text.substr(start));
    std::string level = fields[1];
    if (level.size() >= 2) level = level.substr(1, level.size() - 2);
    lines.push_back(LogLine{level, fields[2], fields[3], fields[4], fields[5], fields[6],
                            fields[7], fields[8], fields[9]});
  }
  return lines;
}

// The messages of the lines, in order.
inline std::vector<std::string> logMessages(const std::string& path) {
  std::vector<std::string> messages;
  for (const LogLine& line : readLogLines(path)) messages.push_back(line.message);
  return messages;
}

inline bool logHasMessage(const std::string& path, const std::string& message) {
  for (const LogLine& line : readLogLines(path))
    if (line.message == message) return true;
  return false;
}

}  // namespace testing_support

#endif  // ZEV_TESTS_APPLET_LOG_LINES_H_
