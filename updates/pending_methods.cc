// Methods whose operations this build does not carry yet. They are
// registered all the same, so that the host finds every name, and answer
// through one placeholder. Each operation's own source file replaces its
// lines here.
#include <string>

#include "updates/answers.h"
#include "updates/zev_applet.h"

namespace {

constexpr char kComponent[] = "ZEVNative";
constexpr char kPendingLine[] = "%s is not available in this build";

char* pendingMethod(MessageObject* message) {
  Logger::getInstance()->fatal(kComponent, kPendingLine, message ? message->message.c_str() : "");
  return allocateResultString(kAnswerMethodNotFound);
}

}  // namespace

