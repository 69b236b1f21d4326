/* The media database "Media_db.db": the products, payloads, payload data,
 * branding, dependencies and EULAs an installation medium offers.
 *
 * Openers follow the session pattern: on failure the out-parameter is null
 * (the no-create opener's 8 leaves it as it was). Readers check their
 * arguments (10), run one statement and answer its result; no row is 8.
 * Everything handed out lives in the session's pool until mdbCloseSession.
 * No reader writes to the database. Usable from C and C++. */
#ifndef ZEV_DATABASES_MEDIA_DATABASE_H_
#define ZEV_DATABASES_MEDIA_DATABASE_H_

#include "databases/veski_result.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A row of Suites. */
typedef struct MdbProduct {
  const char* ProductID;
  const char* group_name;
  const char* group_family;
  const char* display_name;
} MdbProduct;

/* A row of Payloads (name before family). */
typedef struct MdbPayload {
  const char* PayloadID;
  const char* payload_name;
  const char* payload_family;
  const char* payload_version;
  const char* payload_type;
} MdbPayload;

/* A row of DependencyData (type before version). An array of them ends with
 * a record whose fields are all null. */
typedef struct MdbDependency {
  const char* PayloadID;
  const char* PayloadIDb;
  const char* product_family;
  const char* product_name;
  const char* type;
  const char* version;
} MdbDependency;

/* Sessions. */
ZEV_EXPORT veskiResult mdbOpenSession(VeskiSession** out, int openFlags);
ZEV_EXPORT veskiResult mdbOpenSessionWithPath(VeskiSession** out, const char* folder, bool useSchemas);
ZEV_EXPORT veskiResult mdbOpenSessionNoCreate(VeskiSession** out, int openFlags);
ZEV_EXPORT veskiResult mdbCloseSession(VeskiSession* session);
ZEV_EXPORT veskiResult mdbSessionCommit(VeskiSession* session);
ZEV_EXPORT veskiResult mdbSessionRollback(VeskiSession* session);

/* One-statement readers. */
ZEV_EXPORT veskiResult mdbGetPayloadData(VeskiSession* session, const char* payloadID, int domain,
                                         const char* key, const char** value);
ZEV_EXPORT veskiResult mdbGetBrandingData(VeskiSession* session, const char* productID,
                                          const char* resourceType, const char** data);
ZEV_EXPORT veskiResult mdbGetDependencyData(VeskiSession* session, const char* payloadID, const char*** list);
ZEV_EXPORT veskiResult mdbGetProductPayloads(VeskiSession* session, const char* productID, const char*** list);
ZEV_EXPORT veskiResult mdbGetProductIDList(VeskiSession* session, const char*** list);
ZEV_EXPORT veskiResult mdbGetPayloadProducts(VeskiSession* session, const char* payloadID, const char*** list);
ZEV_EXPORT veskiResult mdbGetPayloads(VeskiSession* session, const char*** list);
ZEV_EXPORT veskiResult mdbGetPayloadsForInventory(VeskiSession* session, const char* channelID,
                                                  const char*** list);
ZEV_EXPORT veskiResult mdbGetDependencyPayloadListOfType(VeskiSession* session, const char* payloadID,
                                                         const char* type, const char*** list);
ZEV_EXPORT veskiResult mdbGetPayloadIDList(VeskiSession* session, int domain, const char* key,
                                           const char* value, const char*** list);

/* Record readers: 9 for a session without store, 8 when it is not open or
 * nothing matches, 12 for a result of unexpected shape. */
ZEV_EXPORT veskiResult mdbGetProduct(VeskiSession* session, const char* productID, MdbProduct* out);
ZEV_EXPORT veskiResult mdbGetPayload(VeskiSession* session, const char* payloadID, MdbPayload* out);
ZEV_EXPORT veskiResult mdbGetDependencyDataEx(VeskiSession* session, const char* payloadID, MdbDependency** out);

/* EULAs: the hashed tables first, EULA_Files after any failure there. */
ZEV_EXPORT veskiResult mdbGetEulaDataRaw(VeskiSession* session, const char* productID, const char* langCode,
                                         const char** content);
ZEV_EXPORT veskiResult mdbGetEulaData(VeskiSession* session, const char* productID, const char* langCode,
                                      const char** out);
ZEV_EXPORT veskiResult mdbGetEulaLanguageList(VeskiSession* session, const char* productID, const char*** list);

/* The deployment engine version a product asks for ("5" when none). */
ZEV_EXPORT veskiResult mdbGetJQVersion(VeskiSession* session, const char** out, const char* productID);

/* The whole "payloads/setup.xml" of a medium's folder, NUL-terminated, in the
 * session's pool. */
ZEV_EXPORT veskiResult GetSetupManifest(VeskiSession* session, const char* mediaFolder, char** out);

#ifdef __cplusplus
}

class VeskiDataStore;

/* Several reads of one session under one read transaction: the file is
 * locked once for all of them, not once per statement, and they all see one
 * state of it. Begins only when the session has no transaction open and
 * ends only the one it began; a session that cannot begin one reads as
 * before, statement by statement. */
class MdbReadTransaction {
 public:
  explicit MdbReadTransaction(VeskiSession* session);
  ~MdbReadTransaction();
  MdbReadTransaction(const MdbReadTransaction&) = delete;
  MdbReadTransaction& operator=(const MdbReadTransaction&) = delete;

 private:
  VeskiDataStore* store_ = nullptr;  // while the transaction is ours
};
#endif

#endif /* ZEV_DATABASES_MEDIA_DATABASE_H_ */
