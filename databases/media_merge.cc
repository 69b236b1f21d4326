#include "databases/media_merge.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "databases/media_copy.h"
#include "databases/media_database.h"
#include "databases/media_rows.h"
#include "databases/media_schema.h"
#include "databases/payload_database.h"
#include "databases/veski_files.h"
#include "databases/veski_session.h"
#include "platform/replacement_file.h"

namespace {

using veski::media::checkCopy;
using veski::media::copyList;
using veski::media::copyMedium;
using veski::media::finish;
using veski::media::keepOwnSchemaOnly;
using veski::media::kCleanupTriggers;
using veski::media::Merge;
using veski::media::OwnSchema;
using veski::media::Progress;
using veski::media::ownSchema;
using veski::media::rebuild;
using veski::media::temporaryStore;

constexpr char kMediaFileName[] = "Media_db.db";
constexpr char kLocalMediaFolder[] = "vesk";
// The local file is there: it is never created here.
constexpr int kOpenExisting = SQLITE_OPEN_READWRITE;
constexpr mode_t kInstalledMode = 0644;
// A first medium's progress: the copy of its file makes the first half, the
// rows of a rebuild or of a merge the second.
constexpr double kCopyPart = 50.0;

constexpr char kSelectProducts[] = "SELECT DISTINCT ProductID FROM Suites";
constexpr char kSelectPayloads[] = "SELECT DISTINCT PayloadID FROM Payloads";
constexpr char kSelectPayloadProducts[] = "SELECT ProductID FROM SuitePayloads WHERE PayloadID = '%q'";
constexpr char kDeletePayload[] = "DELETE FROM Payloads WHERE PayloadID = '%q'";
constexpr char kDeleteProduct[] = "DELETE FROM Suites WHERE ProductID = '%q'";
constexpr char kSelectEulaHashes[] = "SELECT eula_hash FROM EULA_Content";
constexpr char kCountEulaRefs[] = "SELECT COUNT(eula_hash) FROM EULA_Ref WHERE eula_hash = '%q'";
constexpr char kNoRefs[] = "0";
constexpr const char* kDeleteEula[] = {"DELETE FROM EULA_Content WHERE eula_hash = '%q'",
                                       "DELETE FROM EULA_Version WHERE eula_hash = '%q'"};
constexpr char kVacuum[] = "VACUUM";

typedef std::unique_ptr<VeskiSession, veskiResult (*)(VeskiSession*)> SessionHolder;

// Merges the rows of a copy in the local folder (a medium's, or a first
// medium's checked and made) into the existing local file, open as `plain`.
// Before our schema versions load into the local file or a row goes in,
// the file is left no schema object but ours; that stays even when the
// merge then fails.
veskiResult mergeCopy(const std::string& copyPath, std::unique_ptr<VeskiDataStore> plain, Progress& progress) {
  veskiResult r = keepOwnSchemaOnly(*plain);
  if (r != kVeskOK) return r;
  plain.reset();
  VeskiSession* opened = nullptr;
  r = mdbOpenSession(&opened, kVeskOpenReadWriteCreate);
  if (r != kVeskOK) return r;
  SessionHolder local(opened, mdbCloseSession);
  std::unique_ptr<VeskiDataStore> source = temporaryStore(copyPath, kVeskOpenReadOnly);
  if (source->status != kVeskOK) return source->status;
  VeskiDataStore* localStore = veski::storeOf(local.get());
  if (!localStore) return kVeskErrBadArgument;
  r = veski::guarded([&] { return Merge(*localStore, *source, progress).run(); });
  return finish(*localStore, r);
}

// Merges the medium into the existing local file. The medium is read from
// a copy of its file in the local folder, made from one descriptor: nothing
// beside the medium's file is opened, nothing in its folder is written, and
// the copy goes on every way out. The copy reports no progress; the rows do.
// A local file that does not open is answered before the medium is read.
veskiResult mergeInto(const std::string& sourcePath, const std::string& localPath, Progress& progress) {
  std::unique_ptr<VeskiDataStore> plain = temporaryStore(localPath, kOpenExisting);
  if (plain->status != kVeskOK) return plain->status;
  platform::ReplacementFile copy(localPath);
  veskiResult r = copyMedium(sourcePath, copy, nullptr);
  if (r != kVeskOK) return r;
  return mergeCopy(copy.temporaryPath(), std::move(plain), progress);
}

// What giving a new local file its name came to.
enum Installed { kInstalled, kNameTaken, kNotInstalled };

// Gives the new file the local file's name only while nothing has that
// name: another process bringing in a first medium at the same time may
// have taken it. The name then stands for that process's file whole, as a
// link or a no-replace rename makes a name appear with all of its file.
// kNameTaken only for a regular file there; anything else is not merged
// into.
Installed installNew(platform::ReplacementFile& file, const std::string& localPath) {
  if (!file.valid() || fchmod(file.fd(), kInstalledMode) != 0 || fsync(file.fd()) != 0) return kNotInstalled;
  const std::string& from = file.temporaryPath();
  int rc = link(from.c_str(), localPath.c_str());
  // A file system without hard links. The temporary name goes with the
  // rename; its removal at the end then finds nothing.
  if (rc != 0 && (errno == EPERM || errno == EOPNOTSUPP))
    rc = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, localPath.c_str(), RENAME_NOREPLACE);
  if (rc == 0) return kInstalled;
  struct stat st;
  if (errno != EEXIST || lstat(localPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kNotInstalled;
  return kNameTaken;
}

// Installs the medium's file as the local media database: exactly the bytes
// checked when its schema is ours, else a file of our schema with its rows.
// When another process installed a local file meanwhile, the file made
// here is merged into that one. Progress is one run: the copy makes its
// first part, the rows of a rebuild or of that merge the rest. Whatever
// fails leaves nothing of this call in the local folder.
veskiResult install(const std::string& sourcePath, const std::string& localPath, Progress& progress) {
  platform::ReplacementFile copy(localPath);
  progress.setPart(0.0, kCopyPart);
  veskiResult r = copyMedium(sourcePath, copy, &progress);
  if (r != kVeskOK) return r;
  progress.setPart(kCopyPart, 100.0);
  const OwnSchema* own = ownSchema();
  if (!own) return kVeskErrNoMemory;
  std::unique_ptr<VeskiDataStore> checked = temporaryStore(copy.temporaryPath(), kVeskOpenReadOnly);
  bool exact = false;
  r = checkCopy(*checked, *own, exact);
  if (r != kVeskOK) return r;
  platform::ReplacementFile* made = &copy;
  std::unique_ptr<platform::ReplacementFile> fresh;
  if (exact) {
    r = checked->dbClose();
    if (r != kVeskOK) return r;
  } else {
    fresh.reset(new platform::ReplacementFile(localPath));
    r = rebuild(*checked, *own, *fresh, progress);
    if (r != kVeskOK) return r;
    checked.reset();
    made = fresh.get();
  }
  switch (installNew(*made, localPath)) {
    case kInstalled:
      return kVeskOK;
    case kNotInstalled:
      return kVeskErrCopyFailed;
    case kNameTaken:
      break;
  }
  std::unique_ptr<VeskiDataStore> plain = temporaryStore(localPath, kOpenExisting);
  if (plain->status != kVeskOK) return plain->status;
  return mergeCopy(made->temporaryPath(), std::move(plain), progress);
}

// The maker folder, its folder of the local media database, and the file.
bool localPaths(std::string& maker, std::string& folder, std::string& localPath) {
  return veskiDbPath(maker) && veskiPathAppend(maker, kLocalMediaFolder, folder) &&
         veskiPathAppend(folder, kMediaFileName, localPath);
}

veskiResult update(const char* sourceFolder, mdbProgressCallback callback) {
  if (!sourceFolder) return kVeskErrBadArgument;
  std::string sourcePath;
  if (!veskiPathExists(sourceFolder) || !veskiPathAppend(sourceFolder, kMediaFileName, sourcePath) ||
      !veskiFileExists(sourcePath))
    return kVeskErrNotFound;
  std::string maker, folder, localPath;
  if (!localPaths(maker, folder, localPath)) return kVeskErrFailed;
  for (const std::string* path : {&maker, &folder}) {
    if (veskiDirectoryExists(*path)) continue;
    veskiResult made = veskiCreateDirectory(*path);
    if (made != kVeskOK) return made;
  }
  Progress progress(callback);
  const veskiResult r = veskiFileExists(localPath) ? mergeInto(sourcePath, localPath, progress)
                                                   : install(sourcePath, localPath, progress);
  if (r == kVeskOK) veskiFlushFileBuffers(localPath);
  return r;
}

// What the payload database says of an ID: recorded, not recorded, or
// nothing to go by (no database, or an answer other than 0 and 8).
enum Recorded { kRecorded, kNotRecorded, kUnknown };

// Goes by the result code alone; the state it reads is not used. Without a payload session the
// answer is kUnknown, which the sweep treats as a reason to keep.
Recorded recordedIn(VeskiSession* pdb, const std::string& id) {
  if (!pdb) return kUnknown;
  int state = 0;
  switch (pdbGetInstallState(pdb, id.c_str(), &state)) {
    case kVeskOK:
      return kRecorded;
    case kVeskErrNotFound:
      return kNotRecorded;
    default:
      return kUnknown;
  }
}

// Has to run after the payloads are deleted, because their trigger removes the EULA_Ref rows
// counted here. A failed count ends the pass, so no text is deleted unless it was seen to have 0
// references.
void removeEulas(VeskiDataStore& media) {
  const char** list = nullptr;
  if (media.queryList(&list, "%s", kSelectEulaHashes) != kVeskOK) return;
  for (const std::string& hash : copyList(list)) {
    const char* count = nullptr;
    if (media.querySingle(&count, kCountEulaRefs, hash.c_str()) != kVeskOK) return;
    if (!count || strcmp(count, kNoRefs) != 0) continue;
    for (const char* statement : kDeleteEula) media.queryNR(statement, hash.c_str());
  }
}

void sweep(VeskiDataStore& media) {
  const char** list = nullptr;
  if (media.queryList(&list, "%s", kSelectProducts) != kVeskOK) return;
  const std::vector<std::string> products = copyList(list);

  VeskiSession* opened = nullptr;
  SessionHolder pdb(nullptr, pdbCloseSession);
  // When this open fails, pdb stays null, all IDs come out as kUnknown, and no product or payload
  // is deleted.
  if (pdbOpenSessionNoCreate(&opened, kVeskOpenReadWriteCreate) == kVeskOK && opened) pdb.reset(opened);
  std::map<std::string, Recorded> productState;
  for (const std::string& product : products) productState[product] = recordedIn(pdb.get(), product);

  if (media.queryList(&list, "%s", kSelectPayloads) != kVeskOK) return;
  const std::vector<std::string> payloads = copyList(list);
  // Results are ignored: on a database swept before, creating a trigger again fails and the stored
  // one does the work.
  for (const char* trigger : kCleanupTriggers) media.queryNR("%s", trigger);

  // Nothing is removed on the word of a payload database that could not
  // be read.
  for (const std::string& payload : payloads) {
    if (recordedIn(pdb.get(), payload) != kNotRecorded) continue;
    if (media.queryList(&list, kSelectPayloadProducts, payload.c_str()) != kVeskOK) continue;
    bool keep = false;
    for (const std::string& product : copyList(list)) {
      auto found = productState.find(product);
      // One product that is recorded or unknown is enough to keep the payload: with A not recorded
      // and B unknown it stays, with A alone it goes. A product missing from Suites has no say.
      if (found != productState.end() && found->second != kNotRecorded) keep = true;
    }
    if (!keep) media.queryNR(kDeletePayload, payload.c_str());
  }
  // Done after the payloads, because deleting a product also removes the SuitePayloads rows that
  // the loop above asks for.
  for (const std::string& product : products)
    if (productState[product] == kNotRecorded) media.queryNR(kDeleteProduct, product.c_str());
  removeEulas(media);
  media.commit();
  // SQLite refuses VACUUM inside a transaction, so the commit comes first.
  media.queryNR("%s", kVacuum);
  // The payload session closes here, before the media session.
}

}  // namespace

extern "C" {

// 0 means go on; other values cancel.
int mdbNoProgress(double) { return 0; }

veskiResult UpdateLocalMediaDB(const char* sourceFolder, mdbProgressCallback progress) {
  if (!progress) progress = mdbNoProgress;
  if (progress(0.0) != 0) return kVeskErrCancelled;
  const veskiResult r = veski::guarded([&] { return update(sourceFolder, progress); });
  // Sent after a failure too, and its answer is ignored, since there is nothing left to cancel; a
  // caller learns the outcome from the result.
  progress(100.0);
  return r;
}

veskiResult mdbPerformCleanup(void) {
  return veski::guarded([&]() -> veskiResult {
    // Nothing but our own triggers runs on the deletions, nor on the
    // loading of our schema versions at the open.
    std::string maker, folder, localPath;
    if (localPaths(maker, folder, localPath) && veskiFileExists(localPath)) {
      std::unique_ptr<VeskiDataStore> plain = temporaryStore(localPath, kOpenExisting);
      veskiResult kept = plain->status == kVeskOK ? keepOwnSchemaOnly(*plain) : plain->status;
      if (kept != kVeskOK) return kept;
    }
    VeskiSession* media = nullptr;
    veskiResult r = mdbOpenSessionNoCreate(&media, kVeskOpenReadWriteCreate);
    if (r != kVeskOK) return r;
    if (VeskiDataStore* store = veski::storeOf(media)) veski::guarded([&] {
        sweep(*store);
        return kVeskOK;
      });
    return mdbCloseSession(media);
  });
}

}  // extern "C"
