/*
 * Turns printf-style calls into log records by adding the fixed fields held in the object and
 * passing them to the one LoggingCore, which the object points to but does not own. The front
 * operations expand one macro that starts the argument list, calls logit and ends the list. No
 * level is checked on this path, so a filtered record still reaches its targets before it is
 * dropped.
 */
#include "logging/logger.h"

namespace qira {

namespace {

constexpr char kEmpty[] = "";

// The guard matters because building or assigning a std::string from a null pointer is undefined.
void assign(std::string& field, const char* value) {
  if (value) field = value;
}

bool setField(std::string& field, const char* value) {
  if (!value) return false;
  field = value;
  return true;
}

const char* orEmpty(const char* text) { return text ? text : kEmpty; }

}  // namespace

Logger::Logger(const char* targetIdentifierValue, const char* sessionIdValue,
               const char* domainValue, const char* subDomainValue, const char* componentValue) {
  assign(targetIdentifier, targetIdentifierValue);
  assign(sessionId, sessionIdValue);
  assign(domain, domainValue);
  assign(subDomain, subDomainValue);
  assign(component, componentValue);
  core = LoggingCore::getInstance();
}

Logger::Logger(const char* targetIdentifierValue) {
  assign(targetIdentifier, targetIdentifierValue);
  core = LoggingCore::getInstance();
}

bool Logger::setTargetIdentifier(const char* value) { return setField(targetIdentifier, value); }
bool Logger::setSessionId(const char* value) { return setField(sessionId, value); }
bool Logger::setDomain(const char* value) { return setField(domain, value); }
bool Logger::setSubDomain(const char* value) { return setField(subDomain, value); }
bool Logger::setComponent(const char* value) { return setField(component, value); }

// Each front operation gathers its arguments and goes through the virtual
// logit, so a class that overrides logit sees every record.
#define QIRA_FORWARD(level, code, detail)              \
  do {                                                 \
    if (!format) return;                               \
    va_list arguments;                                 \
    va_start(arguments, format);                       \
    logit(level, orEmpty(code), orEmpty(detail), format, arguments); \
    va_end(arguments);                                 \
  } while (0)

// The macro names format directly, so it must stay the last named parameter of each function that
// expands it, as va_start requires.
void Logger::trace(const char* format, ...) { QIRA_FORWARD(LOG_TRACE, kEmpty, kEmpty); }
void Logger::debug(const char* format, ...) { QIRA_FORWARD(LOG_DEBUG, kEmpty, kEmpty); }
void Logger::info(const char* format, ...) { QIRA_FORWARD(LOG_INFO, kEmpty, kEmpty); }
// For example, warn("E7", "n=%d", 3) reaches logit as LOG_WARN, "E7", "", "n=%d" and a list
// holding 3.
void Logger::warn(const char* code, const char* format, ...) { QIRA_FORWARD(LOG_WARN, code, kEmpty); }
void Logger::error(const char* code, const char* format, ...) { QIRA_FORWARD(LOG_ERROR, code, kEmpty); }
void Logger::fatal(const char* code, const char* format, ...) { QIRA_FORWARD(LOG_FATAL, code, kEmpty); }
void Logger::log(Log_Level level, const char* code, const char* detail, const char* format, ...) {
  QIRA_FORWARD(level, code, detail);
}

#undef QIRA_FORWARD

void Logger::logit(Log_Level level, const char* code, const char* detail, const char* format,
                   va_list arguments) {
  // The core works on a copy of arguments, so ending the list remains the caller's job. Time 0
  // travels on unchanged and LogTargetDefault reads the clock as it writes, so two such targets
  // may stamp one record differently.
  core->log(targetIdentifier.c_str(), level, sessionId.c_str(), domain.c_str(),
            subDomain.c_str(), component.c_str(), code, detail, format, arguments, 0);
}

}  // namespace qira
