/*
 * Answers path questions partly by editing text and partly by asking the platform.
 * utilGetParentPath() works on the text alone and serves the other two, which use it to step out
 * of an application bundle and to walk up to a folder that exists.
 */
#include "applet/path_utils.h"

#include <cerrno>

#include "applet/logger.h"
#include "platform/main_bundle.h"
#include "platform/mount_points.h"

namespace {

constexpr char kComponent[] = "Native-Utils";
constexpr char kVolumePathErrorLine[] = "Error in getting ... util_getVolumePath";
constexpr char kApplicationBundleSuffix[] = ".app";

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool utilGetAppBundleFolderPath(std::string& path) {
  std::string bundle;
  if (!platform::mainBundlePath(bundle) || bundle.empty()) return false;
  // The parent step edits the local copy, so the caller's path is written only on success.
  if (endsWith(bundle, kApplicationBundleSuffix) && !utilGetParentPath(bundle)) return false;
  path = bundle;
  return true;
}

// Repeated and trailing slashes count as one separator. For "/a/b/" the last name ends at index 3,
// its slash is at 2 and the parent ends at 1, which gives "/a".
bool utilGetParentPath(std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) {
    // "/" (or "//") is its own parent; an empty path has none.
    if (path.empty()) return false;
    path = "/";
    return true;
  }
  size_t slash = path.find_last_of('/', end);
  if (slash == std::string::npos) return false;  // a bare name
  size_t parentEnd = path.find_last_not_of('/', slash);
  path = parentEnd == std::string::npos ? "/" : path.substr(0, parentEnd + 1);
  return true;
}

bool util_getVolumePath(const std::string& path, std::string& volume) {
  std::string current = path;
  // Missing components are walked up until something exists; "/" always
  // does, so the walk ends.
  while (!current.empty() && current[0] == '/') {
    int error = 0;
    if (platform::mountPointOf(current, volume, error)) return true;
    // Only a missing or overlong path can be cured by shortening it; other errors end the walk.
    if (error != ENOENT && error != ENAMETOOLONG) break;
    std::string parent = current;
    if (!utilGetParentPath(parent) || parent == current) break;
    current = parent;
  }
  Logger::getInstance()->error(kComponent, "%s", kVolumePathErrorLine);
  return false;
}
