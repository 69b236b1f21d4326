/*
 * Takes paths apart and puts them together as plain strings, without touching the file system. The
 * editing functions normalise slashes through standardized(), build the result in a local string
 * and assign it last, so a false return leaves the caller's path as it was. The two getters read
 * the raw text instead.
 */
#include "logging/path_functions.h"

namespace qira {

namespace {

// Collapses runs of slashes and drops a trailing one (a lone "/" stays).
std::string standardized(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Start of the last component of a standardized path.
size_t lastComponentStart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Position of the period that starts the extension of a standardized path,
// or npos. A period that opens the component (".profile") starts none.
size_t extensionDot(const std::string& path) {
  size_t start = lastComponentStart(path);
  size_t dot = path.rfind('.');
  // The period must lie inside the last component: in "/x.d/file" the last one is at 2 and the
  // component starts at 5, so there is no extension.
  if (dot == std::string::npos || dot < start || dot == start) return std::string::npos;
  return dot;
}

std::string lastComponent(const std::string& path) {
  std::string p = standardized(path);
  if (p == "/") return p;
  return p.substr(lastComponentStart(p));
}

}  // namespace

bool appendPath(std::string& path, const std::string& component) {
  std::string joined;
  if (path.empty())
    joined = component;
  else if (component.empty())
    joined = path;
  else
    joined = path + "/" + component;
  // Normalising after the join lets either side bring its own slash: "a/" and "/b" give "a///b",
  // then "a/b".
  joined = standardized(joined);
  if (joined.empty()) return false;
  path = joined;
  return true;
}

bool removeLastPathComponent(std::string& path) {
  std::string p = standardized(path);
  if (p == "/") {
    path = p;
    return true;
  }
  size_t slash = p.rfind('/');
  std::string parent;
  if (slash == std::string::npos)
    parent = "";
  else if (slash == 0)
    parent = "/";
  else
    parent = p.substr(0, slash);
  // A single relative name such as "a" has no parent to give; "/a" gives "/", and "/" stays
  // itself.
  if (parent.empty()) return false;
  path = parent;
  return true;
}

bool removeFileExtension(std::string& path) {
  std::string p = standardized(path);
  size_t dot = extensionDot(p);
  // Only the last extension goes: "a.tar.gz" becomes "a.tar". Without one the call still succeeds,
  // with the path normalised.
  if (dot != std::string::npos) p.erase(dot);
  if (p.empty()) return false;
  path = p;
  return true;
}

bool addFileExtension(std::string& path, const std::string& extension) {
  // A slash would turn the extension into a further path component.
  if (extension.find('/') != std::string::npos) return false;
  std::string p = standardized(path);
  if (p.empty() || p == "/") return false;
  path = p + "." + extension;
  return true;
}

bool changeFileExtension(std::string& path, const std::string& extension) {
  // Works on a copy, so a refused extension does not leave path with its old one already stripped.
  std::string p = path;
  if (!removeFileExtension(p)) return false;
  if (!addFileExtension(p, extension)) return false;
  path = p;
  return true;
}

bool getFileExtension(const std::string& path, std::string& extension) {
  // A folder's period counts too: "/x.d/file" gives "d/file", which addFileExtension() refuses for
  // its slash.
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  extension = path.substr(dot + 1);
  return true;
}

bool isFileName(const std::string& text) { return text == lastComponent(text); }

bool getFilePathBaseName(const std::string& path, std::string& name) {
  name.clear();
  // basename(3): "" and "." give ".", "/" gives "/", trailing slashes ignored.
  if (path.empty()) {
    name = ".";
    return true;
  }
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) {
    name = "/";
    return true;
  }
  // Searching back from end skips the trailing slashes: for "/a/b//" end is 3 and slash is 2,
  // which leaves "b".
  size_t slash = path.rfind('/', end);
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  name = path.substr(start, end - start + 1);
  return true;
}

}  // namespace qira
