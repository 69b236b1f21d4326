// The interface of a logging front end: eight operations in a fixed slot
// order. It has no data and no virtual destructor; objects are destroyed as
// their own type.
#ifndef ZEV_LOGGING_ABSTRACT_LOGGER_H_
#define ZEV_LOGGING_ABSTRACT_LOGGER_H_

#include <cstdarg>

#include "logging/log_level.h"
#include "platform/export.h"

namespace qira {

class ZEV_EXPORT AbstractLogger {
 public:
  virtual void trace(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void debug(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void info(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void warn(const char* code, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
  virtual void error(const char* code, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
  virtual void fatal(const char* code, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
  virtual void log(Log_Level level, const char* code, const char* detail, const char* format, ...)
      __attribute__((format(printf, 5, 6))) = 0;
  virtual void logit(Log_Level level, const char* code, const char* detail, const char* format,
                     va_list arguments) = 0;

 protected:
  AbstractLogger() = default;
  AbstractLogger(const AbstractLogger&) = default;
  AbstractLogger& operator=(const AbstractLogger&) = default;
  ~AbstractLogger() = default;
};

}  // namespace qira

#endif  // ZEV_LOGGING_ABSTRACT_LOGGER_H_
