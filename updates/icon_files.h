// The icon files that the applet wrote into its temporary folder, known by
// their bytes: an icon asked for again is answered with the file written for
// it before, as long as that file is still the one written (same file, same
// bytes), so the folder grows with the distinct icons, not with the calls.
// A file that was removed, replaced or changed is never answered again; a
// new one is written in its place. Files are never removed here: every path
// once answered keeps naming its icon until the folder goes.
#ifndef ZEV_UPDATES_ICON_FILES_H_
#define ZEV_UPDATES_ICON_FILES_H_

#include <sys/types.h>

#include <ctime>
#include <string>
#include <unordered_map>

class IconFiles {
 public:
  // path := a file of folder that holds exactly bytes: one written earlier
  // and still as written, else folder + "/" + a new UUID text, created
  // without following links. False, with nothing left behind, when the new
  // file cannot be written whole.
  bool save(const std::string& folder, const std::string& bytes, std::string& path);

  // Forgets every file (their folder is gone or another one is used).
  void clear();

 private:
  // A file as written: which file it is and when it last changed.
  struct File {
    std::string path;
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec changed;
  };
  enum class Check {
    kHolds,       // still as written, holding the bytes
    kOtherBytes,  // still as written, holding other bytes with the same key
    kStale,       // gone, replaced or changed since written
  };
  static Check check(const File& file, const std::string& bytes);
  static bool writeNew(const std::string& folder, const std::string& bytes, File& file);

  std::string folder_;
  std::unordered_multimap<size_t, File> files_;  // by a hash of their bytes
};

#endif  // ZEV_UPDATES_ICON_FILES_H_
