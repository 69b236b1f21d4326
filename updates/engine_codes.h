// Tables that turn an engine code into the error element the applet answers
// or sends, and the line it logs for that code. Each operation keeps its
// own tables as data; answerEngineCode is the one loop that reads them.
#ifndef ZEV_UPDATES_ENGINE_CODES_H_
#define ZEV_UPDATES_ENGINE_CODES_H_

#include <cstddef>
#include <string>

#include "applet/applet.h"

// A level function of the log front, or null for no line.
using LogFunction = void (Logger::*)(const char* component, const char* format, ...);

struct EngineCodeRow {
  int code;             // not read in the row for codes no row names
  const char* payload;  // null: "<error>" + decimal code + "</error>"
  LogFunction level;
  const char* line;     // may hold one %d, the code
};

// The payload for code: the row that names it, else otherwise; its line is
// logged with the component "ZEVNative" first.
std::string answerEngineCode(const EngineCodeRow* rows, size_t count,
                             const EngineCodeRow& otherwise, int code);

template <size_t N>
std::string answerEngineCode(const EngineCodeRow (&rows)[N], const EngineCodeRow& otherwise,
                             int code) {
  return answerEngineCode(rows, N, otherwise, code);
}

// The row for codes that no row names: the decimal code, no line.
inline constexpr EngineCodeRow kDecimalEngineCode = {0, nullptr, nullptr, nullptr};

#endif  // ZEV_UPDATES_ENGINE_CODES_H_
