// The engine's call log: one line appended per call to the file named at
// construction. Each line is opened, written and closed at once, so that it
// is complete on disk even when the process dies just after.
#ifndef ZEV_ENGINE_CALL_LOG_H_
#define ZEV_ENGINE_CALL_LOG_H_

#include <string>

namespace tidewell {

class CallLog {
 public:
  // No path (null or empty): nothing is written.
  explicit CallLog(const char* path) : path_(path ? path : "") {}

  // Appends line and a line break; false when the file cannot be written.
  bool write(const std::string& line) const;

 private:
  std::string path_;
};

}  // namespace tidewell

#endif  // ZEV_ENGINE_CALL_LOG_H_
