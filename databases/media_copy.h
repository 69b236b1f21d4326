// The medium's "Media_db.db" copied into a file of our own through one
// descriptor. The file is opened without following links and copied only
// when it is a regular file with no other name (a hard link may be
// another's file), under the read lock an SQLite reader takes, and only
// when no journal or log with content stands beside it (a write under way
// or cut off). The bytes checked or merged later are the bytes read here:
// the medium's path is not used again, nothing beside its file is opened
// and nothing in its folder is written. A copy in write-ahead log mode is
// turned to rollback journal mode, as it comes without its log.
#ifndef ZEV_DATABASES_MEDIA_COPY_H_
#define ZEV_DATABASES_MEDIA_COPY_H_

#include <string>

#include "databases/media_progress.h"
#include "databases/veski_result.h"
#include "platform/replacement_file.h"

namespace veski {
namespace media {

// Copies the medium's file at sourcePath into `copy`, reporting the
// percentage copied to progress (nothing when null). 0; 18 stopped; 8 no such
// file (also a link, not a regular file, several names); 14 a writer holds
// it past the wait, or left it unfinished; -16 the copy failed.
veskiResult copyMedium(const std::string& sourcePath, platform::ReplacementFile& copy, Progress* progress);

}  // namespace media
}  // namespace veski

#endif  // ZEV_DATABASES_MEDIA_COPY_H_
