/* The configuration database "Tavrin ZMR/zmr.db" and its cache
 * "Tavrin ZMR/cache/cache.db" below the maker folder: values keyed by an
 * integer domain, a subdomain and a key (table domain_data of both files).
 *
 * Only root creates the folders; the cache folder and file are writable by
 * every user (01777, 0666). zmrOpenSession also creates the cache when it
 * can; a cache that cannot be made does not keep the configuration session
 * from being handed out. Writes collect in one transaction until commit,
 * rollback or close (which commits and answers a failed commit's code).
 * Texts and lists handed out live in the session's pool until its close.
 * Usable from C and C++. */
#ifndef ZEV_DATABASES_CONFIG_DATABASE_H_
#define ZEV_DATABASES_CONFIG_DATABASE_H_

#include <time.h>

#include "databases/veski_result.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sessions (kind 1 for the configuration database, 2 for the cache). The
 * no-create openers answer 8, out untouched, when the file is missing. */
ZEV_EXPORT veskiResult zmrOpenSession(VeskiSession** out, bool readOnly);
ZEV_EXPORT veskiResult zmrOpenCacheSession(VeskiSession** out, bool readOnly);
ZEV_EXPORT veskiResult zmrOpenSessionNoCreate(VeskiSession** out, bool readOnly);
ZEV_EXPORT veskiResult zmrOpenCacheSessionNoCreate(VeskiSession** out, bool readOnly);
ZEV_EXPORT veskiResult zmrGetLastModTime(time_t* out);
ZEV_EXPORT veskiResult zmrCacheGetLastModTime(time_t* out);
ZEV_EXPORT veskiResult zmrCloseSession(VeskiSession* session);
ZEV_EXPORT veskiResult zmrSessionCommit(VeskiSession* session);
ZEV_EXPORT veskiResult zmrSessionRollback(VeskiSession* session);

/* Domain values, on a session of either file. A missing row is 8 (value
 * null); a NULL value is 0 with a null value. Setting a null value removes
 * the row; removing a missing row is 0. Empty lists are 8. */
ZEV_EXPORT veskiResult zmrGetDomainData(VeskiSession* session, int domain, const char* subdomain, const char* key,
                                        const char** value);
ZEV_EXPORT veskiResult zmrSetDomainData(VeskiSession* session, int domain, const char* subdomain, const char* key,
                                        const char* value);
ZEV_EXPORT veskiResult zmrRemoveDomainData(VeskiSession* session, int domain, const char* subdomain,
                                           const char* key);
ZEV_EXPORT veskiResult zmrGetDomainDataKeys(VeskiSession* session, int domain, const char* subdomain,
                                            const char*** list);
ZEV_EXPORT veskiResult zmrGetDomainDataSubdomains(VeskiSession* session, int domain, const char*** list);

#ifdef __cplusplus
}
#endif

#endif /* ZEV_DATABASES_CONFIG_DATABASE_H_ */
