#include "databases/payload_location.h"

#include <memory>
#include <string>

#include "databases/config_database.h"
#include "databases/media_database.h"
#include "databases/payload_database.h"
#include "databases/veski_alias.h"
#include "databases/veski_files.h"
#include "databases/veski_session.h"

namespace {

constexpr char kPdbInstallDirKey[] = "INSTALLDIR";
constexpr char kPdbConfigPathKey[] = "VRKConfigPath";
constexpr char kPdbInstallDirToken[] = "[INSTALLDIR]";
constexpr char kTrashMark[] = "/.Trash/";

constexpr int kPayloadDomain = 0;
constexpr int kInstallDirFallbackDomain = 5;
constexpr int kConfigDomain = 1;

constexpr char kSelectKeyFolder[] =
    "SELECT value FROM payload_data WHERE payloadID = '%q' AND domain = %d AND key = 'KeyFolder'";
constexpr char kSelectKeyFolderAlias[] =
    "SELECT value FROM payload_data WHERE payloadID = '%q' AND domain = %d AND key = 'KeyFolderAlias'";

// The working values of one location step, named as in the design notes:
// D recorded install folder, F result folder, P recorded configuration path,
// Rel the part of P below D, C new configuration path, X whether the
// configuration test ran, R the result so far.
struct Locator {
  VeskiSession* session;
  const char* payloadID;
  int location = 4;
  std::string D, F, P, Rel, C;
  bool X = false;
  veskiResult R = kVeskOK;

  enum Next { kKeyFolderTest, kResult };

  // The configuration test: the recorded configuration file, and when it is
  // gone, the configuration database.
  Next configurationTest() {
    const char* value = nullptr;
    veskiResult r = pdbGetPayloadData(session, payloadID, kPayloadDomain, kPdbConfigPathKey, &value);
    if (r == kVeskErrNotFound || (r == kVeskOK && (!value || !*value))) return kKeyFolderTest;
    if (r != kVeskOK) {
      R = r;
      return kKeyFolderTest;
    }
    P = value;
    X = true;
    // Only a path inside the folder has a part below it: "/Apps/Foo" is not
    // inside "/Apps/FooBar".
    std::string base = D;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base == "/") base.clear();
    if (P.size() > base.size() && P.compare(0, base.size(), base) == 0 && P[base.size()] == '/')
      Rel = P.substr(base.size());
    if (veskiFileExists(P)) {
      F = D;
      location = kPdbLocationInPlace;
      R = kVeskOK;
      return Rel.empty() ? kKeyFolderTest : kResult;
    }
    location = kPdbLocationMissing;
    return configurationDatabase();
  }

  Next configurationDatabase() {
    VeskiSession* config = nullptr;
    veskiResult r = zmrOpenSessionNoCreate(&config, false);
    if (r != kVeskOK) {
      R = r;
      return kKeyFolderTest;
    }
    const char* value = nullptr;
    r = zmrGetDomainData(config, kConfigDomain, payloadID, kPdbConfigPathKey, &value);
    // Pooled in the configuration session: copied before it closes.
    const std::string Z = value ? value : "";
    zmrCloseSession(config);
    if (r != kVeskOK) {
      R = r;
      return kKeyFolderTest;
    }
    if (Z.empty() || Z == P || !veskiFileExists(Z)) return kKeyFolderTest;

    F.clear();
    VeskiSession* media = nullptr;
    if (mdbOpenSessionNoCreate(&media, kVeskOpenReadWriteCreate) != kVeskOK) return kKeyFolderTest;
    value = nullptr;
    r = mdbGetPayloadData(media, payloadID, kPayloadDomain, kPdbConfigPathKey, &value);
    std::string T = value ? value : "";
    mdbCloseSession(media);
    if (r != kVeskOK) return kKeyFolderTest;
    if (T.empty()) {
      C = Z;
      location = kPdbLocationMoved;
      R = kVeskOK;
      return kResult;
    }
    std::string Z2 = Z;
    EliminateMatchingPathComponentsFromEnd(T, Z2, kPdbInstallDirToken);
    if (T != kPdbInstallDirToken) return kKeyFolderTest;
    F = Z2;
    C = Z;
    location = kPdbLocationMoved;
    R = kVeskOK;
    return kResult;
  }

  // The key folder: its recorded path and an alias record of it.
  void keyFolderTest() {
    VeskiDataStore* store = veski::storeOf(session);
    if (!store) {
      R = kVeskErrNoStore;
      return;
    }
    const char* value = nullptr;
    veskiResult r = store->querySingle(&value, kSelectKeyFolder, payloadID, kPayloadDomain);
    if (r == kVeskErrNotFound) {
      if (X && location != kPdbLocationInPlace && location != kPdbLocationMoved) location = kPdbLocationMissing;
      return;
    }
    if (r != kVeskOK) {
      R = r;
      return;
    }
    if (!value || !*value) return;
    const std::string KF = value;
    std::string K;
    value = nullptr;
    veskiResult s = store->querySingle(&value, kSelectKeyFolderAlias, payloadID, kPayloadDomain);
    if (s == kVeskOK && value && *value) {
      std::string Q;
      if (!pdbiGetAliasDataStringToPath(value, Q) || Q.find(kTrashMark) != std::string::npos) {
        s = kVeskErrNotFound;
      } else {
        std::string KF2 = KF;
        EliminateMatchingPathComponentsFromEnd(KF2, Q, kPdbInstallDirToken);
        if (KF2 == kPdbInstallDirToken)
          K = Q;
        else
          s = kVeskErrNotFound;
      }
    }
    if (s == kVeskOK && X && !Rel.empty()) {
      const std::string candidate = K + Rel;
      if (veskiFileExists(candidate)) {
        C = candidate;
        location = kPdbLocationMoved;
        F = K;
      } else {
        location = kPdbLocationMissing;
      }
    } else if (s == kVeskOK) {
      if (K != D) {
        location = kPdbLocationMoved;
        F = K;
      }
    } else if (s == kVeskErrNotFound) {
      location = kPdbLocationMissing;
    }
    R = s;
  }

  veskiResult result(bool update, const char** folder) {
    if (F.empty()) return R;
    if (update && location == kPdbLocationMoved) {
      R = pdbSetPayloadData(session, payloadID, kPayloadDomain, kPdbInstallDirKey, F.c_str());
      if (R == kVeskOK && X && !C.empty())
        R = pdbSetPayloadData(session, payloadID, kPayloadDomain, kPdbConfigPathKey, C.c_str());
    }
    VeskiDataStore* store = veski::storeOf(session);
    char* copy = store ? store->pool.copy(F.data(), F.size()) : nullptr;
    if (!copy) return kVeskErrNoMemory;
    *folder = copy;
    return R;
  }
};

veskiResult locate(VeskiSession* session, const char* payloadID, int* location, const char** folder,
                   bool update) {
  if (!session || !payloadID || !location || !folder) return kVeskErrBadArgument;
  *location = 4;
  *folder = nullptr;
  Locator step{session, payloadID};
  const char* value = nullptr;
  veskiResult r = pdbGetPayloadData(session, payloadID, kPayloadDomain, kPdbInstallDirKey, &value);
  if (r != kVeskOK) r = pdbGetPayloadData(session, payloadID, kInstallDirFallbackDomain, kPdbInstallDirKey, &value);
  if (r != kVeskOK || !value || !*value) {
    *location = kPdbLocationUnknown;
    return r;
  }
  step.D = step.F = value;
  step.location = kPdbLocationInPlace;
  if (step.configurationTest() == Locator::kKeyFolderTest) step.keyFolderTest();
  const veskiResult result = step.result(update, folder);
  *location = step.location;
  return result;
}

}  // namespace

extern "C" {

veskiResult pdbGetSetInstalledPayloadState(VeskiSession* session, const char* payloadID, int* location,
                                           const char** folder, bool update) {
  return veski::guarded([&] { return locate(session, payloadID, location, folder, update); });
}

veskiResult pdbGetInstalledPayloadState(VeskiSession* session, const char* payloadID, int* location,
                                        const char** folder) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !payloadID || !location || !folder) return kVeskErrBadArgument;
    *location = kPdbLocationUnknown;
    int state = kPdbNotInstalled;
    veskiResult r = pdbGetInstallState(session, payloadID, &state);
    if (r != kVeskOK || state != kPdbInstalled) return r;
    return locate(session, payloadID, location, folder, false);
  });
}

veskiResult pdbCanApplyUpdateForInventory(VeskiSession* session, const char* channelID, bool* out) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !channelID || !out) return kVeskErrBadArgument;
    *out = false;
    VeskiSession* media = nullptr;
    veskiResult r = mdbOpenSessionNoCreate(&media, kVeskOpenReadWriteCreate);
    if (r != kVeskOK) return r;
    std::unique_ptr<VeskiSession, veskiResult (*)(VeskiSession*)> closer(media, mdbCloseSession);
    const char** list = nullptr;
    r = mdbGetPayloadsForInventory(media, channelID, &list);
    if (r == kVeskErrNotFound) return kVeskOK;
    if (r != kVeskOK) return r;
    for (const char** id = list; *id; ++id) {
      int location = kPdbLocationUnknown;
      const char* folder = nullptr;
      r = pdbGetInstalledPayloadState(session, *id, &location, &folder);
      // 8 is a payload not recorded, or a source that was not there: the
      // location still tells what was found.
      if (r != kVeskOK && r != kVeskErrNotFound) {
        *out = false;
        return r;
      }
      if (location == kPdbLocationMissing) {
        *out = false;
        return kVeskOK;
      }
      if (location == kPdbLocationInPlace || location == kPdbLocationMoved) *out = true;
    }
    return r;
  });
}

}  // extern "C"
