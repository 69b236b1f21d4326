// Path arithmetic on UTF-8 strings with the usual rules of the platform: a
// trailing slash is not a component; the extension follows the last period
// of the last component (a leading period starts no extension). Each returns
// false and leaves its output unchanged when nothing results.
#ifndef ZEV_LOGGING_PATH_FUNCTIONS_H_
#define ZEV_LOGGING_PATH_FUNCTIONS_H_

#include <string>

#include "platform/export.h"

namespace qira {

// path + "/" + component, with exactly one slash between.
ZEV_EXPORT bool appendPath(std::string& path, const std::string& component);
// The parent of path.
ZEV_EXPORT bool removeLastPathComponent(std::string& path);
// path without its extension, then "." + extension.
ZEV_EXPORT bool changeFileExtension(std::string& path, const std::string& extension);
// path + "." + extension.
ZEV_EXPORT bool addFileExtension(std::string& path, const std::string& extension);
// path without its extension.
ZEV_EXPORT bool removeFileExtension(std::string& path);
// The text after the last "." anywhere in path; false without one.
ZEV_EXPORT bool getFileExtension(const std::string& path, std::string& extension);
// True when text names no folder part (equals its last component).
ZEV_EXPORT bool isFileName(const std::string& text);
// The last component as basename(3) gives it; out is emptied first.
ZEV_EXPORT bool getFilePathBaseName(const std::string& path, std::string& name);

}  // namespace qira

#endif  // ZEV_LOGGING_PATH_FUNCTIONS_H_
