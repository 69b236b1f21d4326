// The abstract log target: the identifier it is filed under in LoggingCore,
// the field separator, the log file's name and path, the threshold level with
// its level marker files, the file stream and the count of registry lists
// that hold it.
//
// Level marker files in the console user's Logs folder can only make a log
// more detailed: <stem>.trace, <stem>.debug, then krv.trace, krv.debug; the
// first one that exists as a regular file decides (for root in another
// user's home, reached without links). They are looked at only by
// setLogLevel.
#ifndef ZEV_LOGGING_LOG_TARGET_BASE_H_
#define ZEV_LOGGING_LOG_TARGET_BASE_H_

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "logging/log_file_stream.h"
#include "logging/log_level.h"
#include "platform/export.h"

namespace qira {

class ZEV_EXPORT LogTargetBase {
 public:
  LogTargetBase();
  explicit LogTargetBase(const char* identifier);

  // (Re)opens stream on filePath for appending.
  virtual bool SetStreamHandle(LogFileStream& stream) = 0;
  // Takes the target out of every registry list.
  virtual ~LogTargetBase();
  // Called by LoggingCore::registerTarget on every call; false refuses.
  virtual bool onRegisterTarget() = 0;
  // Called when the last registry list drops the target.
  virtual bool onUnregisterTarget() = 0;
  // One record. arguments is null when format is a finished message.
  virtual bool writeLog(Log_Level level, const char* sessionId, const char* domain,
                        const char* subDomain, const char* component, const char* code,
                        const char* detail, const char* format, va_list* arguments,
                        uint64_t time) = 0;

  // Separator " | ", file "QIRA.log", no path, valid, level INFO (after the
  // markers; creates the Logs folder when missing), count 0, stream closed.
  void setDefaultValues();

  // Stores the requested level, then applies the marker files of fileName.
  void setLogLevel(Log_Level level);
  Log_Level getLogLevel() const { return logLevel; }

  bool setIdentifier(const char* newIdentifier);
  const std::string& getIdentifier() const { return identifier; }

  // (name, folder): a null or empty name keeps the current file name; a null
  // or empty folder means the Logs folder. A name with a folder part makes the
  // target invalid. Opens (and creates) the file; on a registered target the
  // live stream and the lock move to the new file. Returns the validity.
  bool setLogFile(const char* name, const char* folder);

  void incrementRefCount();
  void decrementRefCount();
  int getRefCount() const { return refCount; }

  LogTargetBase(const LogTargetBase&) = delete;
  LogTargetBase& operator=(const LogTargetBase&) = delete;

 protected:
  // Lets a target move its file lock when setLogFile changes a live file.
  virtual void onLogFileMoved() {}

  std::string identifier;
  std::string separator;
  std::string fileName;
  std::string filePath;
  Log_Level logLevel;
  LogFileStream stream;
  bool isValid;
  bool isStreamOpen;
  int refCount;
  std::mutex refCountMutex;
};

}  // namespace qira

#endif  // ZEV_LOGGING_LOG_TARGET_BASE_H_
