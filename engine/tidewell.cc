// The 24 exported functions of the stand-in engine. Each one logs its call,
// answers from the scenario and never lets an exception out.
#include "updates/tidewell.h"

#include <string>

#include "engine/engine_call.h"
#include "engine/engine_state.h"
#include "engine/quoting.h"

using tidewell::EngineCall;
using tidewell::EngineState;
using tidewell::ScriptedAnswer;

namespace {

// Title and message are fixed; only displayLang varies between alerts.
constexpr const char kAlertTitle[] = "Tidewell";
constexpr const char kAlertMessage[] = "Close the applications that use the files being updated.";

// Calls the registered alert callback, outside the engine's lock so that the
// callback may call back into the engine.
void raiseAlert(EngineState& state, const std::string& displayLang) {
  // A copy taken under the lock, so that another thread's RegisterAlertUI cannot change the
  // pointer between the null check and the call.
  AlertUICallback callback;
  {
    std::lock_guard<std::mutex> lock(state.mutex());
    callback = state.alertCallback;
  }
  if (!callback) {
    // The first lock ended with its block, as a std::mutex must not be locked again by the thread
    // that holds it.
    std::lock_guard<std::mutex> lock(state.mutex());
    state.log().write("alert displayLang=" + tidewell::quoteText(displayLang.c_str()) + " no-callback");
    return;
  }
  int choice = 0;
  // The callback's result and choice are only logged. choice starts at 0, so a callback that
  // leaves it alone is logged with choice=0.
  int result = callback(displayLang.c_str(), kAlertTitle, kAlertMessage, &choice);
  std::lock_guard<std::mutex> lock(state.mutex());
  state.log().write("alert displayLang=" + tidewell::quoteText(displayLang.c_str()) + " -> " +
                    std::to_string(result) + " choice=" + std::to_string(choice));
}

// Runs body under the engine's lock, writes the call's log line, then raises the alert, if one is
// set, once the lock is gone. The alert's line therefore comes after the call's, with the lines of
// calls made by the callback in between. body must not lock state.mutex() itself; it reaches the
// state through call.state().
template <typename Body>
int runCall(const char* function, Body body) noexcept {
  try {
    EngineState& state = EngineState::instance();
    tidewell::OptionalText alert;
    int result;
    {
      std::lock_guard<std::mutex> lock(state.mutex());
      EngineCall call(state, function);
      result = body(call);
      state.log().write(call.line());
      // Copied out because call ends with this block, while the alert is raised after it.
      alert = call.alert();
    }
    if (alert.set) raiseAlert(state, alert.value);
    return result;
  } catch (...) {
    // An exception in body skips the log write above; one in raiseAlert drops a result already
    // worked out. The caller gets 0 in both cases, and out-parameters written before the throw
    // keep their values.
    return 0;
  }
}

// Functions of the form (errorCode) with nothing else to say.
int plainCall(const char* function, int* errorCode) {
  // Capturing by reference works because runCall is done with the lambda before it returns. The
  // argument is recorded before setErrorCode, while errorCode still points at the caller's value.
  return runCall(function, [&](EngineCall& call) {
    call.argValue("errorCode", errorCode);
    const ScriptedAnswer a = call.answer();
    call.setErrorCode(a, errorCode);
    return call.finish(a.result, a);
  });
}

// Functions of the form (errorCode, char** text) that hand out a text.
int textCall(const char* function, int* errorCode, char** text) {
  return runCall(function, [&](EngineCall& call) {
    call.argValue("errorCode", errorCode);
    call.argOut("text", text);
    const ScriptedAnswer a = call.answer();
    call.setErrorCode(a, errorCode);
    // This step does not depend on a.result, so a call scripted to fail can still carry a text,
    // which the caller then has to give back through TWFree.
    call.handOut("text", a.text, a.nullText, text);
    return call.finish(a.result, a);
  });
}

// Functions of the form (errorCode, update ids, flags) that start an operation.
int updateListCall(const char* function, int* errorCode, const char* const* updateRefIds, int flags) {
  return runCall(function, [&](EngineCall& call) {
    call.argValue("errorCode", errorCode);
    call.argList("updateRefIds", updateRefIds);
    call.arg("flags", flags);
    const ScriptedAnswer a = call.answer();
    call.setErrorCode(a, errorCode);
    return call.finish(a.result, a);
  });
}

// Functions without arguments.
int bareCall(const char* function) {
  return runCall(function, [&](EngineCall& call) {
    const ScriptedAnswer a = call.answer();
    return call.finish(a.result, a);
  });
}

// How a secret goes into the log: its length only.
std::string secret(const char* text) {
  // "abcd" is logged as (4 characters) and "" as (0 characters), so an empty secret stays distinct
  // from a null one.
  return text ? "(" + std::to_string(std::string(text).size()) + " characters)" : "null";
}

}  // namespace

extern "C" {

int TWInitialize(int* errorCode, const char* updaterAppPath, const char* setupPath,
                 const char* updateListXML, const char* manifestPath,
                 const char* allPackagesVersion, int launchMode, const char* locale) {
  return runCall("TWInitialize", [&](EngineCall& call) {
    // The body only records its inputs: it neither opens the paths nor parses the XML, and the
    // outcome comes from the scripted answer.
    call.argValue("errorCode", errorCode);
    call.argText("updaterAppPath", updaterAppPath);
    call.argText("setupPath", setupPath);
    call.argText("updateListXML", updateListXML);
    call.argText("manifestPath", manifestPath);
    call.argText("allPackagesVersion", allPackagesVersion);
    call.arg("launchMode", launchMode);
    call.argText("locale", locale);
    const ScriptedAnswer a = call.answer();
    call.setErrorCode(a, errorCode);
    return call.finish(a.result, a);
  });
}

int TWGetLibVersion(int* errorCode, char** version) {
  return textCall("TWGetLibVersion", errorCode, version);
}

int RegisterAlertUI(AlertUICallback callback) {
  return runCall("RegisterAlertUI", [&](EngineCall& call) {
    call.argRaw("callback", callback ? "set" : "null");
    // Stored whatever the scripted result is, and null clears it. An alert attached to this very
    // call already goes to the new callback, since runCall raises it after body has ended.
    call.state().alertCallback = callback;
    const ScriptedAnswer a = call.answer();
    return call.finish(a.result, a);
  });
}

int TWSetUserPreferences(int* errorCode, const char* preferencesXML) {
  return runCall("TWSetUserPreferences", [&](EngineCall& call) {
    call.argValue("errorCode", errorCode);
    // The XML is recorded but not kept by this body; TWGetUserPreferences takes its text from its
    // own scripted answer.
    call.argText("preferencesXML", preferencesXML);
    const ScriptedAnswer a = call.answer();
    call.setErrorCode(a, errorCode);
    return call.finish(a.result, a);
  });
}

int TWGetUserPreferences(int* errorCode, char** preferencesXML) {
  return textCall("TWGetUserPreferences", errorCode, preferencesXML);
}

int TWCheckForUpdates(int* errorCode) { return plainCall("TWCheckForUpdates", errorCode); }

// There is no errorCode, so the return value alone can report a failure. The credentials are
// filled in even when it is 0.
int TWGetProxyInfo(char** userName, char** password) {
  return runCall("TWGetProxyInfo", [&](EngineCall& call) {
    call.argOut("userName", userName);
    call.argOut("password", password);
    const ScriptedAnswer a = call.answer();
    EngineState& state = call.state();
    // Scripted credentials win; otherwise the last ones set. Both stay the
    // engine's: the caller never releases them.
    const std::string& user = a.text.set ? a.text.value : state.proxyUserName;
    // Each half falls back by itself: with a scripted user "bob" and no second text, the caller
    // gets "bob" and the password last set.
    const std::string& pass = a.text2.set ? a.text2.value : state.proxyPassword;
    if (userName) {
      *userName = a.nullText ? nullptr : const_cast<char*>(state.keep(user));
      call.output("userName", tidewell::quoteText(*userName));
    }
    if (password) {
      *password = a.nullText2 ? nullptr : const_cast<char*>(state.keep(pass));
      call.output("password", secret(*password));
    }
    return call.finish(a.result, a);
  });
}

int TWSetProxyInfo(const char* userName, const char* password, int persist) {
  return runCall("TWSetProxyInfo", [&](EngineCall& call) {
    call.argText("userName", userName);
    call.argRaw("password", secret(password));
    // persist is only recorded; the credentials are held in the state either way.
    call.arg("persist", persist);
    const ScriptedAnswer a = call.answer();
    // A scripted 0 refuses the change, and the credentials set before stay in place for
    // TWGetProxyInfo.
    if (a.result != 0) {
      // A null becomes an empty string, since std::string cannot be assigned from a null pointer.
      // A user "ann" with a null password thus leaves "ann" and "", and the old password is gone.
      call.state().proxyUserName = userName ? userName : "";
      call.state().proxyPassword = password ? password : "";
    }
    return call.finish(a.result, a);
  });
}

// Takes its answer from nextProgress for the given operation, where the other functions here use
// call.answer().
int TWGetprogress(int operation, int* status, int* errorCode, int* percent, int* reserved,
                  ProgressInfo* info) {
  return runCall("TWGetprogress", [&](EngineCall& call) {
    call.arg("operation", operation);
    call.argValue("status", status);
    call.argValue("errorCode", errorCode);
    call.argValue("percent", percent);
    call.argValue("reserved", reserved);
    call.argRaw("info", info ? "set" : "null");
    ScriptedAnswer s;
    // For an operation it does not know, the call returns 0 and leaves status, errorCode, percent
    // and info as the caller had them.
    if (!call.state().nextProgress(operation, s)) {
      call.output("unknown-operation", std::to_string(operation));
      return call.finish(0, s);
    }
    call.setValue("status", s.status, status);
    call.setErrorCode(s, errorCode);
    call.setValue("percent", s.percent, percent);
    // The four numbers are overwritten at each known step, but a text pointer only when the step
    // has that text. Otherwise the caller's old pointer stays, so both pointers need a value
    // before the first call.
    if (info) {
      info->timeRemaining = s.timeRemaining;
      info->totalDownload = s.totalDownload;
      info->downloadRemaining = s.downloadRemaining;
      info->downloadStatus = s.downloadStatus;
      call.output("timeRemaining", std::to_string(s.timeRemaining));
      call.output("totalDownload", std::to_string(s.totalDownload));
      call.output("downloadRemaining", std::to_string(s.downloadRemaining));
      call.output("downloadStatus", std::to_string(s.downloadStatus));
      // The engine's own texts, valid while it is loaded; never released.
      if (s.errorString.set) {
        info->errorString = call.state().keep(s.errorString.value);
        call.output("errorString", tidewell::quoteText(info->errorString));
      }
      if (s.errorCodeText.set) {
        info->errorCodeText = call.state().keep(s.errorCodeText.value);
        call.output("errorCodeText", tidewell::quoteText(info->errorCodeText));
      }
    }
    return call.finish(s.result, s);
  });
}

int TWUserAction(int* errorCode, int action) {
  return runCall("TWUserAction", [&](EngineCall& call) {
    call.argValue("errorCode", errorCode);
    call.arg("action", action);
    const ScriptedAnswer a = call.answer();
    call.setErrorCode(a, errorCode);
    return call.finish(a.result, a);
  });
}

int TWSetViewedUpdates(int* errorCode, const char* updateRefId, int isViewed) {
  return runCall("TWSetViewedUpdates", [&](EngineCall& call) {
    call.argValue("errorCode", errorCode);
    call.argText("updateRefId", updateRefId);
    call.arg("isViewed", isViewed);
    const ScriptedAnswer a = call.answer();
    call.setErrorCode(a, errorCode);
    return call.finish(a.result, a);
  });
}

int TWDownloadUpdates(int* errorCode, const char* const* updateRefIds, int flags) {
  return updateListCall("TWDownloadUpdates", errorCode, updateRefIds, flags);
}

int TWIsSelfUpdateAvailable(int* isDownloaded) {
  return runCall("TWIsSelfUpdateAvailable", [&](EngineCall& call) {
    call.argValue("isDownloaded", isDownloaded);
    const ScriptedAnswer a = call.answer();
    // a.value answers the question, while a.result is the call's own return value; the two are
    // separate fields of the answer.
    call.setValue("isDownloaded", a.value, isDownloaded);
    return call.finish(a.result, a);
  });
}

int TWInstallUpdates(int* errorCode, const char* const* updateRefIds, int flags) {
  return updateListCall("TWInstallUpdates", errorCode, updateRefIds, flags);
}

int TWGetUpdateInstallConflictInfo(int* errorCode, char** conflictXML) {
  return textCall("TWGetUpdateInstallConflictInfo", errorCode, conflictXML);
}

int TWGetAvailableUpdateStatus(int* errorCode, char** updatesXML) {
  return textCall("TWGetAvailableUpdateStatus", errorCode, updatesXML);
}

int TWGetInstalledUpdates(int* errorCode, char** updatesXML) {
  return textCall("TWGetInstalledUpdates", errorCode, updatesXML);
}

int TWGetInstalledChannels(int* errorCode, char** channelsXML) {
  return textCall("TWGetInstalledChannels", errorCode, channelsXML);
}

int TWIsOptOutRequired(int* errorCode, int* isRequired) {
  return runCall("TWIsOptOutRequired", [&](EngineCall& call) {
    call.argValue("errorCode", errorCode);
    call.argValue("isRequired", isRequired);
    const ScriptedAnswer a = call.answer();
    call.setErrorCode(a, errorCode);
    call.setValue("isRequired", a.value, isRequired);
    return call.finish(a.result, a);
  });
}

int TWSetOptOption(int* errorCode, int isOptOut) {
  return runCall("TWSetOptOption", [&](EngineCall& call) {
    call.argValue("errorCode", errorCode);
    // Recorded, not stored: TWIsOptOutRequired reads its own scripted answer, not this value.
    call.arg("isOptOut", isOptOut);
    const ScriptedAnswer a = call.answer();
    call.setErrorCode(a, errorCode);
    return call.finish(a.result, a);
  });
}

int TWFree(void* text) {
  return runCall("TWFree", [&](EngineCall& call) {
    using Release = tidewell::TextTracker::Release;
    int id = 0;
    // The release comes before the scripted answer is used, so the text counts as released even
    // when the script makes this call return 0.
    const Release outcome = call.state().texts().release(text, id);
    const ScriptedAnswer a = call.answer();
    switch (outcome) {
      // Null is no fault, just as free accepts it, so the scripted result stands.
      case Release::Null:
        call.argRaw("text", "null");
        return call.finish(a.result, a);
      case Release::Released:
        call.argRaw("text", "#" + std::to_string(id));
        return call.finish(a.result, a);
      // If text #3 is given back twice, both calls log #3, but the second adds the fault and
      // returns 0 whatever the script says.
      case Release::Double:
        call.argRaw("text", "#" + std::to_string(id));
        call.output("fault", "double-free");
        return call.finish(0, a);
      case Release::Unknown:
        break;
    }
    // The lookup is by exact address, so a pointer into the middle of a text ends here too. The
    // memory behind it is neither read nor freed.
    call.argRaw("text", "unknown");
    call.output("fault", "not-handed-out");
    return call.finish(0, a);
  });
}

int TWTerminate(void) {
  return runCall("TWTerminate", [&](EngineCall& call) {
    const ScriptedAnswer a = call.answer();
    // substr(1) drops the list's first character. outstandingList() must therefore return at least
    // one character, even with nothing outstanding: on an empty string substr(1) throws, and
    // runCall would turn that into 0. Texts listed here are not released by this call.
    call.output("outstanding", "[" + call.state().outstandingList().substr(1) + "]");
    return call.finish(a.result, a);
  });
}

int TWUseQLXAnaytics(void) { return bareCall("TWUseQLXAnaytics"); }

// Nothing is sent from here; the call is logged and gets its scripted answer.
int TWSendCancelDownloadAnalytics(void) { return bareCall("TWSendCancelDownloadAnalytics"); }

}  // extern "C"
