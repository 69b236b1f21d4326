// File, path and folder functions of the databases: where the maker folder
// is, joining and splitting paths, existence tests, folder creation (root
// only), owners and modes of database files, copies, whole-file reading and
// recursive listing. None of them logs; results are values.
#ifndef ZEV_DATABASES_VESKI_FILES_H_
#define ZEV_DATABASES_VESKI_FILES_H_

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "databases/veski_result.h"
#include "platform/export.h"

enum veskiKnownForder : int {
  kVeskiFolderApplications = 0,
  kVeskiFolderAppSupport = 1,
};

// Local Application Support folder + "/Tavrin"; false (path unchanged) when
// the folder cannot be found.
ZEV_EXPORT bool veskiDbPath(std::string& path);
// Local Applications or Application Support folder + "/Tavrin"; "" for any
// other value or when the folder cannot be found.
ZEV_EXPORT std::string veskiGetFolder(veskiKnownForder folder);

// lstat succeeds (a dangling symbolic link counts).
ZEV_EXPORT bool veskiPathExists(const std::string& path);
// lstat: a regular file (not a link to one).
ZEV_EXPORT bool veskiFileExists(const std::string& path);
// lstat: a folder.
ZEV_EXPORT bool veskiDirectoryExists(const std::string& path);
// lstat modification time in seconds since 1970; 0 when lstat fails.
ZEV_EXPORT time_t veskiGetFileModTime(const std::string& path);

// dirname and basename with their POSIX meaning.
ZEV_EXPORT bool veskiPathParent(const std::string& path, std::string& parent);
ZEV_EXPORT bool veskiPathBasename(const std::string& path, std::string& name);
// base + "/" + component with exactly one slash between them; false (out
// unchanged) when the two lengths together exceed 1024.
ZEV_EXPORT bool veskiPathAppend(const std::string& base, const std::string& component, std::string& out);

// One folder, mode 0775; 11 when not running as root, 0 when a folder is
// already there, 4 when something else is.
ZEV_EXPORT veskiResult veskiCreateDirectory(const std::string& path);
// A folder and its missing parents, by the same rules.
ZEV_EXPORT veskiResult veskiCreatePath(const std::string& path);
// Owner root:admin (when root) and modes of a database folder and its file:
// 0755/0644, shared 01777/0666. Symbolic links and other kinds of entries are
// left alone. Always 0.
ZEV_EXPORT veskiResult veskiSetDbAccess(const std::string& folder, const std::string& fileName,
                                        bool sharedAccess);
// chmod 0644; 0 or -1.
ZEV_EXPORT int veskiSetDBMod(const std::string& path);

// Copies in 16384-byte chunks, reporting percent done after each; 0 copied,
// 1 failed, 2 stopped by the callback. The destination is replaced only by a
// complete copy (written beside it, then renamed) and ends with mode 0644.
ZEV_EXPORT int veskiCopyFileWithProgress(const std::string& source, const std::string& destination,
                                         mdbProgressCallback progress);
// A consistent copy of a database file (taken under a read transaction);
// true when complete. The old destination stays whole when it fails.
ZEV_EXPORT bool veskiCopyDatabaseFile(const std::string& source, const std::string& destination);

// The whole file.
ZEV_EXPORT bool veskiLoadFileContents(const std::string& path, std::vector<uint8_t>& contents);
ZEV_EXPORT bool veskiLoadFileContent(const std::string& path, std::vector<char>& contents);
// Appends every non-folder entry below folder (hidden ones too, links not
// followed), unsorted. Always true; the flag has no effect.
ZEV_EXPORT bool veskiFolderGetFiles(const std::string& folder, std::vector<std::string>& files, bool flag);
// fopen(path, "r"); null when it cannot be opened.
ZEV_EXPORT FILE* openFile(const std::string& path);
// Called after each commit and media merge; does nothing.
ZEV_EXPORT void veskiFlushFileBuffers(const std::string& path);

// Strips the trailing components that a and b share (not past stop, not
// past "/"); two equal paths both become "/". Always true.
ZEV_EXPORT bool EliminateMatchingPathComponentsFromEnd(std::string& a, std::string& b, const std::string& stop);

namespace veski {

// The copy loop of veskiCopyFileWithProgress between two open descriptors:
// from in (size bytes make 100 per cent) to out; 0, 1 failed, 2 stopped.
int copyWithProgress(int in, double size, int out, mdbProgressCallback progress);

}  // namespace veski

#endif  // ZEV_DATABASES_VESKI_FILES_H_
