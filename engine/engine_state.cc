/*
 * Sets up the engine's single shared state and answers from it. The constructor parses the default
 * script first, overlays the file's queues if one is set, and logs which scenario plays before any
 * errors. After that, nextAnswer and nextProgress take entries from the merged scenario, so calls
 * share one position per queue.
 */
#include "engine/engine_state.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "engine/default_scenario.h"
#include "engine/quoting.h"

namespace tidewell {

namespace {

constexpr const char kScenarioSetting[] = "TIDEWELL_SCENARIO";
constexpr const char kCallLogSetting[] = "TIDEWELL_CALL_LOG";

}  // namespace

EngineState& EngineState::instance() {
  // Destroyed when the library is unloaded (or the process ends).
  static EngineState state;
  return state;
}

EngineState::EngineState() : log_(std::getenv(kCallLogSetting)) {
  std::vector<std::string> errors;
  scenario_.parse(defaultScenarioText(), errors);

  const char* path = std::getenv(kScenarioSetting);
  if (path && *path) {
    std::ifstream in(path);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    // An empty file sets the fail bit of text, not of in, so it counts as read and leaves the
    // defaults in place.
    if (!in) {
      errors.push_back("cannot read the file; playing the default scenario");
    } else {
      Scenario file;
      file.parse(text.str(), errors);
      scenario_.overlay(file);
    }
    log_.write(std::string("scenario ") + quoteText(path));
  } else {
    log_.write("scenario default");
  }
  for (const std::string& e : errors) {
    log_.write("scenario error: " + e);
    std::fprintf(stderr, "Tidewell: scenario %s: %s\n", path ? path : "(default)", e.c_str());
  }
}

// The body runs before the members are destroyed, so texts_ and log_ are still usable here.
EngineState::~EngineState() { log_.write("unload outstanding" + outstandingList()); }

ScriptedAnswer EngineState::nextAnswer(const char* function) {
  ScriptedQueue<ScriptedAnswer>* queue = scenario_.answers(function);
  return queue ? queue->next() : ScriptedAnswer();
}

bool EngineState::nextProgress(int operation, ScriptedAnswer& state) {
  if (operation < 1 || operation > 3) return false;
  ScriptedQueue<ScriptedAnswer>* queue = scenario_.progress(operation);
  // An operation in range without a script still yields a plain success.
  state = queue ? queue->next() : ScriptedAnswer();
  return true;
}

std::string EngineState::outstandingList() const {
  std::string list;
  for (int id : texts_.outstanding()) list += " #" + std::to_string(id);
  return list.empty() ? " none" : list;
}

}  // namespace tidewell
