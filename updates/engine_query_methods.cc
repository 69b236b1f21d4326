// The engine query methods: they hand the engine's own XML documents to the
// host's user interface without looking inside them.
#include <string>

#include "updates/answers.h"
#include "updates/zev_applet.h"

namespace {

constexpr char kComponent[] = "ZEVNative";
constexpr char kResultOpen[] = "<result>";
constexpr char kResultClose[] = "</result>";
constexpr char kNoFreeLine[] = "Cannot find the TWFree function";
constexpr char kFreeFailedLine[] = "Got error from TWFree function";

// One reader: the engine function that hands out the document, and its two
// log lines. The readers' engine functions share one signature.
struct EngineReader {
  TWGetAvailableUpdateStatusFn ZEVApplet::*function;
  const char* missingLine;
  const char* refusedLine;
};

const EngineReader kAvailableUpdates = {
    &ZEVApplet::_fpTWGetAvailableUpdateStatus,
    "Cannot find the TWGetAvailableUpdateStatus function",
    "Got error '%d' or NULL from TWGetAvailableUpdateStatus function.",
};

char* readEngineDocument(const EngineReader& reader) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  TWGetAvailableUpdateStatusFn function = applet->*reader.function;
  if (!function) {
    log->fatal(kComponent, "%s", reader.missingLine);
    return allocateResultString(kAnswerMethodNotFound);
  }
  if (!applet->_fpTWFree) {
    log->error(kComponent, "%s", kNoFreeLine);
    return allocateResultString(kAnswerMethodNotFound);
  }
  char* text = nullptr;
  int errorCode = -1;
  int result = function(&errorCode, &text);

  char* answer = nullptr;
  bool succeeded = text && result != 0 && errorCode == 0;
  if (succeeded) {
    // The engine's document goes in as it is: it is XML by contract.
    try {
      answer = allocateResultString((kResultOpen + std::string(text) + kResultClose).c_str());
    } catch (...) {
      answer = nullptr;
    }
  } else {
    log->warn(kComponent, reader.refusedLine, errorCode);
    answer = makeErrorCodeResult(errorCode);
  }
  // A text handed out with a refusal is the engine's all the same.
  if (text && !applet->_fpTWFree(text)) log->warn(kComponent, "%s", kFreeFailedLine);
  return answer;
}

}  // namespace

char* ZEVApplet::zev_getAvailableUpdates(MessageObject*) {
  return readEngineDocument(kAvailableUpdates);
}
