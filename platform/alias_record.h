// Alias records: a small record of a file or folder that finds it again
// after it was moved or its parent renamed. A record holds a magic, a
// version, the item's device, inode and birth time (against a reused inode)
// and its absolute path.
//
// Resolving answers the recorded path while it still leads to the same item;
// else the first item with that identity found by a bounded breadth-first
// search below the nearest surviving ancestor (same device, symbolic links
// never followed); else the recorded path when something is there; else
// false.
#ifndef ZEV_PLATFORM_ALIAS_RECORD_H_
#define ZEV_PLATFORM_ALIAS_RECORD_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The record of an existing path (made absolute, symbolic links resolved).
bool makeAliasRecord(const std::string& path, std::vector<uint8_t>& record);

// The current path of the recorded item; path unchanged on false (also for
// bytes that are not a record).
bool resolveAliasRecord(const std::vector<uint8_t>& record, std::string& path);

}  // namespace platform

#endif  // ZEV_PLATFORM_ALIAS_RECORD_H_
