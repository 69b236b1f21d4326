/*
 * Searches a table for the first row with the given code, falling back to the caller's spare row,
 * logs that row's line if it has one, and returns its payload or the decimal code.
 */
#include "updates/engine_codes.h"

#include "updates/answers.h"

namespace {

constexpr char kComponent[] = "ZEVNative";

}  // namespace

std::string answerEngineCode(const EngineCodeRow* rows, size_t count,
                             const EngineCodeRow& otherwise, int code) {
  const EngineCodeRow* row = &otherwise;
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].code == code) {
      row = &rows[i];
      break;
    }
  }
  if (row->level && row->line) (Logger::getInstance()->*row->level)(kComponent, row->line, code);
  return row->payload ? std::string(row->payload) : errorCodeElement(code);
}
