/* Where an installed payload is now: still in its recorded install folder,
 * moved (and where to), or missing. The recorded configuration file, the
 * configuration database's value for it, the medium's path template and an
 * alias record of a key folder are tried in turn; the configuration and
 * local media databases are opened, read and closed, never created.
 *
 * The folder handed out lives in the payload session's pool until its close;
 * a write-back stays in the session's open transaction. Nothing is logged.
 * Usable from C and C++. */
#ifndef ZEV_DATABASES_PAYLOAD_LOCATION_H_
#define ZEV_DATABASES_PAYLOAD_LOCATION_H_

#include "databases/veski_result.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum PdbPayloadLocation {
  kPdbLocationUnknown = 0, /* no install folder recorded, or not installed */
  kPdbLocationInPlace = 1,
  kPdbLocationMoved = 2,
  kPdbLocationMissing = 3
} PdbPayloadLocation;

/* 10 for a null argument. *folder is the payload's folder (null when none is
 * known); the result is the last failure met on the way (8 for a payload
 * without INSTALLDIR, location 0), while location and folder still hold the
 * best answer. With update, a move found with a folder is written to the
 * payload's data in domain 0 (INSTALLDIR, and VRKConfigPath when known). */
ZEV_EXPORT veskiResult pdbGetSetInstalledPayloadState(VeskiSession* session, const char* payloadID, int* location,
                                                      const char** folder, bool update);

/* As above without update, for installed payloads only: a payload that is
 * not recorded answers 8, one that is not installed 0; both with location 0
 * and *folder untouched. */
ZEV_EXPORT veskiResult pdbGetInstalledPayloadState(VeskiSession* session, const char* payloadID, int* location,
                                                   const char** folder);

/* Whether an update of the channel can be applied: *out true when some
 * payload of the channel (patches aside) is installed in place or moved and
 * none is missing. 0 when the walk ended at a missing payload; a failure
 * other than 8 stops the walk with *out false; else the last payload's
 * result. */
ZEV_EXPORT veskiResult pdbCanApplyUpdateForInventory(VeskiSession* session, const char* channelID, bool* out);

#ifdef __cplusplus
}
#endif

#endif /* ZEV_DATABASES_PAYLOAD_LOCATION_H_ */
