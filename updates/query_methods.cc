// zev_getAvailableUpdates, zev_getInstalledChannelsInfo, zev_getPreferences
// and zev_setPreferences: the engine's own documents passed between the user
// interface and the engine without a look inside.
#include <string>

#include "updates/answers.h"
#include "updates/zev_applet.h"

namespace {

constexpr char kComponent[] = "ZEVNative";
constexpr char kResultOpen[] = "<result>";
constexpr char kResultClose[] = "</result>";
constexpr char kNoFreeLine[] = "Cannot find the TWFree function";
constexpr char kFreeFailedLine[] = "Got error from TWFree function";

constexpr char kPrefsQuery[] = "//zevArgs/prefsXML";
constexpr char kNoSetFunctionLine[] = "Cannot find the TWSetUserPreferences function";
constexpr char kArgumentsNotXmlLine[] = "Could not create the xml from the arguments xml data";
constexpr char kNoPrefsNodeLine[] =
    "Could not get PrefsXML from the arguments xml data. object is null";
constexpr char kNoPrefsTextLine[] = "Could not get PrefsXML from the arguments xml data";
constexpr char kPrefsLine[] = "PrefsXML: %s";
constexpr char kSetRefusedLine[] = "Got error '%d' or NULL from TWSetUserPreferences function.";

// One reader: the engine function that hands out its document, and its two
// lines. The readers' engine functions share one signature.
struct EngineReader {
  // A pointer to member is read from the applet at each call, so these constant records need no
  // bound function when they are built. A command that comes before binding finds null and takes
  // the missingLine path.
  TWGetInstalledChannelsFn ZEVApplet::*function;
  const char* missingLine;
  // Used directly as the log format with the error code as its one argument, so it must keep
  // exactly one %d.
  const char* refusedLine;
};

const EngineReader kAvailableUpdates = {
    &ZEVApplet::_fpTWGetAvailableUpdateStatus,
    "Cannot find the TWGetAvailableUpdateStatus function",
    "Got error '%d' or NULL from TWGetAvailableUpdateStatus function.",
};

const EngineReader kInstalledChannels = {
    &ZEVApplet::_fpTWGetInstalledChannels,
    "Cannot find the TWGetInstalledChannels function",
    "Got error '%d' or NULL from TWGetInstalledChannels function.",
};

const EngineReader kPreferences = {
    &ZEVApplet::_fpTWGetUserPreferences,
    "Cannot find the TWGetUserPreferences function",
    "Got error '%d' or NULL from TWGetUserPreferences function.",
};

// Fetches one engine document and answers it wrapped in a result element, or answers the engine's
// code when the call is refused. The three get methods differ only in the reader they pass.
char* readEngineDocument(const EngineReader& reader) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  TWGetInstalledChannelsFn function = applet->*reader.function;
  if (!function) {
    log->fatal(kComponent, "%s", reader.missingLine);
    return allocateResultString(kAnswerMethodNotFound);
  }
  // Tested before the engine is asked, because a text received without TWFree could not be given
  // back.
  if (!applet->_fpTWFree) {
    log->error(kComponent, "%s", kNoFreeLine);
    return allocateResultString(kAnswerMethodNotFound);
  }
  char* text = nullptr;
  // Success below needs a code of exactly 0, so a call that leaves this preset untouched is
  // answered as refused with -1, even if it returns non-zero and a text.
  int errorCode = -1;
  int result = function(&errorCode, &text);

  char* answer;
  // The text is copied into a new string here, which is why it can be released further down while
  // the answer lives on.
  if (text && result != 0 && errorCode == 0) {
    // The engine's document goes in as it is: it is XML by contract.
    answer = allocateResultString((kResultOpen + std::string(text) + kResultClose).c_str());
  } else {
    log->warn(kComponent, reader.refusedLine, errorCode);
    answer = makeErrorCodeResult(errorCode);
  }
  // A text handed out with a refusal is the engine's all the same.
  if (text && !applet->_fpTWFree(text)) log->warn(kComponent, "%s", kFreeFailedLine);
  return answer;
}

// Takes the preferences element out of the command's arguments and passes it to the engine as XML.
// Malformed arguments, a missing element and an element that cannot be written out give the same
// invalid-arguments answer; only the log line tells them apart.
char* setPreferences(const MessageObject& command) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  if (!applet->_fpTWSetUserPreferences) {
    log->fatal(kComponent, "%s", kNoSetFunctionLine);
    return allocateResultString(kAnswerMethodNotFound);
  }
  XMLParser arguments;
  if (!arguments.initWithXMLString(command.xmlData)) {
    log->fatal(kComponent, "%s", kArgumentsNotXmlLine);
    return allocateResultString(kAnswerInvalidArguments);
  }
  xmlNode* prefs = arguments.getNodeForXQuery(kPrefsQuery);
  if (!prefs) {
    log->error(kComponent, "%s", kNoPrefsNodeLine);
    return allocateResultString(kAnswerInvalidArguments);
  }
  // The preferences are the document inside the element, not its text.
  std::string prefsXml;
  if (!arguments.getNodeXMLString(prefs, prefsXml)) {
    log->error(kComponent, "%s", kNoPrefsTextLine);
    return allocateResultString(kAnswerInvalidArguments);
  }
  log->debug(kComponent, kPrefsLine, prefsXml.c_str());

  int errorCode = -1;
  // Unlike the readers, this call is judged by its result alone; errorCode matters only for the
  // refusal below. The string is lent to the engine for the length of the call.
  if (applet->_fpTWSetUserPreferences(&errorCode, prefsXml.c_str()) != 0) {
    // Sent only once the engine has accepted the preferences, so a refused change notifies nobody.
    sendUpdateUINotification();
    return allocateResultString(kAnswerSuccess);
  }
  log->warn(kComponent, kSetRefusedLine, errorCode);
  return makeErrorCodeResult(errorCode);
}

}  // namespace

char* ZEVApplet::zev_getAvailableUpdates(MessageObject*) {
  return guardedAnswer([] { return readEngineDocument(kAvailableUpdates); });
}

char* ZEVApplet::zev_getInstalledChannelsInfo(MessageObject*) {
  return guardedAnswer([] { return readEngineDocument(kInstalledChannels); });
}

char* ZEVApplet::zev_getPreferences(MessageObject*) {
  return guardedAnswer([] { return readEngineDocument(kPreferences); });
}

char* ZEVApplet::zev_setPreferences(MessageObject* message) {
  return guardedAnswer([message] {
    // A null message is treated as a command with default contents. Both operands of the
    // conditional are lvalues of one type, so the message is passed by reference and not copied,
    // and the stand-by object outlives the call.
    MessageObject none;
    return setPreferences(message ? *message : none);
  });
}
