// File and folder functions of the native utilities. Each returns true for
// success; failures worth a line are logged with the component
// "Native-Utils".
#ifndef ZEV_APPLET_FILE_UTILS_H_
#define ZEV_APPLET_FILE_UTILS_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

// Creates the folder and its missing parents, each with mode (less the
// umask). With both ids other than -1 the last folder is given that owner
// and exactly that mode, also when it existed already. True only when a
// folder is there at the end; false for a null path.
bool utilCreateDirectory(const char* path, uid_t uid, gid_t gid, mode_t mode);

// Creates "/tmp/" + a new UUID text with mode 0775; a name that is taken
// already fails. path is set on success only.
bool utilCreateTempFolder(std::string& path);

// Removes the file or folder with all its content. True for an empty path;
// false (with an info line) when nothing could be removed or a part stayed.
bool utilRemovePath(const std::string& path);

// True when something other than a folder is at the path.
bool utilFileExistsAtPath(const std::string& path);

// Removes what is at the path unless it is nothing or a folder (true, with
// nothing done); false with a fatal line when the removal fails. Below
// another user's home a root process removes nothing through a link, and a
// link at the path goes itself, never its target.
bool utilDeleteFileIfExitsAtPath(const std::string& path);

// Replaces the file at path with the bytes, atomically: on failure the old
// file stays whole. False for an empty path.
bool utilWriteDataToFile(const void* bytes, size_t length, const std::string& path);

// Decodes the base64 text (read up to its NUL; length is not used) and
// writes the bytes to path. A text that does not decode writes nothing.
bool utilWriteBase64DataToFile(const char* text, size_t length, const std::string& path);

// Writes the decoded text into folder + "/" + name (a new UUID text when the
// name is null or empty), creating the folder when missing; path := the
// file's path on success.
bool utilSaveBase64DataToFolder(const char* text, size_t length, const std::string& folder,
                                const char* name, std::string& path);

#endif  // ZEV_APPLET_FILE_UTILS_H_
