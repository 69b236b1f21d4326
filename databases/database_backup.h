// Backup copies of the databases of the folder "vesk": "backup/<file>" below
// the maker folder. The copy is taken under a read transaction on the source
// (no writer can change it meanwhile), written beside the backup and renamed
// over it only when complete, so a failed copy leaves the old backup whole.
#ifndef ZEV_DATABASES_DATABASE_BACKUP_H_
#define ZEV_DATABASES_DATABASE_BACKUP_H_

#include "databases/veski_result.h"

namespace veski {

// 8 when "vesk/<fileName>" is not a regular file or a path cannot be built;
// creates the backup folder when it is missing (root only); 4 when the copy
// fails; else the folder's creation result (0 when it was there).
veskiResult backupDatabase(const char* fileName);

}  // namespace veski

#endif  // ZEV_DATABASES_DATABASE_BACKUP_H_
