/* The payload database "vesk/pdb.db" below the maker folder: the payloads
 * recorded on this machine with their install state and time, the
 * dependencies they declare, free data per payload and domain, which payload
 * replaced which, and a log of user actions.
 *
 * Every function answers 10 for a null session, required text or output,
 * before touching the database. Lists are null-ended, rows flattened in the
 * order of the SELECT; an empty result is 8. Everything handed out lives in
 * the session's pool until pdbCloseSession. Writes collect in one
 * transaction until commit, rollback or close; every successful commit (a
 * close included) also refreshes the backup of the shared installer
 * database. pdb.db itself is backed up only by pdbBackup.
 * Usable from C and C++. */
#ifndef ZEV_DATABASES_PAYLOAD_DATABASE_H_
#define ZEV_DATABASES_PAYLOAD_DATABASE_H_

#include <time.h>

#include "databases/veski_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* payloads.installState. pdbGetPayloads also takes 1 and 3 as filters. */
typedef enum PdbInstallState {
  kPdbNotInstalled = 0,
  kPdbInstalled = 2,
  kPdbAnyState = 4
} PdbInstallState;

/* dependencies.type: what PayloadID declares on PayloadIDb. */
typedef enum PdbDependencyType {
  kPdbDependencyConflicts = 0,
  kPdbDependencyUpgrades = 1,
  kPdbDependencyRequires = 2,
  kPdbDependencyRequired = 3,
  kPdbDependencyCritical = 4,
  kPdbDependencyRecommended = 5,
  kPdbDependencyLoadPatch = 6,
  kPdbDependencyLoadLangPack = 7
} PdbDependencyType;

/* One payloads row; a NULL text is a null pointer, a NULL number 0. */
typedef struct PdbPayload {
  const char* payloadID;
  const char* productFamily;
  const char* productName;
  const char* version;
  const char* signature;
  int installState;
  int installTime;
} PdbPayload;

/* Sessions, file and backups. openFlags: 1 read-only, 6 read-write and
 * create. The no-create opener sets *out to null first and answers 8 when
 * pdb.db is missing. */
ZEV_EXPORT veskiResult pdbOpenSession(VeskiSession** out, int openFlags);
ZEV_EXPORT veskiResult pdbOpenSessionNoCreate(VeskiSession** out, int openFlags);
ZEV_EXPORT veskiResult pdbSessionCommit(VeskiSession* session);
ZEV_EXPORT veskiResult pdbCloseSession(VeskiSession* session);
ZEV_EXPORT veskiResult pdbSessionRollback(VeskiSession* session);
ZEV_EXPORT veskiResult pdbGetLastModTime(time_t* out);
/* Copies pdb.db over backup/pdb.db: 8 no database, 4 copy failed. */
ZEV_EXPORT veskiResult pdbBackup(void);

/* Payloads. installState 0 to 3 filters, 4 lists all (else 10); ordered by
 * install time. */
ZEV_EXPORT veskiResult pdbGetPayloads(VeskiSession* session, unsigned installState, const char*** list);
/* 9 session without store, 8 not open or not recorded (out untouched). */
ZEV_EXPORT veskiResult pdbGetPayload(VeskiSession* session, const char* payloadID, PdbPayload* out);
/* Records (or re-records, keeping its data) a payload in state 0 with its
 * Conflicts and Upgrades; either list may be null. */
ZEV_EXPORT veskiResult pdbAddPayload(VeskiSession* session, const char* payloadID, const char* productFamily,
                                     const char* productName, const char* version, const char* signature,
                                     const char* const* conflicts, const char* const* upgrades);
/* Removes the payload and the payloads recorded as replaced by it. */
ZEV_EXPORT veskiResult pdbRemovePayload(VeskiSession* session, const char* payloadID);
/* 0 marks not installed; 2 installed, refused with 16 (nothing written) when
 * a recorded payload conflicts either way, and records the upgrades. */
ZEV_EXPORT veskiResult pdbSetInstallState(VeskiSession* session, const char* payloadID, int state);
/* 0 when recorded (state read), 8 when not (state 0). */
ZEV_EXPORT veskiResult pdbGetInstallState(VeskiSession* session, const char* payloadID, int* state);

/* Dependencies. The readers refuse type 2 and types outside 0 to 7 (10). */
ZEV_EXPORT veskiResult pdbGetPayloadDependency(VeskiSession* session, const char* payloadID, int type,
                                               const char*** list);
ZEV_EXPORT veskiResult pdbGetPayloadDependencyReverse(VeskiSession* session, const char* payloadIDb, int type,
                                                      const char*** list);
ZEV_EXPORT veskiResult pdbGetPayloadDependencyKeysAndValues(VeskiSession* session, int type, const char*** list);
/* Types above 7 are refused; 6 when payloadID is not recorded. */
ZEV_EXPORT veskiResult pdbAddPayloadDependency(VeskiSession* session, const char* payloadID, int type,
                                               const char* payloadIDb);
/* A null payloadIDb removes every dependency of that type. */
ZEV_EXPORT veskiResult pdbRemovePayloadDependency(VeskiSession* session, const char* payloadID, int type,
                                                  const char* payloadIDb);

/* Payload data. A null value removes the row; 6 for an unrecorded payload.
 * pdbRemovePayloadDomainData takes domains up to 5. */
ZEV_EXPORT veskiResult pdbGetPayloadData(VeskiSession* session, const char* payloadID, int domain, const char* key,
                                         const char** value);
ZEV_EXPORT veskiResult pdbGetPayloadDataKeys(VeskiSession* session, const char* payloadID, int domain,
                                             const char*** list);
ZEV_EXPORT veskiResult pdbGetPayloadDataKeysAndValues(VeskiSession* session, const char* payloadID, int domain,
                                                      const char*** list);
ZEV_EXPORT veskiResult pdbSetPayloadData(VeskiSession* session, const char* payloadID, int domain, const char* key,
                                         const char* value);
ZEV_EXPORT veskiResult pdbRemovePayloadData(VeskiSession* session, const char* payloadID, int domain,
                                            const char* key);
ZEV_EXPORT veskiResult pdbRemovePayloadDomainData(VeskiSession* session, const char* payloadID, int domain);

/* Upgraded payloads: (payloadIDOriginal, payloadIDUpgraded) pairs. */
ZEV_EXPORT veskiResult pdbGetUpgradedPayloadsKeysAndValues(VeskiSession* session, const char*** list);
ZEV_EXPORT veskiResult pdbAddUpgradedPayloads(VeskiSession* session, const char* payloadIDOriginal,
                                              const char* payloadIDUpgraded);
ZEV_EXPORT veskiResult pdbRemoveUpgradePayloads(VeskiSession* session, const char* payloadIDUpgraded);

/* User actions: (product_id, actor, time_action) triples; every set adds a
 * row stamped with the current time. */
ZEV_EXPORT veskiResult pdbGetUserAction(VeskiSession* session, const char*** list);
ZEV_EXPORT veskiResult pdbGetUserActionForProductID(VeskiSession* session, const char* productID,
                                                    const char*** list);
ZEV_EXPORT veskiResult pdbSetUserAction(VeskiSession* session, const char* productID, const char* actor);
ZEV_EXPORT veskiResult pdbRemoveUserAction(VeskiSession* session, const char* productID);

#ifdef __cplusplus
}
#endif

#endif /* ZEV_DATABASES_PAYLOAD_DATABASE_H_ */
