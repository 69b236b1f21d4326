/*
 * Turns the refid values of a command's XML into a null-terminated array of C strings. build drops
 * what an earlier call left, then parses, queries and copies; a failing step logs a line, sets
 * failureAnswer_ and leaves no array behind.
 */
#include "updates/update_ref_list.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "applet/applet.h"
#include "updates/answers.h"

namespace {

constexpr char kComponent[] = "ZEVNative";
constexpr char kRefIdQuery[] = "//updates/refid";

constexpr char kNotXmlLine[] = "Failed to load XML";
constexpr char kNoRefListLine[] = "Failed to get update ref list";
constexpr char kNoMemoryLine[] = "Failed Allocate memeory...";
constexpr char kRefLine[] = "Update Ref %s";

}  // namespace

bool UpdateRefList::build(const std::string& xmlData) {
  release();
  Logger* log = Logger::getInstance();
  XMLParser parser;
  if (!parser.initWithXMLString(xmlData)) {
    log->error(kComponent, "%s", kNotXmlLine);
    failureAnswer_ = kAnswerNativeError;
    return false;
  }
  std::vector<std::string> refs;
  int count = 0;
  if (!parser.stringValueListForXQuery(kRefIdQuery, refs, &count)) {
    log->error(kComponent, "%s", kNoRefListLine);
    failureAnswer_ = kAnswerNativeError;
    return false;
  }

  // One slot more than there are references: calloc zeroes them all, so two references give three
  // slots and the last one stays null as the end mark.
  char** ids = static_cast<char**>(std::calloc(refs.size() + 1, sizeof(char*)));
  if (!ids) {
    log->error(kComponent, "%s", kNoMemoryLine);
    failureAnswer_ = kAnswerInternalError;
    return false;
  }
  // Owned by the object before the first copy is made, so that release() can free a half-filled
  // array.
  ids_ = ids;
  for (const std::string& ref : refs) {
    char* copy = static_cast<char*>(std::malloc(ref.size() + 1));
    if (!copy) {
      release();
      log->error(kComponent, "%s", kNoMemoryLine);
      failureAnswer_ = kAnswerInternalError;
      return false;
    }
    std::memcpy(copy, ref.c_str(), ref.size() + 1);
    ids_[count_++] = copy;
    log->trace(kComponent, kRefLine, copy);
  }
  return true;
}

void UpdateRefList::release() {
  freeRefIdArray(ids_, count_);
  ids_ = nullptr;
  count_ = 0;
}
