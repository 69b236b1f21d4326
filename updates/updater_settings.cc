// The settings and state methods: viewed updates, self-update, opt-out and
// conflict information through the engine, and the updater's own state kept
// in a file across a self-update. Each is one short synchronous request.
#include <string>

#include "updates/answers.h"
#include "updates/zev_applet.h"

namespace {

constexpr char kComponent[] = "ZEVNative";
constexpr char kResultOpen[] = "<result>";
constexpr char kResultClose[] = "</result>";
constexpr char kResultTemplate[] = "<result></result>";
constexpr char kBadArgumentsLine[] = "Could not create the xml from the arguments xml data";
constexpr char kLoadFailedLine[] = "Failed to load XML";

char* answer(const std::string& text) { return allocateResultString(text.c_str()); }

// zev_setViewedUpdates
constexpr char kIsViewedQuery[] = "//zevArgs/isViewed";
constexpr char kRefIdQuery[] = "//zevArgs/refid";
constexpr char kNoViewedFunctionLine[] = "Cannot find the HideUpdates function";
constexpr char kImproperViewedLine[] = "Improper argument for isViewed from input xml";
constexpr char kNoViewedLine[] = "Failed to get isViewed from input xml";
constexpr char kRefIdLine[] = "Got refid from input xml %s";
constexpr char kViewedLine[] = "Success in zev_setViewedUpdates";
constexpr char kViewedRefusedLine[] = "Error occured in hiding update Error code %d";

struct FlagText {
  const char* text;
  int value;
};
// The comparison is exact: "TRUE" or "1" matches no row, and kIsViewedDefault then stands after a
// warning.
const FlagText kIsViewedTexts[] = {{"true", 1}, {"false", 0}};
constexpr int kIsViewedDefault = 1;

// zev_isSelfUpdateAvailable
constexpr char kNoSelfUpdateFunctionLine[] = "Cannot find the IsSelfUpdateAvailable function";
constexpr char kGenerateFailedLine[] = "Error in generating xml";
constexpr char kSelfUpdateLine[] = "zev_isSelfUpdateAvailable returning xml: %s";
constexpr char kIsAvailableElement[] = "isAvailable";
constexpr char kIsDownloadedElement[] = "isDownloaded";

const char* flagText(bool on) { return on ? "1" : "0"; }

// zev_isOptOutRequired, zev_setOptOption
constexpr char kNoOptOutFunctionLine[] = "Cannot find the TWIsOptOutRequired function";
constexpr char kOptOutRefusedLine[] = "Got error '%d' or NULL from TWIsOptOutRequired function.";
constexpr char kNoOptOptionFunctionLine[] = "Cannot find the TWSetOptOption function";
constexpr char kIsOptOutQuery[] = "//zevArgs/isOptOut";
constexpr char kNoOptOutLine[] = "No tag for commit status. Information would not be commited";
constexpr char kOptOptionRefusedLine[] = "Got error '%d' or NULL from TWSetOptOption function.";
constexpr char kOptOutOn[] = "1";

// zev_getConflictInfoXML
constexpr char kNoConflictFunctionLine[] = "Cannot find the TWGetUpdateInstallConflictInfo function";
constexpr char kNoFreeLine[] = "Cannot find the TWFree function";
constexpr char kConflictRefusedLine[] = "Got error '%d' from TWGetUpdateInstallConflictInfo function.";
constexpr char kNoConflictTextLine[] =
    "Got NULL conflictInfo from TWGetUpdateInstallConflictInfo function.";
constexpr char kFreeFailedLine[] = "Got error from TWFree function.";

// zev_saveUpdaterState, zev_getSavedUpdaterState
constexpr char kStateQuery[] = "//zevArgs/updaterStateXML";
constexpr char kNoStateNodeLine[] =
    "Could not get updaterState XML from the arguments xml data. object is null";
constexpr char kNoStateTextLine[] = "Could not get updaterStateXML from the arguments xml data";
constexpr char kStateTraceLine[] = "updaterStateXML: ";
constexpr char kBadStateLine[] = "Could not create the xml object from the updaterStateXML";
constexpr char kNoStatePathLine[] = "Error getting UpdaterStateXMLPath";
constexpr char kWriteFailedLine[] = "Could not write the xml to path: %s";
constexpr char kReadFailedLine[] = "Could not create the xml object from %s";
constexpr char kSerialiseFailedLine[] = "Could not get xml from object";
constexpr char kDeleteFailedLine[] =
    "Could not delete state xml while retrieving XML post selfupdate";

}  // namespace

// Settles isViewed from the arguments and hands it to the engine with the optional refid. The
// arguments are parsed before the engine function is looked at, so bad XML is answered as a native
// error even when the function is missing; zev_setOptOption checks in the reverse order.
char* ZEVApplet::zev_setViewedUpdates(MessageObject* message) {
  ZEVApplet* applet = getInstance();
  Logger* log = Logger::getInstance();
  XMLParser arguments;
  if (!message || !arguments.initWithXMLString(message->xmlData)) {
    log->error(kComponent, "%s", kLoadFailedLine);
    return allocateResultString(kAnswerNativeError);
  }
  int isViewed = kIsViewedDefault;
  std::string text;
  if (arguments.stringValueForXQuery(kIsViewedQuery, text)) {
    const FlagText* match = nullptr;
    for (const FlagText& row : kIsViewedTexts) {
      if (text == row.text) match = &row;
    }
    if (match)
      isViewed = match->value;
    else
      log->warn(kComponent, "%s", kImproperViewedLine);
  } else {
    // A missing isViewed is no reason to refuse: the engine is still called, with the default of
    // 1.
    log->warn(kComponent, "%s", kNoViewedLine);
  }
  if (!applet->_fpTWSetViewedUpdates) {
    log->fatal(kComponent, "%s", kNoViewedFunctionLine);
    return allocateResultString(kAnswerMethodNotFound);
  }
  // No refid means every update.
  std::string refId;
  bool hasRefId = arguments.stringValueForXQuery(kRefIdQuery, refId);
  if (hasRefId) log->info(kComponent, kRefIdLine, refId.c_str());

  // Preset to -1, so that a refusal for which the engine writes no code is not reported as 0.
  int errorCode = -1;
  if (!applet->_fpTWSetViewedUpdates(&errorCode, hasRefId ? refId.c_str() : nullptr, isViewed)) {
    log->error(kComponent, kViewedRefusedLine, errorCode);
    return makeErrorCodeResult(errorCode);
  }
  // Reached only when the engine accepted the change; a refusal has returned above without a
  // notification.
  sendUpdateUINotification();
  log->trace(kComponent, "%s", kViewedLine);
  return allocateResultString(kAnswerSuccess);
}

// Builds its answer as a document: the result element of the template is the root and takes two
// children. An update that is available but not yet downloaded gives isAvailable 1 and
// isDownloaded 0.
char* ZEVApplet::zev_isSelfUpdateAvailable(MessageObject*) {
  ZEVApplet* applet = getInstance();
  Logger* log = Logger::getInstance();
  XMLParser document;
  xmlNode* root = nullptr;
  // The document is made ready before the engine is asked. A root that is still null counts as a
  // failure too, since the children below are hung on it.
  if (!document.initWithXMLString(kResultTemplate) || !document.getRootNode(root) || !root) {
    log->fatal(kComponent, "%s", kGenerateFailedLine);
    return allocateResultString(kAnswerNativeError);
  }
  if (!applet->_fpTWIsSelfUpdateAvailable) {
    log->fatal(kComponent, "%s", kNoSelfUpdateFunctionLine);
    return allocateResultString(kAnswerMethodNotFound);
  }
  // The engine has no error path here: 0 means not available.
  int isDownloaded = 0;
  // Every nonzero return counts as available, and isDownloaded stays 0 if the engine does not
  // write it.
  bool isAvailable = applet->_fpTWIsSelfUpdateAvailable(&isDownloaded) != 0;
  if (!document.addChildToNode(kIsAvailableElement, flagText(isAvailable), root) ||
      !document.addChildToNode(kIsDownloadedElement, flagText(isDownloaded != 0), root)) {
    log->fatal(kComponent, "%s", kGenerateFailedLine);
    return allocateResultString(kAnswerNativeError);
  }
  std::string text;
  if (!document.getXMLString(text)) return allocateResultString(kAnswerNativeError);
  log->trace(kComponent, kSelfUpdateLine, text.c_str());
  return answer(text);
}

// Answers a bare 1 or 0 inside the result element. The message is not read, as the question has no
// arguments.
char* ZEVApplet::zev_isOptOutRequired(MessageObject*) {
  ZEVApplet* applet = getInstance();
  Logger* log = Logger::getInstance();
  if (!applet->_fpTWIsOptOutRequired) {
    log->fatal(kComponent, "%s", kNoOptOutFunctionLine);
    return allocateResultString(kAnswerMethodNotFound);
  }
  // The engine's result says nothing here; its errorCode does.
  int errorCode = -1;
  int isRequired = 0;
  applet->_fpTWIsOptOutRequired(&errorCode, &isRequired);
  // Because errorCode starts at -1, an engine that never writes it ends here as well; only a
  // written 0 lets isRequired be used.
  if (errorCode != 0) {
    log->warn(kComponent, kOptOutRefusedLine, errorCode);
    return makeErrorCodeResult(errorCode);
  }
  // Only the value 1 means required: a 2 would be answered as 0, whereas zev_isSelfUpdateAvailable
  // turns any nonzero isDownloaded into 1.
  return answer(kResultOpen + std::string(flagText(isRequired == 1)) + kResultClose);
}

// Passes the user's choice on to the engine. The function pointer is checked first, so without it
// even a null message gets the method-not-found answer.
char* ZEVApplet::zev_setOptOption(MessageObject* message) {
  ZEVApplet* applet = getInstance();
  Logger* log = Logger::getInstance();
  if (!applet->_fpTWSetOptOption) {
    log->fatal(kComponent, "%s", kNoOptOptionFunctionLine);
    return allocateResultString(kAnswerMethodNotFound);
  }
  XMLParser arguments;
  if (!message || !arguments.initWithXMLString(message->xmlData)) {
    log->fatal(kComponent, "%s", kBadArgumentsLine);
    return allocateResultString(kAnswerInvalidArguments);
  }
  std::string isOptOut;
  // There is no default here, unlike for isViewed: without the element the engine is not called
  // and its stored choice is not touched by this request.
  if (!arguments.stringValueForXQuery(kIsOptOutQuery, isOptOut)) {
    log->warn(kComponent, "%s", kNoOptOutLine);
    return allocateResultString(kAnswerInvalidArguments);
  }
  int errorCode = -1;
  // Only the text "1" opts out. "0", and also "true", which zev_setViewedUpdates would accept for
  // its own flag, reach the engine as 0.
  if (!applet->_fpTWSetOptOption(&errorCode, isOptOut == kOptOutOn ? 1 : 0)) {
    log->warn(kComponent, kOptOptionRefusedLine, errorCode);
    return makeErrorCodeResult(errorCode);
  }
  return allocateResultString(kAnswerSuccess);
}

// Fetches a text that belongs to the engine, wraps it in the result element and gives it back
// through _fpTWFree. The text is put in without escaping, so markup in it becomes part of the
// answer's XML.
char* ZEVApplet::zev_getConflictInfoXML(MessageObject*) {
  ZEVApplet* applet = getInstance();
  Logger* log = Logger::getInstance();
  if (!applet->_fpTWGetUpdateInstallConflictInfo) {
    log->error(kComponent, "%s", kNoConflictFunctionLine);
    return allocateResultString(kAnswerMethodNotFound);
  }
  // Checked before the engine is asked: a text received without this function could not be given
  // back.
  if (!applet->_fpTWFree) {
    log->error(kComponent, "%s", kNoFreeLine);
    return allocateResultString(kAnswerMethodNotFound);
  }
  int errorCode = -1;
  char* text = nullptr;
  int result = applet->_fpTWGetUpdateInstallConflictInfo(&errorCode, &text);
  // Whatever the engine handed out goes back to it on every path.
  if (result == 0) {
    log->warn(kComponent, kConflictRefusedLine, errorCode);
    applet->_fpTWFree(text);
    return makeErrorCodeResult(errorCode);
  }
  // The call succeeded but brought no text. The answer then carries whatever errorCode the engine
  // wrote, or the preset -1.
  if (!text) {
    log->warn(kComponent, "%s", kNoConflictTextLine);
    applet->_fpTWFree(text);
    return makeErrorCodeResult(errorCode);
  }
  char* built = nullptr;
  // Joining the strings can throw, for example std::bad_alloc. Catching it here lets control reach
  // the _fpTWFree call below instead of leaving with the engine's text still held; the method then
  // returns null.
  try {
    built = answer(kResultOpen + std::string(text) + kResultClose);
  } catch (...) {
    built = nullptr;
  }
  // The answer was built from a copy of the text, so the engine's buffer can go now. A failed free
  // is only logged and does not change the answer.
  if (!applet->_fpTWFree(text)) log->warn(kComponent, "%s", kFreeFailedLine);
  return built;
}

// Cuts the state out of the arguments, makes it a document of its own and writes that to the path
// from which zev_getSavedUpdaterState reads it. No engine function is involved, so this works with
// the engine unloaded.
char* ZEVApplet::zev_saveUpdaterState(MessageObject* message) {
  Logger* log = Logger::getInstance();
  XMLParser arguments;
  if (!message || !arguments.initWithXMLString(message->xmlData)) {
    log->fatal(kComponent, "%s", kBadArgumentsLine);
    return allocateResultString(kAnswerInvalidArguments);
  }
  xmlNode* stateNode = arguments.getNodeForXQuery(kStateQuery);
  // A missing element is still answered as invalid arguments. Each failure after this point is a
  // native error, because the caller did supply a state.
  if (!stateNode) {
    log->error(kComponent, "%s", kNoStateNodeLine);
    return allocateResultString(kAnswerInvalidArguments);
  }
  std::string stateText;
  if (!arguments.getNodeXMLString(stateNode, stateText)) {
    log->error(kComponent, "%s", kNoStateTextLine);
    return allocateResultString(kAnswerNativeError);
  }
  log->trace(kComponent, "%s", kStateTraceLine);
  XMLParser state;
  // Parsed again as a separate document before the path is even asked for, so a text that does not
  // parse leaves an earlier saved file as it was.
  if (!state.initWithXMLString(stateText)) {
    log->fatal(kComponent, "%s", kBadStateLine);
    return allocateResultString(kAnswerNativeError);
  }
  std::string path;
  if (!getUpdaterStateXMLPath(path)) {
    log->fatal(kComponent, "%s", kNoStatePathLine);
    return allocateResultString(kAnswerNativeError);
  }
  if (!state.writeXMLToPath(path)) {
    log->fatal(kComponent, kWriteFailedLine, path.c_str());
    return allocateResultString(kAnswerNativeError);
  }
  return allocateResultString(kAnswerSuccess);
}

char* ZEVApplet::zev_getSavedUpdaterState(MessageObject*) {
  Logger* log = Logger::getInstance();
  std::string path;
  if (!getUpdaterStateXMLPath(path)) {
    log->fatal(kComponent, "%s", kNoStatePathLine);
    return allocateResultString(kAnswerNativeError);
  }
  XMLParser state;
  if (!state.initWithXMLPath(path)) {
    log->fatal(kComponent, kReadFailedLine, path.c_str());
    return allocateResultString(kAnswerNativeError);
  }
  // The root element only: an XML declaration (or a document type) inside
  // the result element would not be well-formed.
  xmlNode* root = nullptr;
  std::string text;
  if (!state.getRootNode(root) || !root || !state.getNodeXMLStringOfNode(root, text)) {
    log->fatal(kComponent, "%s", kSerialiseFailedLine);
    return allocateResultString(kAnswerNativeError);
  }
  // The file was repaired as it was read; what still does not read as XML
  // on its own (a comment holding "--", say) is not answered.
  const std::string built = kResultOpen + text + kResultClose;
  XMLParser check;
  if (!check.initWithXMLString(built)) {
    log->fatal(kComponent, "%s", kSerialiseFailedLine);
    return allocateResultString(kAnswerNativeError);
  }
  // Read once: the state belongs to the run that follows the self-update.
  if (!utilDeleteFileIfExitsAtPath(path)) log->warn(kComponent, "%s", kDeleteFailedLine);
  return answer(built);
}
