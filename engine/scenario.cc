/*
 * Turns scenario text into queues of answers, one per function name and one per operation number.
 * parse splits each line into fields, picks the queue from the leading ones, fills a fresh
 * ScriptedAnswer through applyField and queues it only if the whole line was good. The key tables
 * map names to struct members, so a new number or text key needs just a member and a table row.
 * overlay then lets one scenario replace queues of another.
 */
#include "engine/scenario.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "engine/quoting.h"

namespace tidewell {

namespace {

constexpr const char* kFunctionNames[] = {
    "TWInitialize",        "TWGetLibVersion",          "RegisterAlertUI",
    "TWSetUserPreferences", "TWGetUserPreferences",    "TWCheckForUpdates",
    "TWGetProxyInfo",      "TWSetProxyInfo",           "TWGetprogress",
    "TWUserAction",        "TWSetViewedUpdates",       "TWDownloadUpdates",
    "TWIsSelfUpdateAvailable", "TWInstallUpdates",     "TWGetUpdateInstallConflictInfo",
    "TWGetAvailableUpdateStatus", "TWGetInstalledUpdates", "TWGetInstalledChannels",
    "TWIsOptOutRequired",  "TWSetOptOption",           "TWFree",
    "TWTerminate",         "TWUseQLXAnaytics",         "TWSendCancelDownloadAnalytics"};

struct Operation {
  const char* name;
  int number;
};

constexpr Operation kOperations[] = {{"check", 1}, {"download", 2}, {"install", 3}};

struct IntKey {
  const char* name;
  // Pointer to member: it lets applyField store into the right field without a branch per key.
  int ScriptedAnswer::*field;
};

constexpr IntKey kIntKeys[] = {
    {"result", &ScriptedAnswer::result},
    {"value", &ScriptedAnswer::value},
    {"status", &ScriptedAnswer::status},
    {"percent", &ScriptedAnswer::percent},
    {"timeRemaining", &ScriptedAnswer::timeRemaining},
    {"totalDownload", &ScriptedAnswer::totalDownload},
    {"downloadRemaining", &ScriptedAnswer::downloadRemaining},
    {"downloadStatus", &ScriptedAnswer::downloadStatus},
};

struct TextKey {
  const char* name;
  OptionalText ScriptedAnswer::*field;
};

constexpr TextKey kTextKeys[] = {
    {"text", &ScriptedAnswer::text},
    {"text2", &ScriptedAnswer::text2},
    {"errorString", &ScriptedAnswer::errorString},
    {"errorCodeText", &ScriptedAnswer::errorCodeText},
    {"alert", &ScriptedAnswer::alert},
};

bool parseInt(const std::string& text, int& out) {
  if (text.empty()) return false;
  // strtol sets errno only on failure, so an old value must be cleared first.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // Rejects trailing characters, as in 12x, and values that fit a long but not an int.
  if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// Applies one key=value field; false with a reason when it cannot.
bool applyField(const std::string& field, ScriptedAnswer& answer, int& times, std::string& why) {
  // Splits at the first equals sign, so text=a=b gives the value a=b.
  size_t eq = field.find('=');
  if (eq == std::string::npos || eq == 0) {
    why = "expected key=value, got \"" + field + "\"";
    return false;
  }
  const std::string key = field.substr(0, eq);
  const std::string value = field.substr(eq + 1);
  for (const TextKey& k : kTextKeys) {
    if (key == k.name) {
      (answer.*k.field).set = true;
      (answer.*k.field).value = value;
      return true;
    }
  }
  if (key == "error") {
    if (value == "keep") {
      answer.keepErrorCode = true;
      return true;
    }
    // A later number undoes an earlier keep on the same line.
    answer.keepErrorCode = false;
    if (parseInt(value, answer.errorCode)) return true;
    why = "error needs a number or keep";
    return false;
  }
  if (key == "null") {
    if (value == "text" || value == "text2") {
      (value == "text" ? answer.nullText : answer.nullText2) = true;
      return true;
    }
    why = "null needs text or text2";
    return false;
  }
  if (key == "times") {
    // The count goes back through times, as it belongs to the queue and not to the answer.
    if (parseInt(value, times) && times >= 1) return true;
    why = "times needs a number of at least 1";
    return false;
  }
  for (const IntKey& k : kIntKeys) {
    if (key == k.name) {
      if (parseInt(value, answer.*k.field)) return true;
      why = key + " needs a number";
      return false;
    }
  }
  why = "unknown key " + key;
  return false;
}

}  // namespace

bool Scenario::isEngineFunction(const std::string& name) {
  for (const char* f : kFunctionNames) {
    if (name == f) return true;
  }
  return false;
}

// Appends to errors without clearing it, so one vector can gather the reports of several texts;
// line numbers restart at 1 for each text.
void Scenario::parse(const std::string& text, std::vector<std::string>& errors) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::vector<std::string> fields;
    std::string why;
    if (!splitFields(line, fields, why)) {
      errors.push_back("line " + std::to_string(number) + ": " + why);
      continue;
    }

    size_t first = 1;
    int operation = 0;
    // fields[0] exists, since the line has a character that is not blank.
    if (fields[0] == "progress") {
      if (fields.size() > 1) {
        for (const Operation& op : kOperations) {
          // The number works as well as the name: progress 2 is progress download.
          if (fields[1] == op.name || fields[1] == std::to_string(op.number)) operation = op.number;
        }
      }
      if (operation == 0) {
        errors.push_back("line " + std::to_string(number) +
                         ": progress needs check, download or install");
        continue;
      }
      first = 2;
    } else if (!isEngineFunction(fields[0])) {
      errors.push_back("line " + std::to_string(number) + ": unknown function " + fields[0]);
      continue;
    }

    ScriptedAnswer answer;
    int times = 1;
    bool good = true;
    // Stops at the first bad field, so why holds its reason and the half-filled answer is dropped.
    for (size_t i = first; i < fields.size() && good; ++i) good = applyField(fields[i], answer, times, why);
    if (!good) {
      errors.push_back("line " + std::to_string(number) + ": " + why);
      continue;
    }
    if (operation != 0)
      progress_[operation].add(answer, times);
    else
      answers_[fields[0]].add(answer, times);
  }
}

// Replaces whole queues and never merges entries. Functions and operations are kept apart: a file
// that scripts only TWDownloadUpdates keeps the default progress download states. A function whose
// lines were all rejected has no queue in other, so it keeps its default too.
void Scenario::overlay(const Scenario& other) {
  for (const auto& [name, queue] : other.answers_) answers_[name] = queue;
  for (const auto& [op, queue] : other.progress_) progress_[op] = queue;
}

ScriptedQueue<ScriptedAnswer>* Scenario::answers(const std::string& function) {
  // find, unlike [], adds no empty queue for a name that was only asked for.
  auto it = answers_.find(function);
  return it == answers_.end() || it->second.empty() ? nullptr : &it->second;
}

ScriptedQueue<ScriptedAnswer>* Scenario::progress(int operation) {
  auto it = progress_.find(operation);
  return it == progress_.end() || it->second.empty() ? nullptr : &it->second;
}

}  // namespace tidewell
