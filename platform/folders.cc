/*
 * Both lookups share a helper that takes a path from a setting or a default and accepts it only if
 * a folder is there.
 */
#include "platform/folders.h"

#include <sys/stat.h>

#include "platform/settings.h"

namespace platform {

namespace {

bool existingFolder(const char* name, const char* fallback, std::string& path) {
  std::string candidate = settingOr(name, fallback);
  struct stat st;
  // stat follows links, so a link to a folder counts. On failure path stays unchanged.
  if (stat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  path = candidate;
  return true;
}

}  // namespace

bool localApplicationSupportFolder(std::string& path) {
  return existingFolder("ZEV_APP_SUPPORT_DIR", "/var/lib", path);
}

bool localApplicationsFolder(std::string& path) {
  return existingFolder("ZEV_APPLICATIONS_DIR", "/opt", path);
}

}  // namespace platform
