// The script of the stand-in engine: what each function answers and which
// states each long operation runs through.
//
// A scenario file has one entry per line; blank lines and lines starting
// with # are ignored. Fields are key=value, separated by blanks; a value
// with blanks goes in double quotes (\" \\ \n \r \t inside).
//
//   <function> [result=N] [error=N|keep] [text=T] [text2=T] [null=text|text2]
//              [value=N] [alert=LANG] [times=N]
//       One answer of that engine function, given `times` times (default 1).
//       result: the int returned (default 1). error: what is written to
//       *errorCode (default 0; keep leaves the caller's preset). text: the
//       text handed out through the char** (TWGetProxyInfo: the user name;
//       without text= the out-pointer is left alone). text2: the password of
//       TWGetProxyInfo. null: that text is handed out as NULL (may be given
//       twice). value: *isDownloaded or *isRequired. alert: the
//       engine calls the registered AlertUICallback with that display
//       language before it returns.
//   progress <check|download|install> [status=N] [percent=N] [error=N|keep]
//              [result=N] [timeRemaining=N] [totalDownload=N]
//              [downloadRemaining=N] [downloadStatus=N] [errorString=T]
//              [errorCodeText=T] [alert=LANG] [times=N]
//       One state of that operation, handed out by one TWGetprogress call.
//
// Each function and each operation answers from its own queue, in file
// order; the last entry repeats for ever. Queues run on across calls: a
// second check goes on from where the first one's states ended. TWFree
// answers its scripted result for a text it handed out (and releases it
// anyway); TWGetProxyInfo without text= hands out what TWSetProxyInfo last
// stored. A function or operation that the
// file names answers only from the file; the others keep the built-in
// default scenario (default_scenario.h). Keys a line does not use are
// ignored; a line that cannot be read is skipped and reported.
#ifndef ZEV_ENGINE_SCENARIO_H_
#define ZEV_ENGINE_SCENARIO_H_

#include <map>
#include <string>
#include <vector>

#include "engine/scripted_queue.h"

namespace tidewell {

struct OptionalText {
  bool set = false;
  std::string value;
};

// One scripted answer of a function, or one state of an operation.
struct ScriptedAnswer {
  int result = 1;
  bool keepErrorCode = false;
  int errorCode = 0;
  OptionalText text;
  OptionalText text2;
  bool nullText = false;
  bool nullText2 = false;
  int value = 0;
  int status = 0;
  int percent = 0;
  int timeRemaining = 0;
  int totalDownload = 0;
  int downloadRemaining = 0;
  int downloadStatus = 0;
  OptionalText errorString;
  OptionalText errorCodeText;
  OptionalText alert;
};

class Scenario {
 public:
  // Adds the entries of a scenario text. Lines that cannot be read are left
  // out and described in errors, one "line N: reason" each.
  void parse(const std::string& text, std::vector<std::string>& errors);

  // Takes over every queue that `other` scripts, dropping this one's.
  void overlay(const Scenario& other);

  // The queue of an engine function or operation (1 check, 2 download,
  // 3 install); null when nothing is scripted for it.
  ScriptedQueue<ScriptedAnswer>* answers(const std::string& function);
  ScriptedQueue<ScriptedAnswer>* progress(int operation);

  // The 24 engine functions, by name.
  static bool isEngineFunction(const std::string& name);

 private:
  std::map<std::string, ScriptedQueue<ScriptedAnswer>> answers_;
  std::map<int, ScriptedQueue<ScriptedAnswer>> progress_;
};

}  // namespace tidewell

#endif  // ZEV_ENGINE_SCENARIO_H_
