#include "applet/logger.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "applet/log_lock.h"
#include "applet/semaphore_lock.h"
#include "applet/user_folder.h"

namespace {

constexpr char kTargetIdentifier[] = "KRV";
constexpr char kDomain[] = "KRV";
constexpr char kLogFileName[] = "Nemra.log";
constexpr char kLibraryFolder[] = "/Library";
constexpr char kLogsFolder[] = "/Library/Logs";
constexpr mode_t kUserFolderMode = 0700;
constexpr char kBuildVersion[] = ZEV_BUILD_VERSION;
constexpr char kBuildVersionLine[] = "Build Version - %s";
constexpr char kVerbosityLine[] = "Logging Level verbosity Set  to %d";
// vsnprintf is given one byte less than the buffer: at most 1022
// characters of a message are kept.
constexpr size_t kMessageBufferSize = 1024;
constexpr size_t kMessageLimit = kMessageBufferSize - 1;
// Each of the two locks of a line (this one and the file target's) waits at
// most this long, so that a line never waits more than about five seconds.
constexpr int kLockWaitMillis = 2500;

struct VerbosityLevel {
  int verbosity;
  qira::Log_Level level;
};

constexpr VerbosityLevel kVerbosityLevels[] = {
    {1, qira::LOG_FATAL}, {2, qira::LOG_ERROR}, {3, qira::LOG_WARN},
    {4, qira::LOG_INFO},  {5, qira::LOG_DEBUG}, {6, qira::LOG_TRACE},
};

void formatMessage(char (&buffer)[kMessageBufferSize], const char* format, va_list arguments) {
  buffer[0] = '\0';
  vsnprintf(buffer, kMessageLimit, format, arguments);
}

}  // namespace

Logger* Logger::getInstance() {
  static Logger* instance = [] {
    Logger* made = new Logger();
    // Registered after the logging core exists, so it runs before the
    // core is destroyed.
    atexit(&Logger::shutdownAtExit);
    return made;
  }();
  return instance;
}

bool Logger::freeInstance() { return true; }

void Logger::shutdownAtExit() { getInstance()->shutdown(); }

Logger::Logger() : qira::Logger(kTargetIdentifier) {
  std::string home;
  utilGetUserFolderPath(home);
  if (!home.empty() && utilCreateUserFolder(home + kLibraryFolder, home, kUserFolderMode))
    utilCreateUserFolder(home + kLogsFolder, home, kUserFolderMode);

  lock = new SemaphoreLock();
  lock->setWaitLimit(kLockWaitMillis);
  logLockCreate(lock);

  target = new qira::LogTargetDefault(kTargetIdentifier);
  target->setLockWaitLimit(kLockWaitMillis);
  target->setLogLevel(qira::LOG_INFO);
  target->setLogFile(kLogFileName, "");
  qira::LoggingCore::getInstance()->registerTarget(target);

  setDomain(kDomain);
}

Logger::~Logger() { shutdown(); }

void Logger::shutdown() {
  traceEnabled = debugEnabled = infoEnabled = false;
  warnEnabled = errorEnabled = fatalEnabled = false;
  lockStuck = false;
  if (lock) {
    logLockDestroy(lock);
    delete lock;
    lock = nullptr;
  }
  if (target) {
    qira::LoggingCore::getInstance()->unregisterTarget(target);
    delete target;
    target = nullptr;
  }
}

void Logger::initialize(int verbosity, const char* subDomain, const char* sessionId) {
  if (!target) return;
  for (const VerbosityLevel& row : kVerbosityLevels) {
    if (row.verbosity == verbosity) target->setLogLevel(row.level);
  }

  const int level = target->getLogLevel();
  const struct {
    qira::Log_Level threshold;
    bool* flag;
  } flags[] = {
      {qira::LOG_TRACE, &traceEnabled}, {qira::LOG_DEBUG, &debugEnabled},
      {qira::LOG_INFO, &infoEnabled},   {qira::LOG_WARN, &warnEnabled},
      {qira::LOG_ERROR, &errorEnabled}, {qira::LOG_FATAL, &fatalEnabled},
  };
  // On, never off: a flag of an earlier call stays set.
  for (const auto& row : flags) {
    if (level <= row.threshold) *row.flag = true;
  }

  if (subDomain) setSubDomain(subDomain);
  if (sessionId) setSessionId(sessionId);
  if (!subDomain) return;

  char message[kMessageBufferSize];
  snprintf(message, kMessageLimit, kBuildVersionLine, kBuildVersion);
  write(qira::LOG_INFO, this->sessionId.c_str(), kDomain, this->subDomain.c_str(), subDomain, "",
        "", message);
  snprintf(message, kMessageLimit, kVerbosityLine, verbosity);
  write(qira::LOG_INFO, this->sessionId.c_str(), kDomain, this->subDomain.c_str(), subDomain, "",
        "", message);
}

bool Logger::write(qira::Log_Level level, const char* sessionId, const char* domain,
                   const char* subDomain, const char* component, const char* code,
                   const char* detail, const char* message) {
  // The set is open to every user: a lock given up on is only tried until it
  // has been taken once again, or every line would wait for a holder that
  // never lets go. Its lines are written anyway (one append stays whole).
  errno = 0;
  const bool held = lockStuck ? lock && lock->tryLock() : logLockAcquire(lock);
  if (held)
    lockStuck = false;
  else if (errno == EAGAIN)
    lockStuck = true;
  if (!held && !lockStuck) return false;
  qira::LoggingCore::getInstance()->log(kTargetIdentifier, level, sessionId, domain, subDomain,
                                        component, code, detail, message, uint64_t{0});
  return held && logLockRelease(lock);
}

void Logger::logLevel(bool enabled, qira::Log_Level level, const char* component,
                      const char* format, va_list arguments) {
  if (!enabled || !format) return;
  char message[kMessageBufferSize];
  formatMessage(message, format, arguments);
  write(level, sessionId.c_str(), kDomain, subDomain.c_str(), component, "", "", message);
}

// Each level function passes its own va_list on; the flag is tested before
// anything is formatted.
#define ZEV_LOGGER_LEVEL(name, flag, level)                          \
  void Logger::name(const char* component, const char* format, ...) { \
    if (!flag) return;                                                \
    va_list arguments;                                                \
    va_start(arguments, format);                                      \
    logLevel(flag, level, component, format, arguments);              \
    va_end(arguments);                                                \
  }

ZEV_LOGGER_LEVEL(trace, traceEnabled, qira::LOG_TRACE)
ZEV_LOGGER_LEVEL(debug, debugEnabled, qira::LOG_DEBUG)
ZEV_LOGGER_LEVEL(info, infoEnabled, qira::LOG_INFO)
ZEV_LOGGER_LEVEL(warn, warnEnabled, qira::LOG_WARN)
ZEV_LOGGER_LEVEL(error, errorEnabled, qira::LOG_ERROR)
ZEV_LOGGER_LEVEL(fatal, fatalEnabled, qira::LOG_FATAL)

#undef ZEV_LOGGER_LEVEL
