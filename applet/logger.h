// The applet's log front: every log line of the applet frame and of the
// update operations goes through the one Logger of the process. It owns a
// file target writing "Nemra.log" in the console user's Logs folder and
// writes each finished line under a semaphore lock shared with every other
// process keyed on the same home folder.
//
// The six level functions take a component name ("ZEVNative",
// "Native-Utils", ...) and a printf format; they log only when their level
// flag is set, which happens in initialize(). Until then nothing is logged.
// A message keeps at most its first 1022 characters. Failures are never
// reported to the callers.
#ifndef ZEV_APPLET_LOGGER_H_
#define ZEV_APPLET_LOGGER_H_

#include "logging/logger.h"

class SemaphoreLock;

class Logger : public qira::Logger {
 public:
  // The one log front, made on the first call (safe against concurrent
  // first calls). Its target and lock are released at process exit, before
  // the logging core goes.
  static Logger* getInstance();

  // Does nothing: the log front lives until the process exits.
  static bool freeInstance();

  // Verbosity 1 (fatal) to 6 (trace) sets the target's level, other values
  // leave it. Flags are switched on for the level in force, never off. A
  // non-null subDomain or sessionId is stored; with a subDomain two start
  // lines (build version, verbosity) are written at the info level.
  void initialize(int verbosity, const char* subDomain, const char* sessionId);

  // One finished line under the lock; false when the lock is not obtained.
  // A lock whose wait ran out is treated as stuck: the line is written
  // without it, and later lines only try it until it is taken once again.
  bool write(qira::Log_Level level, const char* sessionId, const char* domain,
             const char* subDomain, const char* component, const char* code,
             const char* detail, const char* message);

  void trace(const char* component, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void debug(const char* component, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void info(const char* component, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void warn(const char* component, const char* format, ...) override
      __attribute__((format(printf, 3, 4)));
  void error(const char* component, const char* format, ...) override
      __attribute__((format(printf, 3, 4)));
  void fatal(const char* component, const char* format, ...) override
      __attribute__((format(printf, 3, 4)));

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  // The base's forms without a component are not for callers of the front.
  using qira::Logger::debug;
  using qira::Logger::info;
  using qira::Logger::trace;

  Logger();
  ~Logger();

  // Detaches the lock and unregisters and frees the target; afterwards
  // nothing is logged. Runs at process exit.
  void shutdown();
  static void shutdownAtExit();

  void logLevel(bool enabled, qira::Log_Level level, const char* component, const char* format,
                va_list arguments);

  qira::LogTargetDefault* target = nullptr;
  SemaphoreLock* lock = nullptr;
  bool traceEnabled = false;
  bool debugEnabled = false;
  bool infoEnabled = false;
  bool warnEnabled = false;
  bool errorEnabled = false;
  bool fatalEnabled = false;
  bool lockStuck = false;
};

#endif  // ZEV_APPLET_LOGGER_H_
