/*
 * Resolves the path first, because mount points are compared with it as text, then reads the mount
 * table line by line and keeps the longest decoded mount point that contains it.
 */
#include "platform/mount_points.h"

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace platform {

namespace {

// Fields of a mountinfo line: id, parent, major:minor, root, mount point.
constexpr int kMountPointField = 4;

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// "/a" holds "/a" and "/a/b", not "/ab".
bool contains(const std::string& mountPoint, const std::string& path) {
  // "/" already ends in a slash, so the test below would look for a second one and reject "/a".
  if (mountPoint == "/") return true;
  if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

std::string decodeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal digits after
    // it is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
        isOctal(field[i + 2]) && isOctal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool mountPointOf(const std::string& path, std::string& mountPoint, int& error, const std::string& mountTable) {
  // realpath allocates its result with malloc when given null, hence free as the deleter.
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  if (!real) {
    error = errno;
    return false;
  }
  const std::string resolved(real.get());
  std::ifstream table(mountTable);
  if (!table) {
    error = EIO;
    return false;
  }
  std::string best;
  bool found = false;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field;
    int index = 0;
    while (index <= kMountPointField && (fields >> field)) ++index;
    // The index ends at 5 once the mount point has been read, with field still holding it; a
    // shorter line is skipped.
    if (index <= kMountPointField) continue;
    const std::string point = decodeMountField(field);
    // For "/home/u", "/home" wins over "/". Of two equal mount points the first stays.
    if (contains(point, resolved) && (!found || point.size() > best.size())) {
      best = point;
      found = true;
    }
  }
  // Reached when the table opened but no line in it contains the path.
  if (!found) {
    error = EIO;
    return false;
  }
  mountPoint = best;
  return true;
}

}  // namespace platform
