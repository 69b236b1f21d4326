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

class LineBuilder;

// For tests only, null in production: run when a line goes out without the
// lock, after its look at the lock and before its append, so that a test
// can move the lock on exactly there.
extern void (*testHookBeforeUnlockedAppend)();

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
  // Always true; writes nothing for a filtered level or a null format. A
  // lock that cannot be taken within its wait limit is treated as stuck:
  // the line is written anyway (one append, so it stays whole), and later
  // lines only try the lock, without waiting, until it has been taken once
  // again, or until it has moved on to another holder (who may rotate the
  // file), which is then waited for once more. Under the lock a failed
  // write is cut back off the file.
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
  // Closes the stream and empties the live file, creating it (mode 0666)
  // when missing; true when that worked. The stream is left closed.
  bool cleanFile();

  // Size check and rotation; false when the size cannot be read or the file
  // not reopened. The argument has no effect.
  bool SegmentLogFile(bool force);
  // Renames the live file to a free time-stamped name; the stream is kept.
  bool renameLogFile();
  const std::string& getRenamedFilePath() const { return renamedFilePath; }

  // How long a line waits for the file's lock before it is given up on
  // (BinaryLock::kDefaultWaitMillis unless set).
  void setLockWaitLimit(int milliseconds);

 protected:
  void onLogFileMoved() override;

 private:
  // Takes the file's lock, or only tries while it is stuck; sets lockStuck
  // when a wait runs out and clears it when the lock is taken. A stuck lock
  // that has moved on to another holder is waited for once more.
  bool takeLock();
  void noteStuckLock();
  // The stuck lock was taken or given back since it got stuck, and has not
  // been waited for again yet.
  bool lockMovedOn();
  // Adds the line up to its message: stamp, level, the six fields, the
  // thread id, each followed by the separator.
  void writePrefix(LineBuilder& line, uint64_t time, Log_Level level,
                   const char* const fields[]);
  // A line whose fields or finished message exceed the thread's buffer.
  __attribute__((noinline)) void writeLongLine(bool held, uint64_t time, Log_Level level,
                                               const char* const fields[], const char* format,
                                               va_list* arguments);
  // Writes a whole line; under the lock (held) a failed write is cut back
  // and the lock given back. A line written without it goes out once more
  // under the lock when the lock moved on meanwhile.
  void emit(bool held, const char* data, size_t size);
  // getTimeStr, returning the length of the stamp.
  size_t writeTimeStamp(uint64_t time, char* buffer);

 protected:
  std::unique_ptr<BinaryLock> lock;
  bool threadIdSupported;
  std::string renamedFilePath;
  time_t segmentStartTime;
  time_t lastLogTime;
  bool lockStuck = false;
  // Who had the lock when it got stuck, and whether it was waited for again.
  BinaryLock::Mark stuckMark;
  bool lockWaitedAgain = false;
  int lockWaitMillis = BinaryLock::kDefaultWaitMillis;
};

}  // namespace qira

#endif  // ZEV_LOGGING_LOG_TARGET_DEFAULT_H_
