#include "logging/logging_core.h"

#include <algorithm>
#include <random>
#include <string_view>

#include "logging/log_target_base.h"
#include "logging/time_functions.h"
#include "platform/clock.h"

namespace qira {

namespace {

// False once the registry is gone at exit, so that targets destroyed later
// do not reach into it.
bool gCoreAlive = false;

constexpr int kSessionDigits = 5;
constexpr int kFirstDigitRedraws = 10;
constexpr int kFallbackFirstDigit = 2;

}  // namespace

LoggingCore* LoggingCore::getInstance() {
  static LoggingCore instance;
  return &instance;
}

LoggingCore::LoggingCore() { gCoreAlive = true; }

LoggingCore::~LoggingCore() {
  gCoreAlive = false;
  targets.clear();
}

void LoggingCore::forgetTarget(LogTargetBase* target) {
  if (!gCoreAlive) return;
  for (auto& entry : getInstance()->targets) {
    auto& list = entry.second;
    list.erase(std::remove(list.begin(), list.end(), target), list.end());
  }
}

bool LoggingCore::registerTarget(LogTargetBase* target) {
  if (!target) return false;
  if (!target->onRegisterTarget()) return false;
  auto found = targets.find(target->getIdentifier());
  if (found == targets.end()) {
    target->incrementRefCount();
    targets[target->getIdentifier()].push_back(target);
    return true;
  }
  auto& list = found->second;
  if (std::find(list.begin(), list.end(), target) != list.end()) return true;
  target->incrementRefCount();
  list.push_back(target);
  return true;
}

bool LoggingCore::unregisterTarget(LogTargetBase* target) {
  if (!target) return false;
  auto found = targets.find(target->getIdentifier());
  if (found == targets.end()) return true;
  auto& list = found->second;
  auto at = std::find(list.begin(), list.end(), target);
  if (at == list.end()) return false;
  target->decrementRefCount();
  bool result = true;
  if (target->getRefCount() == 0) {
    result = target->onUnregisterTarget();
    // The callback may have changed the list: find the target again.
    at = std::find(list.begin(), list.end(), target);
  }
  if (at != list.end()) list.erase(at);
  return result;
}

void LoggingCore::dispatch(const char* identifier, Log_Level level, const char* sessionId,
                           const char* domain, const char* subDomain, const char* component,
                           const char* code, const char* detail, const char* format,
                           va_list* arguments, uint64_t time) {
  if (!identifier) return;
  // Measured once, not again for every key it is compared with.
  auto found = targets.find(std::string_view(identifier));
  if (found == targets.end()) return;
  // By index into the live list: a target that leaves the registry while it
  // writes shortens the list without invalidating the walk.
  const std::vector<LogTargetBase*>& list = found->second;
  for (size_t i = 0; i < list.size(); ++i) {
    LogTargetBase* target = list[i];
    if (!arguments) {
      target->writeLog(level, sessionId, domain, subDomain, component, code, detail, format,
                       nullptr, time);
      continue;
    }
    // Each target formats from its own copy of the arguments.
    va_list copy;
    va_copy(copy, *arguments);
    target->writeLog(level, sessionId, domain, subDomain, component, code, detail, format, &copy,
                     time);
    va_end(copy);
  }
}

void LoggingCore::log(const char* identifier, Log_Level level, const char* sessionId,
                      const char* domain, const char* subDomain, const char* component,
                      const char* code, const char* detail, const char* format,
                      va_list arguments, uint64_t time) {
  va_list copy;
  va_copy(copy, arguments);
  dispatch(identifier, level, sessionId, domain, subDomain, component, code, detail, format,
           &copy, time);
  va_end(copy);
}

void LoggingCore::log(const char* identifier, Log_Level level, const char* sessionId,
                      const char* domain, const char* subDomain, const char* component,
                      const char* code, const char* detail, const char* message, uint64_t time) {
  dispatch(identifier, level, sessionId, domain, subDomain, component, code, detail, message,
           nullptr, time);
}

std::string LoggingCore::generateSessionId() {
  // A local engine seeded with the second: the same id within one second,
  // and the host's rand() is left alone.
  std::minstd_rand engine(static_cast<std::minstd_rand::result_type>(
      platform::wallClockMillis() / 1000u));
  auto digit = [&engine]() { return static_cast<int>(engine() % 10u); };
  int first = digit();
  for (int i = 0; first == 0 && i < kFirstDigitRedraws; ++i) first = digit();
  if (first == 0) first = kFallbackFirstDigit;
  int number = first;
  for (int i = 1; i < kSessionDigits; ++i) number = number * 10 + digit();
  return getStringFromInt(number);
}

}  // namespace qira
