#include "logging/log_target_default.h"

#include <locale.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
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
// Most bytes of message text: vsnprintf is given one byte less than the
// message buffer.
constexpr size_t kMessageLimit = kMessageBufferSize - 2;
// A line of usual size is built in a buffer on the stack; one whose fields
// need more goes the slow way.
constexpr size_t kLineCapacity = 2 * kMessageBufferSize;
// The date and time text ("%x %X" in the POSIX locale is 17 bytes).
constexpr size_t kStampCapacity = 64;
constexpr size_t kFieldCount = 6;
// Brackets of the level and the longest level name.
constexpr size_t kLevelRoom = 2 + 5;
// Separators of one line: after the stamp, the level, each field and the
// thread id.
constexpr size_t kSeparatorCount = 2 + kFieldCount + 1;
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

// What a thread keeps between its lines, plain data (nothing to construct,
// one thread-local access per line):
// - the date and time text, made once per second (a change of time zone
//   shows from the next second on);
// - the thread id, asked of the system once (a forked child asks again).
// It stays small, and lines are built on the stack: a library that a host
// loads reaches its thread-local data without a lookup only while all of it
// fits in the few hundred bytes the system keeps for such libraries.
struct ThreadLines {
  bool stampFilled;
  time_t stampSecond;
  size_t stampLength;
  char stamp[kStampCapacity];
  size_t idLength;  // 0 until asked
  char id[16];
};
thread_local ThreadLines tLines;

void forgetThreadIdInChild() { tLines.idLength = 0; }

const ThreadLines& withThreadId(ThreadLines& lines) {
  if (lines.idLength == 0) {
    int n = snprintf(lines.id, sizeof lines.id, "%d", static_cast<int32_t>(gettid()));
    lines.idLength = n > 0 ? static_cast<size_t>(n) : 0;
  }
  return lines;
}

// The conversions most messages use (%d %i %u with l, ll or z, %s %c %%,
// no flags, width or precision) are done here without printf's machinery,
// which costs more than the rest of the line. Any other format goes to
// vsnprintf; the output is the same either way.
enum class Length { kInt, kLong, kLongLong, kSize };

// Reads an optional length modifier at *at.
Length lengthAt(const char*& at) {
  if (*at == 'z') {
    ++at;
    return Length::kSize;
  }
  if (*at != 'l') return Length::kInt;
  ++at;
  if (*at != 'l') return Length::kLong;
  ++at;
  return Length::kLongLong;
}

// Formats a simple format into out, at most limit bytes (no terminator),
// and sets written; false at the first conversion of another kind (the
// arguments are then partly used: the caller formats from a copy).
bool formatSimple(char* out, size_t limit, const char* format, va_list* arguments,
                  size_t& written) {
  size_t n = 0;
  auto putc = [&](char c) {
    if (n < limit) out[n++] = c;
  };
  auto puts = [&](const char* text) {
    while (*text && n < limit) out[n++] = *text++;
  };
  for (const char* at = format; *at && n < limit; ++at) {
    if (*at != '%') {
      // The text up to the next conversion in one piece.
      const char* next = strchrnul(at, '%');
      const size_t run = std::min(static_cast<size_t>(next - at), limit - n);
      memcpy(out + n, at, run);
      n += run;
      at = next - 1;
      continue;
    }
    ++at;
    const Length length = lengthAt(at);
    const char c = *at;
    const bool plain = length == Length::kInt;
    if (c == '%' && plain) {
      putc('%');
    } else if (c == 'c' && plain) {
      const char byte = static_cast<char>(va_arg(*arguments, int));
      // The message ends at its first NUL, as a C string does.
      if (byte == '\0') break;
      putc(byte);
    } else if (c == 's' && plain) {
      const char* text = va_arg(*arguments, const char*);
      puts(text ? text : "(null)");
    } else if (c != 'd' && c != 'i' && c != 'u') {
      return false;
    } else {
      unsigned long long magnitude;
      bool negative = false;
      if (c == 'u') {
        switch (length) {
          case Length::kInt: magnitude = va_arg(*arguments, unsigned); break;
          case Length::kLong: magnitude = va_arg(*arguments, unsigned long); break;
          case Length::kLongLong: magnitude = va_arg(*arguments, unsigned long long); break;
          default: magnitude = va_arg(*arguments, size_t); break;
        }
      } else {
        long long value;
        switch (length) {
          case Length::kInt: value = va_arg(*arguments, int); break;
          case Length::kLong: value = va_arg(*arguments, long); break;
          case Length::kLongLong: value = va_arg(*arguments, long long); break;
          default: value = static_cast<long long>(va_arg(*arguments, ssize_t)); break;
        }
        negative = value < 0;
        magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                             : static_cast<unsigned long long>(value);
      }
      char digits[24];
      size_t count = 0;
      do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
      } while (magnitude != 0);
      if (negative) putc('-');
      while (count > 0) putc(digits[--count]);
    }
  }
  written = n;
  return true;
}

bool threadIdsSupported() {
  long major = 0, minor = 0, patch = 0;
  if (!utilGetCurrentOSVersion(major, minor, patch)) return true;
  return !(major < kOldestMajorWithoutThreadId && minor <= kNewestMinorWithoutThreadId);
}

}  // namespace

void (*testHookBeforeUnlockedAppend)() = nullptr;

// Appends to a bounded buffer byte by byte: the pieces of a line are short,
// and a loop beats a call to measure and a call to copy each of them. full
// tells that something did not fit (the line is then built anew elsewhere).
class LineBuilder {
 public:
  LineBuilder(char* begin, char* end) : at(begin), end(end) {}
  void add(const char* text) {
    if (!text) return;
    // Locals: the bytes written cannot be taken for the builder's own
    // fields, which would be read again for every byte.
    char* to = at;
    char* const stop = end;
    while (*text) {
      if (to == stop) {
        full = true;
        break;
      }
      *to++ = *text++;
    }
    at = to;
  }
  void add(const char* text, size_t size) {
    if (size > static_cast<size_t>(end - at)) {
      full = true;
      return;
    }
    memcpy(at, text, size);
    at += size;
  }
  void add(char c) {
    if (at == end) {
      full = true;
      return;
    }
    *at++ = c;
  }
  size_t room() const { return static_cast<size_t>(end - at); }

  char* at;
  char* end;
  bool full = false;
};

LogTargetDefault::LogTargetDefault(const char* newIdentifier)
    : LogTargetBase(newIdentifier),
      threadIdSupported(threadIdsSupported()),
      segmentStartTime(0),
      lastLogTime(0) {
  static const bool registered = pthread_atfork(nullptr, nullptr, forgetThreadIdInChild) == 0;
  (void)registered;
}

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
    lock->setWaitLimit(lockWaitMillis);
    lock->create(filePath, kLockProjectNumber);
    lockStuck = false;
  }
  struct timeval now;
  getCurrentTime(now);
  segmentStartTime = lastLogTime = now.tv_sec;
  if (takeLock()) {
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
  lockStuck = false;
  isStreamOpen = false;
  return true;
}

void LogTargetDefault::onLogFileMoved() {
  // The lock follows the file, or writers of the new file would not be
  // serialised with this one.
  if (!lock) return;
  lock->finalize();
  lock->create(filePath, kLockProjectNumber);
  lockStuck = false;
}

void LogTargetDefault::setLockWaitLimit(int milliseconds) {
  lockWaitMillis = milliseconds;
  if (lock) lock->setWaitLimit(milliseconds);
}

bool LogTargetDefault::takeLock() {
  if (!lock) return false;
  for (int attempt = 0;; ++attempt) {
    if (!lockStuck) {
      if (lock->wait()) return true;
      if (errno == EAGAIN) {
        noteStuckLock();
        return false;
      }
    } else {
      // A lock given up on is only tried until it has been taken once again:
      // a holder that never lets go (the set is open to every user) would
      // otherwise make every line wait.
      if (lock->signal()) {
        lockStuck = false;
        return true;
      }
      if (errno == EAGAIN) {
        if (!lockMovedOn()) return false;
        // Another holder has it now, alive, and maybe rotating the file:
        // lines written past it could be cut away. It is waited for like
        // any holder, once until the lock is taken (a hostile user could
        // make the lock change hands for every line).
        lockWaitedAgain = true;
        if (lock->wait()) {
          lockStuck = false;
          return true;
        }
        if (errno == EAGAIN) {
          lock->lastChange(stuckMark);
          return false;
        }
      }
    }
    // A set removed under us (its last other user left at the moment we
    // attached) or never made: attach anew once instead of losing every line.
    if (attempt > 0 || (errno != EIDRM && errno != EINVAL)) return false;
    lock->finalize();
    lockStuck = false;
    if (!lock->create(filePath, kLockProjectNumber)) return false;
  }
}

void LogTargetDefault::noteStuckLock() {
  lockStuck = true;
  lockWaitedAgain = false;
  if (!lock->lastChange(stuckMark)) stuckMark = BinaryLock::Mark();
}

bool LogTargetDefault::lockMovedOn() {
  BinaryLock::Mark now;
  return lockStuck && !lockWaitedAgain && lock->lastChange(now) && now != stuckMark;
}

bool LogTargetDefault::writeLog(Log_Level level, const char* sessionId, const char* domain,
                                const char* subDomain, const char* component, const char* code,
                                const char* detail, const char* format, va_list* arguments,
                                uint64_t time) {
  if (logLevel > level) return true;
  if (!format) return true;
  if (!lock) return true;
  const bool held = takeLock();
  // A stuck lock does not cost the line: appends of one write stay whole.
  // Without the lock the file is neither rotated nor cut back.
  if (!held && !lockStuck) return true;
  if (held && lastLogTime - segmentStartTime >= kSegmentSeconds && SegmentLogFile(true))
    segmentStartTime = lastLogTime;
  // A stream that failed (its file was replaced, a write failed) is opened
  // again rather than dropping every later line.
  if (!stream.good()) SetStreamHandle(stream);

  const char* const fields[kFieldCount] = {sessionId, domain, subDomain, component, code, detail};
  // The prefix, the message formatted straight behind it, the line feed.
  char text[kLineCapacity];
  LineBuilder line(text, text + kLineCapacity - kMessageBufferSize - 1);
  writePrefix(line, time, level, fields);
  if (!line.full) {
    if (arguments) {
      va_list simple;
      va_copy(simple, *arguments);
      size_t n = 0;
      if (!formatSimple(line.at, kMessageLimit, format, &simple, n)) {
        *line.at = '\0';
        int all = getLogMessage(line.at, kMessageBufferSize, format, arguments);
        // The message ends at its first NUL, as a C string does.
        n = strnlen(line.at, all < 0 ? kMessageLimit : std::min<size_t>(all, kMessageLimit));
      }
      va_end(simple);
      line.at += n;
    } else {
      line.end = text + kLineCapacity - 1;
      line.add(format);
    }
  }
  if (line.full) {
    writeLongLine(held, time, level, fields, format, arguments);
    return true;
  }
  *line.at++ = '\n';
  emit(held, text, static_cast<size_t>(line.at - text));
  return true;
}

void LogTargetDefault::writeLongLine(bool held, uint64_t time, Log_Level level,
                                     const char* const fields[], const char* format,
                                     va_list* arguments) {
  // Fields or a finished message too long for the thread's buffer; the
  // arguments were not used yet. Apart, so that the usual line does not
  // carry this buffer in its stack frame.
  char message[kMessageBufferSize];
  const char* text = format;
  if (arguments) {
    message[0] = '\0';
    getLogMessage(message, sizeof message, format, arguments);
    text = message;
  }
  std::string line;
  formatLog(time, level, fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], text,
            line);
  line += '\n';
  emit(held, line.data(), line.size());
}

void LogTargetDefault::emit(bool held, const char* data, size_t size) {
  if (!held) {
    if (testHookBeforeUnlockedAppend) testHookBeforeUnlockedAppend();
    stream.write(data, size);
    // The lock changed hands meanwhile: a rotation that copied the file
    // before this line may empty it after. Once that holder is done the
    // line goes out again, under the lock: twice rather than lost.
    if (!lockMovedOn() || !takeLock()) return;
  }
  stream.writeRecord(data, size);
  lock->release();
}

void LogTargetDefault::writePrefix(LineBuilder& line, uint64_t time, Log_Level level,
                                   const char* const fields[]) {
  const char* sep = separator.c_str();
  if (line.room() < kTimeBufferSize) {
    line.full = true;
    return;
  }
  line.at += writeTimeStamp(time, line.at);
  line.add(sep);
  line.add('[');
  line.add(getLogLevelString(level));
  line.add(']');
  line.add(sep);
  for (size_t i = 0; i < kFieldCount; ++i) {
    line.add(fields[i]);
    line.add(sep);
  }
  if (threadIdSupported) {
    const ThreadLines& lines = withThreadId(tLines);
    line.add(lines.id, lines.idLength);
  }
  line.add(sep);
}

void LogTargetDefault::formatLog(uint64_t time, Log_Level level, const char* sessionId,
                                 const char* domain, const char* subDomain,
                                 const char* component, const char* code, const char* detail,
                                 const char* message, std::string& out) {
  const char* const fields[kFieldCount] = {sessionId, domain, subDomain, component, code, detail};
  size_t room = kTimeBufferSize + kLevelRoom + kSeparatorCount * separator.size() +
                sizeof ThreadLines::id + (message ? strlen(message) : 0);
  for (const char* field : fields) room += field ? strlen(field) : 0;
  const size_t start = out.size();
  out.resize(start + room);
  LineBuilder line(&out[start], &out[start] + room);
  writePrefix(line, time, level, fields);
  line.add(message);
  out.resize(static_cast<size_t>(line.at - out.data()));
}

void LogTargetDefault::getTimeStr(uint64_t time, char* buffer) { writeTimeStamp(time, buffer); }

size_t LogTargetDefault::writeTimeStamp(uint64_t time, char* buffer) {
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
  ThreadLines& cache = tLines;
  if (!cache.stampFilled || cache.stampSecond != whole) {
    struct tm local;
    size_t n = 0;
    // localtime_r, unlike localtime, does not read TZ again by itself.
    tzset();
    // The caller's kTimeBufferSize holds the stamp, ":mmm" and the terminator.
    if (localtime_r(&whole, &local))
      n = strftime_l(cache.stamp, sizeof cache.stamp, kTimeFormat, &local, posixLocale());
    cache.stamp[n] = '\0';
    cache.stampLength = n;
    cache.stampSecond = whole;
    cache.stampFilled = true;
  }
  memcpy(buffer, cache.stamp, cache.stampLength);
  // ":%.3d" of the milliseconds, by hand: this runs for every line.
  unsigned millis = static_cast<unsigned>(micros / 1000u);
  char* at = buffer + cache.stampLength;
  *at++ = ':';
  *at++ = static_cast<char>('0' + millis / 100);
  *at++ = static_cast<char>('0' + millis / 10 % 10);
  *at++ = static_cast<char>('0' + millis % 10);
  *at = '\0';
  return static_cast<size_t>(at - buffer);
}

const char* LogTargetDefault::getLogLevelString(Log_Level level) {
  for (const LevelName& entry : kLevelNames)
    if (entry.level == level) return entry.name;
  return kOtherLevelName;
}

std::string LogTargetDefault::getCurrentThreadID() const {
  if (!threadIdSupported) return std::string();
  const ThreadLines& lines = withThreadId(tLines);
  return std::string(lines.id, lines.idLength);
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
  moveContentToNewFile(filePath, destination);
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
  // Through the folder's descriptor, and never onto a name that is taken.
  if (!renameFileWithoutReplacing(filePath, newPath)) return false;
  renamedFilePath = newPath;
  return true;
}

}  // namespace qira
