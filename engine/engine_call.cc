/*
 * Builds one log line in pieces: the arg methods and output append to two separate strings, and
 * line joins them around the result. Scripted outputs are written to the caller's pointers and
 * logged in the same step, so the log shows what the caller received. A null out pointer is
 * skipped and leaves no output in the line.
 */
#include "engine/engine_call.h"

#include "engine/quoting.h"

namespace tidewell {

EngineCall::EngineCall(EngineState& state, const char* function) : state_(state), function_(function) {}

void EngineCall::arg(const char* key, int value) { argRaw(key, std::to_string(value)); }

void EngineCall::argText(const char* key, const char* text) { argRaw(key, quoteText(text)); }

void EngineCall::argValue(const char* key, const int* pointer) {
  argRaw(key, pointer ? std::to_string(*pointer) : "null");
}

void EngineCall::argOut(const char* key, char** out) {
  // What the caller preset: anything but null is a fault of the caller.
  argRaw(key, !out ? "null" : (*out ? "set" : "unset"));
}

void EngineCall::argList(const char* key, const char* const* list) {
  if (!list) {
    argRaw(key, "null");
    return;
  }
  std::string value = "[";
  for (const char* const* p = list; *p; ++p) {
    if (p != list) value += ",";
    value += quoteText(*p);
  }
  argRaw(key, value + "]");
}

void EngineCall::argRaw(const char* key, const std::string& value) {
  arguments_ += " ";
  arguments_ += key;
  arguments_ += "=";
  arguments_ += value;
}

ScriptedAnswer EngineCall::answer() { return state_.nextAnswer(function_); }

void EngineCall::setErrorCode(const ScriptedAnswer& answer, int* errorCode) {
  if (!errorCode) return;
  // With keep the caller's preset is read back for the log, so it must be initialised.
  if (!answer.keepErrorCode) *errorCode = answer.errorCode;
  output("errorCode", std::to_string(*errorCode));
}

void EngineCall::setValue(const char* key, int value, int* out) {
  if (!out) return;
  *out = value;
  output(key, std::to_string(value));
}

void EngineCall::handOut(const char* key, const OptionalText& text, bool null, char** out) {
  if (!out) return;
  // null wins over text when an answer scripts both; with neither, the caller's pointer and the
  // log stay untouched.
  if (null) {
    *out = nullptr;
    output(key, "null");
    return;
  }
  if (!text.set) return;
  int id = 0;
  char* copy = state_.texts().handOut(text.value, id);
  // On failure the caller's pointer keeps its preset.
  if (!copy) {
    output(key, "out-of-memory");
    return;
  }
  *out = copy;
  output(key, "#" + std::to_string(id));
}

void EngineCall::output(const char* key, const std::string& value) {
  outputs_ += " ";
  outputs_ += key;
  outputs_ += "=";
  outputs_ += value;
}

// Must come before line, which otherwise reports the initial result 0.
int EngineCall::finish(int result, const ScriptedAnswer& answer) {
  result_ = result;
  alert_ = answer.alert;
  return result;
}

std::string EngineCall::line() const {
  return std::string(function_) + arguments_ + " -> " + std::to_string(result_) + outputs_;
}

}  // namespace tidewell
