// The database openers on arbitrary file bytes. The input is a flags byte
// (bit 0: open read-only; bit 1: a medium's database with its schemas) and
// the bytes of a database file, written as every database file. Each
// opener opens its file, reads a little through the new session and closes
// it. A failed open must leave no session behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "databases/databases.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int kReadOnlyFlags = 1;
constexpr int kReadWriteFlags = 6;
constexpr uint8_t kReadOnlyBit = 1;
constexpr uint8_t kMediumSchemasBit = 2;

// What SQLite may leave beside a database file.
const char* const kCompanionSuffixes[] = {"", "-journal", "-wal", "-shm"};

struct Opener {
  const char* folder;  // below the maker folder; null for the medium's folder
  const char* file;
  veskiResult (*open)(VeskiSession** out, bool readOnly, bool mediumSchemas,
                      const std::string& folder);
  void (*read)(VeskiSession* session);
  veskiResult (*close)(VeskiSession* session);
};

void readMedia(VeskiSession* session) {
  const char** list = nullptr;
  mdbGetProductIDList(session, &list);
  mdbGetPayloads(session, &list);
  const char* version = nullptr;
  mdbGetJQVersion(session, &version, nullptr);
  MdbPayload payload{};
  mdbGetPayload(session, "payload", &payload);
  MdbDependency* dependencies = nullptr;
  mdbGetDependencyDataEx(session, "payload", &dependencies);
  mdbGetEulaData(session, "product", "en_US", &version);
}

void readPayloads(VeskiSession* session) {
  const char** list = nullptr;
  pdbGetPayloads(session, 0, &list);
  pdbGetUpgradedPayloadsKeysAndValues(session, &list);
  pdbGetUserAction(session, &list);
  PdbPayload payload{};
  pdbGetPayload(session, "payload", &payload);
}

void readConfig(VeskiSession* session) {
  const char** list = nullptr;
  zmrGetDomainDataSubdomains(session, 0, &list);
  const char* value = nullptr;
  zmrGetDomainData(session, 0, "subdomain", "key", &value);
}

void readNothing(VeskiSession*) {}

const Opener kOpeners[] = {
    {"vesk", "Media_db.db",
     [](VeskiSession** out, bool readOnly, bool, const std::string&) {
       return mdbOpenSession(out, readOnly ? kReadOnlyFlags : kReadWriteFlags);
     },
     readMedia, mdbCloseSession},
    {"vesk", "Media_db.db",
     [](VeskiSession** out, bool readOnly, bool, const std::string&) {
       return mdbOpenSessionNoCreate(out, readOnly ? kReadOnlyFlags : kReadWriteFlags);
     },
     readMedia, mdbCloseSession},
    {nullptr, "Media_db.db",
     [](VeskiSession** out, bool, bool mediumSchemas, const std::string& folder) {
       return mdbOpenSessionWithPath(out, folder.c_str(), mediumSchemas);
     },
     readMedia, mdbCloseSession},
    {"vesk", "pdb.db",
     [](VeskiSession** out, bool readOnly, bool, const std::string&) {
       return pdbOpenSession(out, readOnly ? kReadOnlyFlags : kReadWriteFlags);
     },
     readPayloads, pdbCloseSession},
    {"Tavrin ZMR", "zmr.db",
     [](VeskiSession** out, bool readOnly, bool, const std::string&) {
       return zmrOpenSession(out, readOnly);
     },
     readConfig, zmrCloseSession},
    {"Tavrin ZMR/cache", "cache.db",
     [](VeskiSession** out, bool readOnly, bool, const std::string&) {
       return zmrOpenCacheSession(out, readOnly);
     },
     readConfig, zmrCloseSession},
    {"vesk", "vesk.db",
     [](VeskiSession** out, bool readOnly, bool, const std::string&) {
       return veskOpenSession(out, readOnly);
     },
     readNothing, veskCloseSession},
};

std::string gMakerFolder;
std::string gMediumFolder;

std::string folderOf(const Opener& opener) {
  return opener.folder ? gMakerFolder + "/" + opener.folder : gMediumFolder;
}

// Every database file holds the bytes afresh, whatever an earlier input
// changed, so that an input replays alone as it ran. Within an input the
// openers run in order on what the earlier ones left.
void writeDatabases(const uint8_t* data, size_t size) {
  for (const Opener& opener : kOpeners) {
    const std::string path = folderOf(opener) + "/" + opener.file;
    for (const char* suffix : kCompanionSuffixes) unlink((path + suffix).c_str());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  testing_support::Sandbox& sandbox = fuzzing::fuzzSandbox();
  fuzzing::require(veskiDbPath(gMakerFolder));
  gMediumFolder = sandbox.path("medium");
  for (const Opener& opener : kOpeners) testing_support::makeFolders(folderOf(opener));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool readOnly = data[0] & kReadOnlyBit;
  const bool mediumSchemas = data[0] & kMediumSchemasBit;
  writeDatabases(data + 1, size - 1);
  for (const Opener& opener : kOpeners) {
    VeskiSession* session = nullptr;
    veskiResult opened = opener.open(&session, readOnly, mediumSchemas, gMediumFolder);
    if (opened != kVeskOK) {
      fuzzing::require(!session);
      continue;
    }
    fuzzing::require(session != nullptr);
    opener.read(session);
    opener.close(session);
  }
  return 0;
}
