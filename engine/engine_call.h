// One call into the stand-in engine: collects its arguments and outputs for
// the call-log line, takes the function's next scripted answer and hands
// out its texts. The line reads
//   <function> <argument>=<value> ... -> <result> <output>=<value> ...
// with texts quoted (quoting.h), missing pointers as null, a char** out
// argument as unset (preset NULL) or set, texts handed out for TWFree as
// #<number> and passwords by their length only. A TWFree of a text released
// before ends in fault=double-free, of anything never handed out in
// fault=not-handed-out; both answer 0 and free nothing. TWTerminate lists
// the texts still outstanding, and so does the line "unload outstanding ..."
// written when the library is unloaded.
#ifndef ZEV_ENGINE_ENGINE_CALL_H_
#define ZEV_ENGINE_ENGINE_CALL_H_

#include <string>

#include "engine/engine_state.h"
#include "engine/scenario.h"

namespace tidewell {

class EngineCall {
 public:
  EngineCall(EngineState& state, const char* function);

  EngineState& state() { return state_; }
  const char* function() const { return function_; }

  // Arguments, as the caller passed them.
  void arg(const char* key, int value);
  void argText(const char* key, const char* text);
  void argValue(const char* key, const int* pointer);  // the preset, or null
  void argOut(const char* key, char** out);            // null, or the preset
  void argList(const char* key, const char* const* list);
  void argRaw(const char* key, const std::string& value);

  // The function's next scripted answer.
  ScriptedAnswer answer();

  // Outputs.
  void setErrorCode(const ScriptedAnswer& answer, int* errorCode);
  void setValue(const char* key, int value, int* out);
  // A text for TWFree when scripted, NULL when scripted so; out is left
  // alone otherwise.
  void handOut(const char* key, const OptionalText& text, bool null, char** out);
  void output(const char* key, const std::string& value);

  // Ends the call with its result; remembers the alert the answer asks for.
  int finish(int result, const ScriptedAnswer& answer);

  std::string line() const;
  const OptionalText& alert() const { return alert_; }

 private:
  EngineState& state_;
  const char* function_;
  std::string arguments_;
  std::string outputs_;
  int result_ = 0;
  OptionalText alert_;
};

}  // namespace tidewell

#endif  // ZEV_ENGINE_ENGINE_CALL_H_
