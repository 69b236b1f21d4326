// Alias records of installed files and folders, as base64 text: the record
// finds a moved file or folder again by its identity (device, inode, birth
// time) when its recorded path no longer leads to it.
#ifndef ZEV_DATABASES_VESKI_ALIAS_H_
#define ZEV_DATABASES_VESKI_ALIAS_H_

#include <string>

#include "platform/export.h"

// The alias text of an existing path; false when the path cannot be aliased.
ZEV_EXPORT bool pdbiGetAliasDataForFile(const std::string& path, std::string& aliasText);
// The current path of the aliased item; false (path unchanged) when the text
// is not an alias or the item is gone.
ZEV_EXPORT bool pdbiGetAliasDataStringToPath(const std::string& aliasText, std::string& path);

// pdbiGetAliasDataForFile under its plain, undecorated name.
extern "C" ZEV_EXPORT bool pdbGetAliasDataForFile(const std::string& path, std::string& aliasText);

#endif  // ZEV_DATABASES_VESKI_ALIAS_H_
