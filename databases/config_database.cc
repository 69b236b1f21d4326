/*
 * Opens the configuration database and its cache, and reads and writes the domain values in
 * either. Two VeskiDatabaseFile records describe the files, and the openers pass one of them to
 * the shared session code. The value functions take a session of either kind, since both files
 * have a domain_data table, and run their SQL through withStore. Opening the configuration also
 * tries to prepare the cache.
 */
#include "databases/config_database.h"

#include <string>

#include "databases/shared_database.h"
#include "databases/store_call.h"
#include "databases/veski_files.h"
#include "databases/veski_session.h"

namespace {

// Folder names from the outside in, ended by the null. Both lists start with the same name, so the
// cache folder lies inside the configuration folder.
constexpr const char* kConfigFolders[] = {"Tavrin ZMR", nullptr};
constexpr const char* kCacheFolders[] = {"Tavrin ZMR", "cache", nullptr};

// Filled by position. The last number is the session kind, 1 here and 2 for the cache.
const VeskiDatabaseFile kConfigFile = {kConfigFolders, "zmr.db", gZmrSchemas, false, false,
                                       kSchemaTypeDefault, true, 1};
// World-writable, so that processes of every user may write it.
const VeskiDatabaseFile kCacheFile = {kCacheFolders, "cache.db", gHbSchemas, true, false,
                                      kSchemaTypeDefault, true, 2};

// The %q format doubles each single quote, so a subdomain such as O'Neil stays one SQL text. The
// quotes around it belong to the statement and must stay.
constexpr char kSelectValue[] =
    "SELECT value FROM domain_data WHERE domain = %d AND subdomain = '%q' AND key = '%q'";
// REPLACE overwrites an old row only where the table has a uniqueness rule that the new row would
// break; otherwise a second row is added.
constexpr char kSetValue[] =
    "INSERT OR REPLACE INTO domain_data (domain, subdomain, key, value) VALUES (%d, '%q', '%q', '%q')";
constexpr char kRemoveValue[] = "DELETE FROM domain_data WHERE domain = %d AND subdomain = '%q' AND key = '%q'";
constexpr char kSelectKeys[] = "SELECT key FROM domain_data WHERE domain = %d AND subdomain = '%q'";
// DISTINCT is needed because a subdomain has a row for each of its keys.
constexpr char kSelectSubdomains[] = "SELECT DISTINCT subdomain FROM domain_data WHERE domain = %d";

}  // namespace

extern "C" {

veskiResult zmrOpenSession(VeskiSession** out, bool readOnly) {
  return veski::guarded([&]() -> veskiResult {
    if (!out) return kVeskErrBadArgument;
    // Both folders must be nameable before anything is opened.
    std::string cacheFolder;
    // The folder text itself is not used afterwards; the call serves as a test, and a failure
    // clears *out before anything is opened.
    if (!veski::databaseFolder(kCacheFile, cacheFolder)) {
      *out = nullptr;
      return kVeskErrFailed;
    }
    veskiResult opened = veski::openSession(out, kConfigFile, veski::openFlags(readOnly));
    if (opened != kVeskOK) return opened;
    // Best effort: a root process thereby also creates the shared cache. The
    // configuration session is handed out whatever becomes of it.
    VeskiSession* cache = nullptr;
    // Asks for write access even when the caller wants a read-only configuration session, because
    // creating the cache is the purpose. The session is closed at once and its failure is ignored.
    if (zmrOpenCacheSession(&cache, false) == kVeskOK) veskCloseSession(cache);
    return kVeskOK;
  });
}

veskiResult zmrOpenCacheSession(VeskiSession** out, bool readOnly) {
  return veski::guarded([&] { return veski::openSession(out, kCacheFile, veski::openFlags(readOnly)); });
}

// Tests for the file first and then takes the normal opener, so a successful call also goes
// through the cache step there. When the file is missing, *out is not written.
veskiResult zmrOpenSessionNoCreate(VeskiSession** out, bool readOnly) {
  return veski::guarded([&]() -> veskiResult {
    if (!out) return kVeskErrBadArgument;
    std::string path;
    if (!veski::databasePath(kConfigFile, path) || !veskiFileExists(path)) return kVeskErrNotFound;
    return zmrOpenSession(out, readOnly);
  });
}

veskiResult zmrOpenCacheSessionNoCreate(VeskiSession** out, bool readOnly) {
  return veski::guarded([&]() -> veskiResult {
    if (!out) return kVeskErrBadArgument;
    return veski::openSessionNoCreate(out, kCacheFile, veski::openFlags(readOnly));
  });
}

veskiResult zmrGetLastModTime(time_t* out) {
  return veski::guarded([&] { return veski::lastModTime(kConfigFile, out); });
}

veskiResult zmrCacheGetLastModTime(time_t* out) {
  return veski::guarded([&] { return veski::lastModTime(kCacheFile, out); });
}

// Serves sessions of both files, as the cache has no close, commit or rollback of its own.
veskiResult zmrCloseSession(VeskiSession* session) { return veskCloseSession(session); }

veskiResult zmrSessionCommit(VeskiSession* session) { return veskSessionCommit(session); }

veskiResult zmrSessionRollback(VeskiSession* session) { return veskSessionRollback(session); }

// The null check is worked out here and passed to withStore next to the query. The text handed out
// belongs to the session, so copy it before closing if it must last longer.
veskiResult zmrGetDomainData(VeskiSession* session, int domain, const char* subdomain, const char* key,
                             const char** value) {
  return veski::withStore(session, subdomain && key && value, [&](VeskiDataStore& store) {
    return store.querySingle(value, kSelectValue, domain, subdomain, key);
  });
}

veskiResult zmrSetDomainData(VeskiSession* session, int domain, const char* subdomain, const char* key,
                             const char* value) {
  // Handled before the other arguments are looked at, so zmrRemoveDomainData judges them in this
  // case. Below this line value is never null and can be formatted as text.
  if (!value) return zmrRemoveDomainData(session, domain, subdomain, key);
  return veski::withStore(session, subdomain && key, [&](VeskiDataStore& store) {
    return store.queryNR(kSetValue, domain, subdomain, key, value);
  });
}

veskiResult zmrRemoveDomainData(VeskiSession* session, int domain, const char* subdomain, const char* key) {
  return veski::withStore(session, subdomain && key, [&](VeskiDataStore& store) {
    return store.queryNR(kRemoveValue, domain, subdomain, key);
  });
}

// With rows (1, "a", "x"), (1, "a", "y") and (1, "b", "x"), domain 1 and subdomain "a" list "x"
// and "y", while zmrGetDomainDataSubdomains lists "a" and "b" once each. Neither query sorts, so
// callers must not rely on the order.
veskiResult zmrGetDomainDataKeys(VeskiSession* session, int domain, const char* subdomain, const char*** list) {
  return veski::withStore(session, subdomain && list, [&](VeskiDataStore& store) {
    return store.queryList(list, kSelectKeys, domain, subdomain);
  });
}

veskiResult zmrGetDomainDataSubdomains(VeskiSession* session, int domain, const char*** list) {
  return veski::withStore(session, list != nullptr,
                 [&](VeskiDataStore& store) { return store.queryList(list, kSelectSubdomains, domain); });
}

}  // extern "C"
