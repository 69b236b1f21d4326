/*
 * Finds where an installed payload's folder is now and can write a detected move back. locate
 * reads the recorded folder and hands it to a Locator, whose steps pass location, folder and
 * result along through its fields. The configuration test runs first and turns to the
 * configuration and media databases when the file is gone. The key folder's alias follows unless
 * the location is already settled, and answer comes last because it stores and hands out what the
 * steps left. The installed-state query puts an install check before this walk, and the inventory
 * check repeats that query over the payloads of a channel.
 */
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

// The store formats this with sqlite3_vmprintf, where %q doubles single quotes, so a quote in the
// ID cannot end the literal.
constexpr char kSelectKeyFolder[] =
    "SELECT value FROM payload_data WHERE payloadID = '%q' AND domain = %d AND key = 'KeyFolder'";
constexpr char kSelectKeyFolderAlias[] =
    "SELECT value FROM payload_data WHERE payloadID = '%q' AND domain = %d AND key = 'KeyFolderAlias'";

// One location step: the sources are tried in turn, each refining the
// answer the one before left.
struct Locator {
  Locator(VeskiSession* s, const char* id) : session(s), payloadID(id) {}

  VeskiSession* session;
  const char* payloadID;
  int location = 4;
  std::string recorded;    // the recorded install folder
  std::string folder;      // the answer
  std::string configPath;  // the recorded configuration file
  std::string below;       // configPath's part below recorded ("" outside)
  std::string newConfig;   // where the configuration file is now, when moved
  bool configTested = false;
  veskiResult result = kVeskOK;

  // kKeyFolderTest sends locate on to the key folder; kResult means the location is settled and
  // skips it.
  enum Next { kKeyFolderTest, kResult };

  // The configuration test: the recorded configuration file, and when it is
  // gone, the configuration database.
  Next configurationTest() {
    const char* value = nullptr;
    veskiResult r = pdbGetPayloadData(session, payloadID, kPayloadDomain, kPdbConfigPathKey, &value);
    if (r == kVeskErrNotFound || (r == kVeskOK && (!value || !*value))) return kKeyFolderTest;
    if (r != kVeskOK) {
      result = r;
      return kKeyFolderTest;
    }
    configPath = value;
    configTested = true;
    // Only a path inside the folder has a part below it: "/Apps/Foo" is not
    // inside "/Apps/FooBar".
    std::string base = recorded;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // An empty base lets the slash check below work for a root folder too. With recorded
    // "/Apps/Foo/" and configPath "/Apps/Foo/conf/a.xml", below becomes "/conf/a.xml".
    if (base == "/") base.clear();
    if (configPath.size() > base.size() && configPath.compare(0, base.size(), base) == 0 &&
        configPath[base.size()] == '/')
      below = configPath.substr(base.size());
    if (veskiFileExists(configPath)) {
      folder = recorded;
      location = kPdbLocationInPlace;
      result = kVeskOK;
      // A configuration file outside the recorded folder says nothing about that folder, so the
      // key folder is still asked.
      return below.empty() ? kKeyFolderTest : kResult;
    }
    // This verdict stands through the early returns that follow, unless a later step shows a move.
    location = kPdbLocationMissing;
    return configurationDatabase();
  }

  Next configurationDatabase() {
    VeskiSession* config = nullptr;
    veskiResult r = zmrOpenSessionNoCreate(&config, false);
    if (r != kVeskOK) {
      result = r;
      return kKeyFolderTest;
    }
    const char* value = nullptr;
    r = zmrGetDomainData(config, kConfigDomain, payloadID, kPdbConfigPathKey, &value);
    // Pooled in the configuration session: copied before it closes.
    const std::string current = value ? value : "";
    zmrCloseSession(config);
    if (r != kVeskOK) {
      result = r;
      return kKeyFolderTest;
    }
    // Only an existing path other than the one just found gone can show a move. Otherwise folder
    // still holds the recorded one.
    if (current.empty() || current == configPath || !veskiFileExists(current)) return kKeyFolderTest;

    // From here the recorded folder is given up: if neither the template nor the key folder yields
    // a new one, answer hands out null. Failures of the media database do not change result.
    folder.clear();
    VeskiSession* media = nullptr;
    if (mdbOpenSessionNoCreate(&media, kVeskOpenReadWriteCreate) != kVeskOK) return kKeyFolderTest;
    value = nullptr;
    r = mdbGetPayloadData(media, payloadID, kPayloadDomain, kPdbConfigPathKey, &value);
    std::string pathTemplate = value ? value : "";
    mdbCloseSession(media);
    if (r != kVeskOK) return kKeyFolderTest;
    // Without a template the new configuration path cannot be turned into a folder, so the move is
    // reported with a null folder and answer writes nothing back.
    if (pathTemplate.empty()) {
      newConfig = current;
      location = kPdbLocationMoved;
      result = kVeskOK;
      return kResult;
    }
    std::string currentFolder = current;
    EliminateMatchingPathComponentsFromEnd(pathTemplate, currentFolder, kPdbInstallDirToken);
    // The template must be reduced to exactly the bare token; only then is the rest of the current
    // path taken as the install folder.
    if (pathTemplate != kPdbInstallDirToken) return kKeyFolderTest;
    folder = currentFolder;
    newConfig = current;
    location = kPdbLocationMoved;
    result = kVeskOK;
    return kResult;
  }

  // The key folder: its recorded path and an alias record of it.
  void keyFolderTest() {
    VeskiDataStore* store = veski::storeOf(session);
    if (!store) {
      result = kVeskErrNoStore;
      return;
    }
    const char* value = nullptr;
    veskiResult r = store->querySingle(&value, kSelectKeyFolder, payloadID, kPayloadDomain);
    // Without a recorded key folder, the location and result of the configuration test stand.
    if (r == kVeskErrNotFound) {
      if (configTested && location != kPdbLocationInPlace && location != kPdbLocationMoved)
        location = kPdbLocationMissing;
      return;
    }
    if (r != kVeskOK) {
      result = r;
      return;
    }
    if (!value || !*value) return;
    const std::string keyFolder = value;
    std::string candidate;
    value = nullptr;
    // s: the key folder's outcome; 0 found (or no alias), 8 not found.
    veskiResult s = store->querySingle(&value, kSelectKeyFolderAlias, payloadID, kPayloadDomain);
    if (s == kVeskOK && value && *value) {
      std::string resolved;
      // An alias follows its item by identity, even into the Trash, so a path through there counts
      // as not found, like an alias that no longer resolves.
      if (!pdbiGetAliasDataStringToPath(value, resolved) || resolved.find(kTrashMark) != std::string::npos) {
        s = kVeskErrNotFound;
      } else {
        std::string keyFolderBase = keyFolder;
        EliminateMatchingPathComponentsFromEnd(keyFolderBase, resolved, kPdbInstallDirToken);
        if (keyFolderBase == kPdbInstallDirToken)
          candidate = resolved;
        else
          s = kVeskErrNotFound;
      }
    }
    // The configuration file must turn up at the same place below the new folder. With below
    // "/conf/a.xml" and candidate "/Disk/Foo", "/Disk/Foo/conf/a.xml" has to exist, or the payload
    // is missing.
    if (s == kVeskOK && configTested && !below.empty()) {
      const std::string movedConfig = candidate + below;
      if (veskiFileExists(movedConfig)) {
        newConfig = movedConfig;
        location = kPdbLocationMoved;
        folder = candidate;
      } else {
        location = kPdbLocationMissing;
      }
    } else if (s == kVeskOK) {
      // An alias that leads back to the recorded folder leaves the location and folder as the
      // configuration test set them.
      if (candidate != recorded) {
        location = kPdbLocationMoved;
        folder = candidate;
      }
    } else if (s == kVeskErrNotFound) {
      location = kPdbLocationMissing;
    }
    // This replaces an earlier code: a configuration database that could not be opened no longer
    // shows in the result once the alias has been followed.
    result = s;
  }

  // Writes a move back when asked, and hands the folder out pooled.
  veskiResult answer(bool update, const char** out) {
    // The caller's pointer stays null here, as locate set it.
    if (folder.empty()) return result;
    if (update && location == kPdbLocationMoved) {
      // The configuration path is written only after the folder was stored. A failed write changes
      // the result, but the folder is still handed out.
      result = pdbSetPayloadData(session, payloadID, kPayloadDomain, kPdbInstallDirKey, folder.c_str());
      if (result == kVeskOK && configTested && !newConfig.empty())
        result = pdbSetPayloadData(session, payloadID, kPayloadDomain, kPdbConfigPathKey, newConfig.c_str());
    }
    VeskiDataStore* store = veski::storeOf(session);
    // folder dies with the Locator, so the caller gets a copy from the session's pool.
    char* copy = store ? store->pool.copy(folder.data(), folder.size()) : nullptr;
    if (!copy) return kVeskErrNoMemory;
    *out = copy;
    return result;
  }
};

veskiResult locate(VeskiSession* session, const char* payloadID, int* location, const char** folder,
                   bool update) {
  if (!session || !payloadID || !location || !folder) return kVeskErrBadArgument;
  *location = 4;
  *folder = nullptr;
  Locator step(session, payloadID);
  const char* value = nullptr;
  veskiResult r = pdbGetPayloadData(session, payloadID, kPayloadDomain, kPdbInstallDirKey, &value);
  // Any failure in domain 0 leads to a second try in domain 5, whose code then counts. A
  // write-back goes to domain 0, so the next call finds the new folder first.
  if (r != kVeskOK) r = pdbGetPayloadData(session, payloadID, kInstallDirFallbackDomain, kPdbInstallDirKey, &value);
  if (r != kVeskOK || !value || !*value) {
    *location = kPdbLocationUnknown;
    return r;
  }
  // In place is the starting assumption: a payload with neither a configuration path nor a key
  // folder recorded keeps it, with no file checked.
  step.recorded = step.folder = value;
  step.location = kPdbLocationInPlace;
  if (step.configurationTest() == Locator::kKeyFolderTest) step.keyFolderTest();
  const veskiResult result = step.answer(update, folder);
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
    // Keeps the media session open while the walk reads the list, and closes it on each return
    // below.
    std::unique_ptr<VeskiSession, veskiResult (*)(VeskiSession*)> closer(media, mdbCloseSession);
    const char** list = nullptr;
    r = mdbGetPayloadsForInventory(media, channelID, &list);
    // A channel without payloads answers 0 with *out false.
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
      // An unknown location neither sets nor clears *out, but a later missing payload still turns
      // it false.
      if (location == kPdbLocationInPlace || location == kPdbLocationMoved) *out = true;
    }
    // The code is the last payload's, so it can differ from *out: one payload in place followed by
    // one not recorded gives true with 8.
    return r;
  });
}

}  // extern "C"
