// Everything the stand-in engine keeps between calls: the scenario it plays,
// the texts it handed out, its call log, the registered alert callback and
// the proxy credentials it was given. One per loaded engine, made on the
// first call from two settings of the engine's own:
//
//   TIDEWELL_SCENARIO  scenario file (scenario.h); unset: the default one
//   TIDEWELL_CALL_LOG  file that gets one line per call; unset: no log
//
// Unloading the library logs the texts still not released and frees them.
#ifndef ZEV_ENGINE_ENGINE_STATE_H_
#define ZEV_ENGINE_ENGINE_STATE_H_

#include <mutex>
#include <set>
#include <string>

#include "engine/call_log.h"
#include "engine/scenario.h"
#include "engine/text_tracker.h"
#include "updates/tidewell.h"

namespace tidewell {

class EngineState {
 public:
  static EngineState& instance();

  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  // Held around each call, never around the alert callback.
  std::mutex& mutex() { return mutex_; }

  // The next scripted answer of a function; a plain success (result 1,
  // error 0) for one the scenarios leave out.
  ScriptedAnswer nextAnswer(const char* function);
  // The next state of an operation; false for an operation number not 1-3.
  bool nextProgress(int operation, ScriptedAnswer& state);

  TextTracker& texts() { return texts_; }
  const CallLog& log() const { return log_; }

  // " #1 #4" of the texts not released yet, or " none".
  std::string outstandingList() const;

  // An engine-owned copy of text that lives as long as the engine.
  const char* keep(const std::string& text) { return kept_.insert(text).first->c_str(); }

  AlertUICallback alertCallback = nullptr;
  std::string proxyUserName;
  std::string proxyPassword;

 private:
  EngineState();
  ~EngineState();

  std::mutex mutex_;
  Scenario scenario_;
  TextTracker texts_;
  CallLog log_;
  std::set<std::string> kept_;
};

}  // namespace tidewell

#endif  // ZEV_ENGINE_ENGINE_STATE_H_
