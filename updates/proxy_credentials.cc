// The proxy credential methods. The user interface sends and receives the
// user name and password base64-encoded; the engine takes and gives them in
// clear. They never reach a log line in either form, and every buffer of
// ours that held them is wiped before it is released.
#include <cstring>
#include <iterator>

#include "databases/databases.h"
#include "updates/answers.h"
#include "updates/wiped_string.h"
#include "updates/zev_applet.h"

namespace {

constexpr char kComponent[] = "ZEVNative";

constexpr char kNoGetFunctionLine[] = "Cannot find the TWGetProxyInfo function";
constexpr char kGetRefusedLine[] = "Got error or NULL from TWGetProxyInfo function.";
constexpr char kEncodeUserFailedLine[] = "Failed in encoding proxy username data from tidewell.";
constexpr char kEncodePasswordFailedLine[] = "Failed in encoding proxy password data from tidewell.";

constexpr char kNoSetFunctionLine[] = "Cannot find the TWSetProxyInfo function";
constexpr char kBadArgumentsLine[] = "Could not create the xml from the arguments xml data";
constexpr char kDecodeUserFailedLine[] =
    "Failed in decoding username input from zev vexa in zev_setProxyInfo";
constexpr char kDecodePasswordFailedLine[] =
    "Failed in decoding password input from zev vexa in zev_setProxyInfo";
constexpr char kSetRefusedLine[] = "Got error from TWSetProxyInfo function.";
constexpr char kPersistOn[] = "1";

// The three arguments of zev_setProxyInfo, read in this order; each one
// missing answers Invalid Arguments at once.
struct ProxyArgument {
  const char* query;
  const char* missingLine;
};
const ProxyArgument kUserNameArgument = {"//zevArgs/userName", "No tag found for name."};
const ProxyArgument kPasswordArgument = {"//zevArgs/userPassword", "No tag found for password."};
const ProxyArgument kPersistArgument = {"//zevArgs/persist", "No tag for persist status."};

constexpr char kAnswerOpen[] = "<result><userName>";
constexpr char kAnswerMiddle[] = "</userName><userPassword>";
constexpr char kAnswerClose[] = "</userPassword></result>";

size_t encodedLength(size_t length) { return (length + 2) / 3 * 4; }

// The base64 text of an engine credential; empty (after the line) when it
// cannot be encoded, as an empty text cannot.
void encodeCredential(const char* text, const char* failedLine, WipedString& out) {
  const size_t length = std::strlen(text);
  out.reserve(encodedLength(length));
  if (!utilEncodeDataInBase64(text, length, out.str())) {
    Logger::getInstance()->warn(kComponent, "%s", failedLine);
    out.wipe();
  }
}

// Decodes a credential into a buffer reserved beforehand, so that no copy
// is left behind unwiped; the frame's decoder grows its own. An empty text,
// one that does not decode and one that decodes to a NUL byte (which the
// engine's C text would cut short) are refused.
bool decodeCredential(const WipedString& text, WipedString& out) {
  if (text.str().empty()) return false;
  out.reserve(text.str().size());
  bool ok = false;
  VRK::Base64Decode(text.str().begin(), text.str().end(), std::back_inserter(out.str()), ok);
  if (!ok || out.str().find('\0') != std::string::npos) {
    out.wipe();
    return false;
  }
  return true;
}

}  // namespace

char* ZEVApplet::zev_getProxyInfo(MessageObject*) {
  ZEVApplet* applet = getInstance();
  Logger* log = Logger::getInstance();
  if (!applet->_fpTWGetProxyInfo) {
    log->fatal(kComponent, "%s", kNoGetFunctionLine);
    return allocateResultString(kAnswerMethodNotFound);
  }
  // Both texts stay the engine's: neither freed nor given to TWFree.
  char* userName = nullptr;
  char* password = nullptr;
  if (!applet->_fpTWGetProxyInfo(&userName, &password) || !userName || !password) {
    log->warn(kComponent, "%s", kGetRefusedLine);
    return allocateResultString(kAnswerEngineError);
  }
  WipedString encodedUser;
  WipedString encodedPassword;
  encodeCredential(userName, kEncodeUserFailedLine, encodedUser);
  encodeCredential(password, kEncodePasswordFailedLine, encodedPassword);

  WipedString answer;
  answer.reserve(sizeof kAnswerOpen + encodedUser.str().size() + sizeof kAnswerMiddle +
                 encodedPassword.str().size() + sizeof kAnswerClose);
  answer.str() += kAnswerOpen;
  answer.str() += encodedUser.str();
  answer.str() += kAnswerMiddle;
  answer.str() += encodedPassword.str();
  answer.str() += kAnswerClose;
  return allocateResultString(answer.c_str());
}

char* ZEVApplet::zev_setProxyInfo(MessageObject* message) {
  ZEVApplet* applet = getInstance();
  Logger* log = Logger::getInstance();
  if (!applet->_fpTWSetProxyInfo) {
    log->fatal(kComponent, "%s", kNoSetFunctionLine);
    return allocateResultString(kAnswerMethodNotFound);
  }
  XMLParser arguments;
  if (!message || !arguments.initWithXMLString(message->xmlData)) {
    log->fatal(kComponent, "%s", kBadArgumentsLine);
    return allocateResultString(kAnswerInvalidArguments);
  }
  WipedString encodedUser;
  WipedString encodedPassword;
  std::string persist;
  const struct {
    const ProxyArgument& argument;
    std::string& value;
  } reads[] = {
      {kUserNameArgument, encodedUser.str()},
      {kPasswordArgument, encodedPassword.str()},
      {kPersistArgument, persist},
  };
  for (const auto& read : reads) {
    if (!arguments.stringValueForXQuery(read.argument.query, read.value)) {
      log->warn(kComponent, "%s", read.argument.missingLine);
      return allocateResultString(kAnswerInvalidArguments);
    }
  }
  const int persistFlag = persist == kPersistOn ? 1 : 0;

  WipedString userName;
  if (!decodeCredential(encodedUser, userName)) {
    log->warn(kComponent, "%s", kDecodeUserFailedLine);
    return allocateResultString(kAnswerNativeError);
  }
  WipedString password;
  if (!decodeCredential(encodedPassword, password)) {
    log->warn(kComponent, "%s", kDecodePasswordFailedLine);
    return allocateResultString(kAnswerNativeError);
  }
  if (!applet->_fpTWSetProxyInfo(userName.c_str(), password.c_str(), persistFlag)) {
    log->warn(kComponent, "%s", kSetRefusedLine);
    return allocateResultString(kAnswerEngineError);
  }
  return allocateResultString(kAnswerSuccess);
}
