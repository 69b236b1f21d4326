/*
 * Formats engine error codes as answers or unique codes, and releases the arrays of update ids.
 */
#include "updates/answers.h"

#include <cstdlib>

#include "applet/applet.h"

std::string gUpdaterModeCode;

namespace {

constexpr char kErrorOpen[] = "<error>";
constexpr char kErrorClose[] = "</error>";
constexpr char kUniqueCodeLead[] = "U";

}  // namespace

std::string errorCodeElement(int code) {
  return kErrorOpen + std::to_string(code) + kErrorClose;
}

char* makeErrorCodeResult(int code) {
  try {
    return allocateResultString(errorCodeElement(code).c_str());
  } catch (...) {
    // Building the text can throw when memory runs out; the caller gets null instead of an
    // exception.
    return nullptr;
  }
}

bool buildUniqueErrorCode(std::string& out, int operation, const std::string& modeCode,
                          const std::string& separator, int engineCode) {
  out = kUniqueCodeLead + std::to_string(operation) + modeCode + separator +
        std::to_string(engineCode);
  return true;
}

bool freeRefIdArray(char** refIds, int count) {
  if (!refIds) return true;
  // free ignores null, so empty entries need no test.
  for (int i = 0; i < count; ++i) std::free(refIds[i]);
  std::free(refIds);
  return true;
}
