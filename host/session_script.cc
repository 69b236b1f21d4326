/*
 * Turns script text into a list of steps, carrying out none of them. Lines are read in turn;
 * blanks and comments are dropped, and the rest are split into a first word and its arguments.
 * Only wait and run are recognised as keywords, so a misspelt one becomes a Send step instead of
 * an error.
 */
#include "host/session_script.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace zevhost {

namespace {

// Longest wait or run a script may ask for: a day.
constexpr double kMaxSeconds = 86400;

constexpr const char kBlanks[] = " \t";

bool parseSeconds(const std::string& text, double& seconds) {
  if (text.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The whole text must be a number: "5s" stops at the s and is refused. On refusal seconds keeps
  // its old value.
  if (*end != '\0' || !std::isfinite(v) || v < 0 || v > kMaxSeconds) return false;
  seconds = v;
  return true;
}

// Splits off the first word; rest is what follows it, blanks trimmed.
void splitWord(const std::string& line, std::string& word, std::string& rest) {
  // line must hold a non-blank character, or substr throws; both calls below ensure this. word and
  // rest must not alias line, which is still read after word is set.
  size_t start = line.find_first_not_of(kBlanks);
  size_t end = line.find_first_of(kBlanks, start);
  word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  rest.clear();
  if (end == std::string::npos) return;
  size_t restStart = line.find_first_not_of(kBlanks, end);
  if (restStart == std::string::npos) return;
  size_t restEnd = line.find_last_not_of(kBlanks);
  rest = line.substr(restStart, restEnd - restStart + 1);
}

}  // namespace

bool parseSessionScript(const std::string& text, std::vector<SessionStep>& steps, std::string& error) {
  steps.clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Scripts with CRLF line ends would otherwise carry the carriage return into xmlData or make
    // "run 5" fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string::npos || line[first] == '#') continue;

    SessionStep step;
    step.line = number;
    std::string word, rest;
    splitWord(line, word, rest);
    const std::string where = "line " + std::to_string(number) + ": ";

    if (word == "wait") {
      step.kind = SessionStep::Kind::Wait;
      if (rest.empty()) {
        error = where + "wait needs a status message name";
        return false;
      }
      std::string seconds;
      splitWord(rest, step.name, seconds);
      // Set first, because an omitted time-out skips parseSeconds. For "wait done 5", rest is
      // "done 5", giving name "done" and 5 seconds.
      step.seconds = kDefaultWaitSeconds;
      if (!seconds.empty() && !parseSeconds(seconds, step.seconds)) {
        error = where + "wait needs a time-out of 0 to 86400 seconds, not \"" + seconds + "\"";
        return false;
      }
    } else if (word == "run") {
      step.kind = SessionStep::Kind::Run;
      if (!parseSeconds(rest, step.seconds)) {
        error = where + "run needs 0 to 86400 seconds, not \"" + rest + "\"";
        return false;
      }
    } else {
      step.kind = SessionStep::Kind::Send;
      step.name = word;
      step.xmlData = rest;
    }
    steps.push_back(step);
  }
  return true;
}

}  // namespace zevhost
