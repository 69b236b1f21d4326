// Backup copies of the databases of the folder "vesk": "backup/<file>" below
// the maker folder. The copy is taken under a read transaction on the source
// (no writer can change it meanwhile), written beside the backup and renamed
// over it only when complete, so a failed copy leaves the old backup whole.
#ifndef ZEV_DATABASES_DATABASE_BACKUP_H_
#define ZEV_DATABASES_DATABASE_BACKUP_H_

#include <string>

#include "databases/veski_result.h"

namespace veski {

// Copies a database file byte for byte into target (mode 0644). The copy is
// read under a read transaction through SQLite's own descriptor (closing one
// of ours on the live file would drop this process's locks on it), written
// beside the target and renamed over it. False on any failure, the old target
// left whole; a target that is the source itself is refused.
bool copyDatabaseFile(const std::string& source, const std::string& target);

// 8 when "vesk/<fileName>" is not a regular file or a path cannot be built;
// creates the backup folder when it is missing (root only); 4 when the copy
// fails; else the folder's creation result (0 when it was there).
veskiResult backupDatabase(const char* fileName);

}  // namespace veski

#endif  // ZEV_DATABASES_DATABASE_BACKUP_H_
