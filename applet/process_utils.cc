/*
 * Starts programs through the platform layer with checks and log lines around the call, and passes
 * autorelease pool handles through. A launch is checked for an empty path, then for existence, and
 * only then handed to platform::runProcess().
 */
#include "applet/process_utils.h"

#include <sys/stat.h>

#include <cstring>

#include "applet/logger.h"
#include "platform/autorelease_pool.h"
#include "platform/process.h"

namespace {

constexpr char kComponent[] = "Native-Utils";
constexpr char kEmptyPathLine[] = "CreateProcess failed. PathToProcess does not exist.";
constexpr char kMissingLine[] = "File doesnot exists at: '%s'";
constexpr char kPathLine[] = "Launch Process at path %s";
constexpr char kArgumentLine[] = "Launch Process With Arg %d : %s";
constexpr char kTaskLine[] = "Launch Process With Task ";
constexpr char kLaunchFailedLine[] = "Launch Process failed for '%s': %s";

}  // namespace

bool utilLaunchProcess(const std::string& path, const std::vector<std::string>& arguments,
                       int& launched, bool wait, int& exitStatus) {
  Logger* log = Logger::getInstance();
  if (path.empty()) {
    log->error(kComponent, "%s", kEmptyPathLine);
    return false;
  }
  struct stat st;
  // A folder counts as existing here; it fails to start below.
  if (stat(path.c_str(), &st) != 0) {
    log->error(kComponent, kMissingLine, path.c_str());
    return false;
  }
  log->debug(kComponent, kPathLine, path.c_str());
  // Numbering starts at 0 with the first real argument; the program path is not among them.
  for (size_t i = 0; i < arguments.size(); ++i)
    log->debug(kComponent, kArgumentLine, static_cast<int>(i), arguments[i].c_str());
  log->info(kComponent, "%s", kTaskLine);

  pid_t pid = -1;
  int status = 0;
  int error = 0;
  if (!platform::runProcess(path, arguments, wait, pid, status, error)) {
    log->error(kComponent, kLaunchFailedLine, path.c_str(), strerror(error));
    return false;
  }
  // Both results are written only after a successful start, so on failure the caller's values stay
  // as they were.
  exitStatus = status;
  // This is a plain 0, not a process id; pid stays local.
  if (!wait) launched = 0;
  return true;
}

// Pools nest per thread, so the handle has to be released on the thread that made it.
void* utilCreateAutoreleasePool() { return platform::autoreleasePoolPush(); }

void utilReleaseAutoreleasePool(void* pool) { platform::autoreleasePoolPop(pool); }
