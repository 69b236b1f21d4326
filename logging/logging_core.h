// The process-wide registry of log targets. Targets are filed under their
// identifier, in registration order, at most once per list; a record sent
// under an identifier goes to every target of its list. The registry owns
// neither the targets nor their files and never deletes a target; a target
// that is destroyed takes itself out of every list.
//
// No lock of its own: registration changes must not overlap with other calls
// from another thread (the system uses it from one thread).
#ifndef ZEV_LOGGING_LOGGING_CORE_H_
#define ZEV_LOGGING_LOGGING_CORE_H_

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "logging/log_level.h"
#include "platform/export.h"

namespace qira {

class LogTargetBase;

class ZEV_EXPORT LoggingCore {
 public:
  // The one registry of the process, made on the first call (safe against
  // concurrent first calls), destroyed at exit (the map is emptied only).
  static LoggingCore* getInstance();

  // Calls target->onRegisterTarget() on every call; files the target under
  // its identifier when it accepts. False for null or a refusing target.
  bool registerTarget(LogTargetBase* target);

  // Takes the target out of its identifier's list; onUnregisterTarget() runs
  // when no list holds it any more. True for an identifier without a list,
  // false for a target missing from the existing list.
  bool unregisterTarget(LogTargetBase* target);

  // Hands a record to every target filed under identifier, each with its own
  // copy of the arguments. Time: ms since 1970 UTC, 0 for now. Nothing
  // happens for a null identifier.
  void log(const char* identifier, Log_Level level, const char* sessionId, const char* domain,
           const char* subDomain, const char* component, const char* code, const char* detail,
           const char* format, va_list arguments, uint64_t time);

  // The same for a finished message, written unchanged (no % expansion).
  void log(const char* identifier, Log_Level level, const char* sessionId, const char* domain,
           const char* subDomain, const char* component, const char* code, const char* detail,
           const char* message, uint64_t time);

  // A new five-digit session id (10000 to 99999); the same within one second.
  std::string generateSessionId();

  ~LoggingCore();
  LoggingCore(const LoggingCore&) = delete;
  LoggingCore& operator=(const LoggingCore&) = delete;

 private:
  friend class LogTargetBase;
  LoggingCore();

  // Called by a target's destructor: removes it from every list, if the
  // registry still exists.
  static void forgetTarget(LogTargetBase* target);

  void dispatch(const char* identifier, Log_Level level, const char* sessionId, const char* domain,
                const char* subDomain, const char* component, const char* code, const char* detail,
                const char* format, va_list* arguments, uint64_t time);

  // Keys compared as byte strings; found without building a string.
  std::map<std::string, std::vector<LogTargetBase*>, std::less<>> targets;
};

}  // namespace qira

#endif  // ZEV_LOGGING_LOGGING_CORE_H_
