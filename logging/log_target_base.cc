/*
 * Keeps the state common to log targets: names, path, threshold, validity and reference count.
 * Construction sets defaults and already looks at the file system, since setting the level checks
 * for marker files. setLogFile then builds the path and has the derived class open it through
 * SetStreamHandle, either on the live stream or on a temporary one. Destruction takes the target
 * out of LoggingCore.
 */
#include "logging/log_target_base.h"

#include "logging/file_functions.h"
#include "logging/logging_core.h"
#include "logging/path_functions.h"
#include "logging/user_folders.h"

namespace qira {

namespace {

constexpr char kSeparator[] = " | ";
constexpr char kDefaultFileName[] = "QIRA.log";
constexpr char kTraceExtension[] = "trace";
constexpr char kDebugExtension[] = "debug";
constexpr char kSharedTraceMarker[] = "krv.trace";
constexpr char kSharedDebugMarker[] = "krv.debug";

// Level a debug marker gives for a requested level: more detail only.
Log_Level debugMarkerLevel(Log_Level requested) {
  // Lower values give more detail: WARN (40) becomes DEBUG (20), while TRACE (10) stays as it is.
  return requested > LOG_DEBUG ? LOG_DEBUG : requested;
}

}  // namespace

LogTargetBase::LogTargetBase() { setDefaultValues(); }

LogTargetBase::LogTargetBase(const char* newIdentifier) {
  if (newIdentifier) identifier = newIdentifier;
  setDefaultValues();
}

LogTargetBase::~LogTargetBase() {
  LoggingCore::forgetTarget(this);
  refCount = 0;
}

void LogTargetBase::setDefaultValues() {
  separator = kSeparator;
  fileName = kDefaultFileName;
  filePath.clear();
  isValid = true;
  // Must follow the fileName assignment, because the marker names are derived from it.
  setLogLevel(LOG_INFO);
  refCount = 0;
  isStreamOpen = false;
}

void LogTargetBase::setLogLevel(Log_Level level) {
  // Stored first, so that each early return below leaves the requested level in force when a path
  // cannot be built.
  logLevel = level;
  std::string logs;
  if (!getTempPath(logs)) return;
  // For QIRA.log the order is QIRA.trace, QIRA.debug, krv.trace, krv.debug, all in one folder;
  // each step rewrites the last part of marker.
  std::string marker = fileName;
  if (!changeFileExtension(marker, kTraceExtension) || !appendPath(logs, marker)) return;
  marker = logs;
  if (regularFileExists(marker)) {
    logLevel = LOG_TRACE;
    return;
  }
  if (changeFileExtension(marker, kDebugExtension) && regularFileExists(marker)) {
    logLevel = debugMarkerLevel(level);
    return;
  }
  if (!removeLastPathComponent(marker) || !appendPath(marker, kSharedTraceMarker)) return;
  if (regularFileExists(marker)) {
    logLevel = LOG_TRACE;
    return;
  }
  if (!removeLastPathComponent(marker) || !appendPath(marker, kSharedDebugMarker)) return;
  if (regularFileExists(marker)) logLevel = debugMarkerLevel(level);
}

bool LogTargetBase::setIdentifier(const char* newIdentifier) {
  if (!newIdentifier) return false;
  identifier = newIdentifier;
  return true;
}

bool LogTargetBase::setLogFile(const char* name, const char* folder) {
  bool nameGiven = name && *name;
  std::string useName = nameGiven ? name : fileName;
  std::string path;
  if (folder && *folder) {
    path = folder;
  } else if (!getTempPath(path)) {
    // No Logs folder: the target cannot write anywhere sensible.
    isValid = false;
    return false;
  }
  if (nameGiven && !isFileName(useName)) {
    isValid = false;
    return false;
  }
  if (!appendPath(path, useName)) {
    isValid = false;
    return false;
  }
  // The failures above leave filePath and fileName as they were; from here on the new path stays
  // even if opening fails.
  filePath = path;
  std::string base;
  if (getFilePathBaseName(filePath, base)) fileName = base;
  if (isStreamOpen) {
    isValid = SetStreamHandle(stream);
    // Called only once the stream has been reopened successfully, so the hook sees the new
    // filePath.
    if (isValid) onLogFileMoved();
  } else {
    // Opening a local stream tests the path, and its destructor closes the file again, leaving the
    // member stream untouched.
    LogFileStream probe;
    isValid = SetStreamHandle(probe);
  }
  return isValid;
}

void LogTargetBase::incrementRefCount() {
  std::lock_guard<std::mutex> hold(refCountMutex);
  ++refCount;
}

void LogTargetBase::decrementRefCount() {
  std::lock_guard<std::mutex> hold(refCountMutex);
  --refCount;
}

}  // namespace qira
