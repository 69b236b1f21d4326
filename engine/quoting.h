// Quoted texts of the stand-in engine's scenario files and call log.
//
// A field is a run of characters without blanks, or a text in double quotes
// in which \" \\ \n \r and \t stand for themselves; the two forms may be
// mixed (key="a b" is one field). quoteText writes a text so that
// splitFields reads it back as one field: null for a missing text.
#ifndef ZEV_ENGINE_QUOTING_H_
#define ZEV_ENGINE_QUOTING_H_

#include <string>
#include <vector>

namespace tidewell {

// "text" with the escapes above, or null for a null pointer.
std::string quoteText(const char* text);

// Splits a line into fields, quotes removed and escapes resolved. False with
// a reason for an unclosed quote or an unknown escape.
bool splitFields(const std::string& line, std::vector<std::string>& fields, std::string& error);

}  // namespace tidewell

#endif  // ZEV_ENGINE_QUOTING_H_
