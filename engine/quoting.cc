/*
 * Writes and reads quoted texts with one shared escape table, so that an escape added there works
 * in both directions. Splitting walks the line once, and quotes may open and close anywhere inside
 * a field: a"b c"d comes out as ab cd.
 */
#include "engine/quoting.h"

namespace tidewell {

namespace {

struct Escape {
  char letter;
  char value;
};

constexpr Escape kEscapes[] = {{'"', '"'}, {'\\', '\\'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string quoteText(const char* text) {
  // Unquoted, so a missing text differs from the text null, which is written in quotes.
  if (!text) return "null";
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    bool escaped = false;
    for (const Escape& e : kEscapes) {
      if (*p == e.value) {
        out += '\\';
        out += e.letter;
        escaped = true;
        break;
      }
    }
    if (!escaped) out += *p;
  }
  out += '"';
  return out;
}

bool splitFields(const std::string& line, std::vector<std::string>& fields, std::string& error) {
  fields.clear();
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    while (i < n && isBlank(line[i])) ++i;
    if (i >= n) break;
    std::string field;
    while (i < n && !isBlank(line[i])) {
      if (line[i] != '"') {
        field += line[i++];
        continue;
      }
      ++i;  // opening quote
      bool closed = false;
      while (i < n) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c != '\\') {
          field += c;
          continue;
        }
        // A backslash at the end of the line leaves closed false and is reported as an unclosed
        // quote.
        if (i >= n) break;
        char letter = line[i++];
        bool known = false;
        for (const Escape& e : kEscapes) {
          if (letter == e.letter) {
            field += e.value;
            known = true;
            break;
          }
        }
        if (!known) {
          error = std::string("unknown escape \\") + letter;
          return false;
        }
      }
      if (!closed) {
        error = "unclosed quote";
        return false;
      }
    }
    // Pushed even when empty, so "" counts as a field.
    fields.push_back(field);
  }
  return true;
}

}  // namespace tidewell
