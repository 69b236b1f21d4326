/*
 * Reads the link to the running executable, takes its folder and cuts off a bundle's inner folders
 * if the path ends in them.
 */
#include "platform/main_bundle.h"

#include <climits>
#include <unistd.h>

#include "platform/posix_path.h"

namespace platform {

namespace {

constexpr char kExecutableLink[] = "/proc/self/exe";
constexpr char kBundleExecutableFolder[] = "/Contents/MacOS";

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool mainBundlePath(std::string& path) {
  char buffer[PATH_MAX];
  // readlink writes no terminator, so the returned length bounds the string.
  ssize_t length = readlink(kExecutableLink, buffer, sizeof buffer - 1);
  if (length <= 0) return false;
  std::string folder = posixDirname(std::string(buffer, static_cast<size_t>(length)));
  const std::string inner = kBundleExecutableFolder;
  // "/opt/A.app/Contents/MacOS" becomes "/opt/A.app"; a folder equal to the tail stays, as cutting
  // it would leave nothing.
  if (endsWith(folder, inner) && folder.size() > inner.size())
    folder.erase(folder.size() - inner.size());
  path = folder;
  return true;
}

}  // namespace platform
