// The logging library. Producers hold a qira::Logger, a front end carrying
// the fixed fields of their records (session id, domain, subdomain,
// component) and the identifier of the targets they write to. Records go to
// the process-wide qira::LoggingCore, which hands them to every target filed
// under that identifier; each target filters by its own level and writes.
//
// This is the one header other parts of the system include.
#ifndef ZEV_LOGGING_LOGGER_H_
#define ZEV_LOGGING_LOGGER_H_

#include <cstdarg>
#include <string>

#include "logging/abstract_logger.h"
#include "logging/binary_lock.h"
#include "logging/file_functions.h"
#include "logging/log_file_stream.h"
#include "logging/log_level.h"
#include "logging/log_target_base.h"
#include "logging/log_target_default.h"
#include "logging/logging_core.h"
#include "logging/path_functions.h"
#include "logging/rotation_functions.h"
#include "logging/time_functions.h"
#include "logging/user_folders.h"
#include "platform/export.h"

namespace qira {

// A front end. Registers nothing itself: records sent under an identifier
// without targets are dropped. The first seven operations do nothing for a
// null format and pass every record on through the virtual logit; a null
// code or detail travels as "". No virtual destructor.
class ZEV_EXPORT Logger : public AbstractLogger {
 public:
  // (targetIdentifier, sessionId, domain, subDomain, component); null leaves
  // a field empty.
  Logger(const char* targetIdentifier, const char* sessionId, const char* domain,
         const char* subDomain, const char* component);
  explicit Logger(const char* targetIdentifier);

  // False and no change for null.
  bool setTargetIdentifier(const char* value);
  bool setSessionId(const char* value);
  bool setDomain(const char* value);
  bool setSubDomain(const char* value);
  bool setComponent(const char* value);

  const std::string& getTargetIdentifier() const { return targetIdentifier; }
  const std::string& getSessionId() const { return sessionId; }
  const std::string& getDomain() const { return domain; }
  const std::string& getSubDomain() const { return subDomain; }
  const std::string& getComponent() const { return component; }

  void trace(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void debug(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void info(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void warn(const char* code, const char* format, ...) override
      __attribute__((format(printf, 3, 4)));
  void error(const char* code, const char* format, ...) override
      __attribute__((format(printf, 3, 4)));
  void fatal(const char* code, const char* format, ...) override
      __attribute__((format(printf, 3, 4)));
  void log(Log_Level level, const char* code, const char* detail, const char* format, ...) override
      __attribute__((format(printf, 5, 6)));
  // Sends the record to the core under targetIdentifier, time 0 (now).
  void logit(Log_Level level, const char* code, const char* detail, const char* format,
             va_list arguments) override;

 protected:
  LoggingCore* core;
  std::string sessionId;
  std::string domain;
  std::string subDomain;
  std::string component;
  std::string targetIdentifier;
};

}  // namespace qira

#endif  // ZEV_LOGGING_LOGGER_H_
