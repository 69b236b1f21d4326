// The file target: appends one line per record to a log file (by default
// "QIRA.log" in the console user's Logs folder), serialised across processes
// by a BinaryLock on the file (project number 11). The file's size is checked
// at registration and then about once an hour; at 10,485,760 bytes it is
// copied to "<stem> <date time>.<ext>" and emptied in place.
//
// Line: time | [LEVEL] | session | domain | subdomain | component | code |
// detail | thread id | message, then a line feed.
#ifndef ZEV_LOGGING_LOG_TARGET_DEFAULT_H_
#define ZEV_LOGGING_LOG_TARGET_DEFAULT_H_

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "logging/binary_lock.h"
#include "logging/log_target_base.h"
#include "platform/export.h"

namespace qira {

class ZEV_EXPORT LogTargetDefault : public LogTargetBase {
 public:
  // Size at which the log file is rotated.
  static constexpr int64_t kRotationSize = 10485760;
  // Project number of the file lock's key.
  static constexpr int kLockProjectNumber = 11;
  // Bytes getTimeStr needs.
  static constexpr size_t kTimeBufferSize = 256;

  explicit LogTargetDefault(const char* identifier);
  ~LogTargetDefault() override;  // does not unregister: the owner does first

  bool SetStreamHandle(LogFileStream& stream) override;
  bool onRegisterTarget() override;
  bool onUnregisterTarget() override;
  // Always true; writes nothing for a filtered level, a null format, or when
  // the lock cannot be taken.
  bool writeLog(Log_Level level, const char* sessionId, const char* domain, const char* subDomain,
                const char* component, const char* code, const char* detail, const char* format,
                va_list* arguments, uint64_t time) override;

  // filePath := Logs folder + name (fileName unchanged). False without a Logs
  // folder or for a null name.
  bool SetStreamPath(const char* name);

  // Appends the record's line (without line feed) to out.
  void formatLog(uint64_t time, Log_Level level, const char* sessionId, const char* domain,
                 const char* subDomain, const char* component, const char* code,
                 const char* detail, const char* message, std::string& out);
  // Time stamp of time (ms since 1970, 0 for now) into buffer of at least
  // kTimeBufferSize bytes, in the POSIX locale; sets lastLogTime.
  void getTimeStr(uint64_t time, char* buffer);
  static const char* getLogLevelString(Log_Level level);
  // The writing thread's id, or empty when lines carry none.
  std::string getCurrentThreadID() const;
  // Writes text and a line feed; null puts the stream into the bad state.
  bool WriteStream(const char* text);
  // Closes the stream and empties the live file; true when it was emptied.
  bool cleanFile();

  // Size check and rotation; false when the size cannot be read or the file
  // not reopened. The argument has no effect.
  bool SegmentLogFile(bool force);
  // Renames the live file to a free time-stamped name; the stream is kept.
  bool renameLogFile();
  const std::string& getRenamedFilePath() const { return renamedFilePath; }

 protected:
  void onLogFileMoved() override;

  std::unique_ptr<BinaryLock> lock;
  bool threadIdSupported;
  std::string renamedFilePath;
  time_t segmentStartTime;
  time_t lastLogTime;
};

}  // namespace qira

#endif  // ZEV_LOGGING_LOG_TARGET_DEFAULT_H_
