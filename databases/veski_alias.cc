/*
 * Turns the platform's binary alias record of a file or folder into base64 text that can be stored
 * as a database value, and such text back into a path.
 */
#include "databases/veski_alias.h"

#include <cstdint>
#include <iterator>
#include <vector>

#include "databases/base64.h"
#include "databases/veski_guard.h"
#include "platform/alias_record.h"

bool pdbiGetAliasDataForFile(const std::string& path, std::string& aliasText) {
  return veski::guardedOr(false, [&] {
    std::vector<uint8_t> record;
    // aliasText is cleared only after this check, so a refused path leaves the caller's text as it
    // was.
    if (!platform::makeAliasRecord(path, record) || record.empty()) return false;
    aliasText.clear();
    VRK::Base64Encode(record.begin(), record.end(), std::back_inserter(aliasText));
    return true;
  });
}

bool pdbiGetAliasDataStringToPath(const std::string& aliasText, std::string& path) {
  return veski::guardedOr(false, [&] {
    std::vector<uint8_t> record;
    bool ok = false;
    VRK::Base64Decode(aliasText.begin(), aliasText.end(), std::back_inserter(record), ok);
    // Text that fails to decode never reaches the resolver.
    if (!ok) return false;
    return platform::resolveAliasRecord(record, path);
  });
}

extern "C" bool pdbGetAliasDataForFile(const std::string& path, std::string& aliasText) {
  return pdbiGetAliasDataForFile(path, aliasText);
}
