#include "logging/log_target_default.h"

#include <locale.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "logging/file_functions.h"
#include "logging/path_functions.h"
#include "logging/rotation_functions.h"
#include "logging/time_functions.h"
#include "logging/user_folders.h"

namespace qira {

namespace {

constexpr char kChmodFailure[] = "\n Error Set File permissions. errno = %s";
constexpr char kTimeFormat[] = "%x %X";
constexpr size_t kMessageBufferSize = 4096;
// Room for a typical line without growing the buffer.
constexpr size_t kLineReserve = 512;
// Seconds between two size checks.
constexpr time_t kSegmentSeconds = 3600;
// Thread ids are left out on systems up to this version.
constexpr long kOldestMajorWithoutThreadId = 11;
constexpr long kNewestMinorWithoutThreadId = 5;

struct LevelName {
  Log_Level level;
  const char* name;
};

constexpr LevelName kLevelNames[] = {
    {LOG_TRACE, "TRACE"}, {LOG_DEBUG, "DEBUG"}, {LOG_INFO, "INFO"},  {LOG_WARN, "WARN"},
    {LOG_ERROR, "ERROR"}, {LOG_FATAL, "FATAL"}, {LOG_NONE, "NONE"},
};
constexpr char kOtherLevelName[] = "ALL";

// Lines stay parseable whatever locale the host sets.
locale_t posixLocale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "POSIX", static_cast<locale_t>(0));
  return locale;
}

// The thread id is asked of the system once per thread and kept as text; a
// forked child is a new thread and asks again.
thread_local std::string tThreadIdText;

void forgetThreadIdInChild() { tThreadIdText.clear(); }

const std::string& currentThreadIdText() {
  static const bool registered = pthread_atfork(nullptr, nullptr, forgetThreadIdInChild) == 0;
  (void)registered;
  if (tThreadIdText.empty()) tThreadIdText = std::to_string(static_cast<int32_t>(gettid()));
  return tThreadIdText;
}

// The date and time text changes once a second: it is made once per second
// and thread. A change of time zone shows from the next second on.
struct StampCache {
  bool filled = false;
  time_t second = 0;
  size_t length = 0;
  char text[LogTargetDefault::kTimeBufferSize];
};
thread_local StampCache tStamp;

bool threadIdsSupported() {
  long major = 0, minor = 0, patch = 0;
  if (!utilGetCurrentOSVersion(major, minor, patch)) return true;
  return !(major < kOldestMajorWithoutThreadId && minor <= kNewestMinorWithoutThreadId);
}

void appendField(std::string& out, const char* text, const std::string& separator) {
  if (text) out += text;
  out += separator;
}

}  // namespace

LogTargetDefault::LogTargetDefault(const char* newIdentifier)
    : LogTargetBase(newIdentifier),
      threadIdSupported(threadIdsSupported()),
      segmentStartTime(0),
      lastLogTime(0) {}

LogTargetDefault::~LogTargetDefault() {
  if (lock) {
    lock->finalize();
    lock.reset();
  }
  if (stream.good()) stream.close();
}

bool LogTargetDefault::SetStreamHandle(LogFileStream& target) {
  switch (target.openForAppend(filePath)) {
    case LogFileStream::OpenResult::kFailed:
      return false;
    case LogFileStream::OpenResult::kCreatedModeNotSet:
      fprintf(stderr, kChmodFailure, strerror(errno));
      return true;
    case LogFileStream::OpenResult::kOpened:
    case LogFileStream::OpenResult::kCreated:
      return true;
  }
  return false;
}

bool LogTargetDefault::SetStreamPath(const char* name) {
  if (!name) return false;
  std::string path;
  if (!getTempPath(path) || !appendPath(path, name)) return false;
  filePath = path;
  return true;
}

bool LogTargetDefault::onRegisterTarget() {
  if (!isValid) return false;
  if (filePath.empty() && !SetStreamPath(fileName.c_str())) return false;
  if (!SetStreamHandle(stream)) return false;
  if (!lock) {
    lock.reset(new BinaryLock());
    lock->create(filePath, kLockProjectNumber);
  }
  struct timeval now;
  getCurrentTime(now);
  segmentStartTime = lastLogTime = now.tv_sec;
  if (lock && lock->wait()) {
    SegmentLogFile(true);
    lock->release();
  }
  isStreamOpen = true;
  return true;
}

bool LogTargetDefault::onUnregisterTarget() {
  if (stream.good()) stream.close();
  if (lock) {
    lock->finalize();
    lock.reset();
  }
  isStreamOpen = false;
  return true;
}

void LogTargetDefault::onLogFileMoved() {
  // The lock follows the file, or writers of the new file would not be
  // serialised with this one.
  if (!lock) return;
  lock->finalize();
  lock->create(filePath, kLockProjectNumber);
}

bool LogTargetDefault::writeLog(Log_Level level, const char* sessionId, const char* domain,
                                const char* subDomain, const char* component, const char* code,
                                const char* detail, const char* format, va_list* arguments,
                                uint64_t time) {
  if (logLevel > level) return true;
  if (!format) return true;
  if (!lock) return true;
  if (!lock->wait()) {
    // A set removed under us (its last other user left at the moment we
    // attached) or never made: attach anew once instead of losing every line.
    if (errno != EIDRM && errno != EINVAL) return true;
    lock->finalize();
    if (!lock->create(filePath, kLockProjectNumber) || !lock->wait()) return true;
  }
  if (lastLogTime - segmentStartTime >= kSegmentSeconds && SegmentLogFile(true))
    segmentStartTime = lastLogTime;
  // A stream that failed (its file was replaced, a write failed) is opened
  // again rather than dropping every later line.
  if (!stream.good()) SetStreamHandle(stream);
  const char* message = format;
  char buffer[kMessageBufferSize];
  if (arguments) {
    buffer[0] = '\0';
    getLogMessage(buffer, sizeof buffer, format, arguments);
    message = buffer;
  }
  // One line buffer per thread, kept between lines.
  static thread_local std::string line;
  line.clear();
  line.reserve(kLineReserve);
  formatLog(time, level, sessionId, domain, subDomain, component, code, detail, message, line);
  // As WriteStream, without measuring and copying the line again.
  line += '\n';
  if (stream.write(line.data(), line.size())) stream.flush();
  lock->release();
  return true;
}

void LogTargetDefault::formatLog(uint64_t time, Log_Level level, const char* sessionId,
                                 const char* domain, const char* subDomain,
                                 const char* component, const char* code, const char* detail,
                                 const char* message, std::string& out) {
  char stamp[kTimeBufferSize];
  getTimeStr(time, stamp);
  out += stamp;
  out += separator;
  out += "[";
  out += getLogLevelString(level);
  out += "]";
  out += separator;
  for (const char* field : {sessionId, domain, subDomain, component, code, detail})
    appendField(out, field, separator);
  if (threadIdSupported) out += currentThreadIdText();
  out += separator;
  if (message) out += message;
}

void LogTargetDefault::getTimeStr(uint64_t time, char* buffer) {
  uint64_t seconds, micros;
  if (time == 0) {
    struct timeval now;
    getCurrentTime(now);
    seconds = static_cast<uint64_t>(now.tv_sec);
    micros = static_cast<uint64_t>(now.tv_usec);
  } else {
    seconds = time / 1000u;
    micros = (time % 1000u) * 1000u;
  }
  time_t whole = static_cast<time_t>(seconds);
  lastLogTime = whole;
  StampCache& cache = tStamp;
  if (!cache.filled || cache.second != whole) {
    struct tm local;
    size_t n = 0;
    // localtime_r, unlike localtime, does not read TZ again by itself.
    tzset();
    if (localtime_r(&whole, &local))
      n = strftime_l(cache.text, sizeof cache.text, kTimeFormat, &local, posixLocale());
    cache.text[n] = '\0';
    cache.length = n;
    cache.second = whole;
    cache.filled = true;
  }
  memcpy(buffer, cache.text, cache.length);
  // ":%.3d" of the milliseconds, by hand: this runs for every line.
  unsigned millis = static_cast<unsigned>(micros / 1000u);
  char* at = buffer + cache.length;
  *at++ = ':';
  *at++ = static_cast<char>('0' + millis / 100);
  *at++ = static_cast<char>('0' + millis / 10 % 10);
  *at++ = static_cast<char>('0' + millis % 10);
  *at = '\0';
}

const char* LogTargetDefault::getLogLevelString(Log_Level level) {
  for (const LevelName& entry : kLevelNames)
    if (entry.level == level) return entry.name;
  return kOtherLevelName;
}

std::string LogTargetDefault::getCurrentThreadID() const {
  if (!threadIdSupported) return std::string();
  return currentThreadIdText();
}

bool LogTargetDefault::WriteStream(const char* text) {
  if (!text) {
    stream.setBad();
    return false;
  }
  return stream.writeLine(text, strlen(text)) && stream.flush();
}

bool LogTargetDefault::cleanFile() {
  if (stream.isOpen()) stream.close();
  return LogFileStream::truncateFile(filePath);
}

bool LogTargetDefault::SegmentLogFile(bool) {
  int64_t size = 0;
  if (!getFileSize(filePath, size)) return false;
  if (size < kRotationSize) return true;
  if (stream.good()) stream.close();
  std::string destination = filePath;
  appendTimeStampToFile(destination);
  // The live file is emptied only once its whole content is safe.
  if (copyContentOfFileToNewFile(filePath, destination)) cleanFile();
  return SetStreamHandle(stream);
}

bool LogTargetDefault::renameLogFile() {
  std::string newPath = filePath;
  if (!removeFileExtension(newPath)) return false;
  std::string datetime;
  getDatetime(datetime);
  newPath += " " + datetime;
  std::string extension;
  if (getFileExtension(filePath, extension) && !addFileExtension(newPath, extension)) return false;
  if (fileExistsAtPath(newPath)) return false;
  if (!renamePathToPath(filePath, newPath)) return false;
  renamedFilePath = newPath;
  return true;
}

}  // namespace qira
