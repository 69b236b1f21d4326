// The two methods that reach the machine without the engine: the room left
// for the console user in the volume of their home folder, and starting a
// program that the applet does not wait for.
#include <string>
#include <vector>

#include "updates/answers.h"
#include "updates/zev_applet.h"

namespace {

constexpr char kComponent[] = "ZEVNative";
constexpr char kResultOpen[] = "<result>";
constexpr char kResultClose[] = "</result>";

constexpr char kNoHomeLine[] = "Error in getting userFolder path ...";
constexpr char kDiskSpaceLine[] = "Getting disk space for path";
constexpr char kNoDiskSpaceLine[] = "Error in getting the free disk space ...";

constexpr char kPathQuery[] = "//Process/PathToProcess";
constexpr char kArgumentsQuery[] = "//Process/Arguments/Argument";
constexpr char kLoadFailedLine[] = "Failed to load XML";
constexpr char kLaunchFailedLine[] = "Failed to launch process %s with return code %lu ";

}  // namespace

char* ZEVApplet::zev_getFreeDiskSpace(MessageObject*) {
  Logger* log = Logger::getInstance();
  std::string home;
  if (!utilGetUserFolderPath(home)) {
    log->fatal(kComponent, "%s", kNoHomeLine);
    return allocateResultString(kAnswerNativeError);
  }
  log->trace(kComponent, "%s", kDiskSpaceLine);
  std::string bytes;
  if (!utilGetDiskSpace(home, bytes)) {
    log->fatal(kComponent, "%s", kNoDiskSpaceLine);
    return allocateResultString(kAnswerNativeError);
  }
  return allocateResultString((kResultOpen + bytes + kResultClose).c_str());
}

char* ZEVApplet::zev_launchProcess(MessageObject* message) {
  Logger* log = Logger::getInstance();
  XMLParser arguments;
  if (!message || !arguments.initWithXMLString(message->xmlData)) {
    log->error(kComponent, "%s", kLoadFailedLine);
    return allocateResultString(kAnswerNativeError);
  }
  std::string path;
  if (!arguments.stringValueForXQuery(kPathQuery, path) || path.empty())
    return allocateResultString(kAnswerNativeError);
  // Each argument is the element's text value, so "a&amp;b" arrives as
  // "a&b"; an empty element is an empty argument.
  std::vector<std::string> processArguments;
  arguments.stringValueListForXQuery(kArgumentsQuery, processArguments, nullptr);

  int launched = 0;
  int exitStatus = 0;
  if (!utilLaunchProcess(path, processArguments, launched, false, exitStatus)) {
    log->error(kComponent, kLaunchFailedLine, path.c_str(),
               static_cast<unsigned long>(exitStatus));
    return allocateResultString(kAnswerNativeError);
  }
  return allocateResultString(kAnswerSuccess);
}
