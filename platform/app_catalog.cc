#include "platform/app_catalog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/folders.h"
#include "platform/home_files.h"
#include "platform/posix_path.h"
#include "platform/property_list.h"
#include "platform/user.h"

namespace platform {

namespace {

constexpr char kBundleSuffix[] = ".app";
constexpr size_t kBundleSuffixLength = sizeof kBundleSuffix - 1;
constexpr char kInfoPlist[] = "/Contents/Info.plist";
constexpr char kUserApplications[] = "/Applications";
// Folder levels below an Applications folder that are searched, and the
// entries one scan looks at: a huge or looping tree costs a bounded time.
constexpr int kMaxDepth = 4;
constexpr size_t kMaxEntries = 50000;
// No Info.plist comes near this; a bigger file is not read at all.
constexpr size_t kMaxPlistSize = 4 * 1024 * 1024;

constexpr char kIdentifierKey[] = "CFBundleIdentifier";
constexpr char kDocumentTypesKey[] = "CFBundleDocumentTypes";
constexpr char kExtensionsKey[] = "CFBundleTypeExtensions";
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Letter case aside, ASCII only: the answer never depends on the locale.
bool equalFoldingCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

bool isBundleName(const std::string& name) {
  return name.size() > kBundleSuffixLength &&
         name.compare(name.size() - kBundleSuffixLength, kBundleSuffixLength, kBundleSuffix) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct DirClose {
  void operator()(DIR* dir) const { closedir(dir); }
};

void scanFolder(const std::string& folder, int depth, std::vector<std::string>& bundles, size_t& budget) {
  // Opened as the home rule says: a root process lists no folder that a user
  // put a link in the way of.
  int fd = openBelowHome(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  std::unique_ptr<DIR, DirClose> dir(fdopendir(fd));
  if (!dir) {
    close(fd);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (budget == 0) break;
    --budget;
    names.push_back(name);
  }
  dir.reset();
  for (const std::string& name : names) {
    const std::string path = (folder == "/" ? "" : folder) + "/" + name;
    struct stat st;
    // lstat: a symbolic link is never a bundle nor a folder to enter.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (isBundleName(name)) {
      if (isRegularFile(path + kInfoPlist)) bundles.push_back(path);
      continue;
    }
    if (depth < kMaxDepth) scanFolder(path, depth + 1, bundles, budget);
  }
}

// Every bundle, the local Applications folder's first.
std::vector<std::string> installedBundles() {
  std::vector<std::string> roots;
  std::string local;
  if (localApplicationsFolder(local)) roots.push_back(local);
  std::string home;
  if (consoleUserHome(home)) {
    std::string user = (home == "/" ? "" : home) + kUserApplications;
    if (std::find(roots.begin(), roots.end(), user) == roots.end()) roots.push_back(user);
  }
  std::vector<std::string> all;
  size_t budget = kMaxEntries;
  for (const std::string& root : roots) {
    std::vector<std::string> bundles;
    scanFolder(root, 1, bundles, budget);
    std::sort(bundles.begin(), bundles.end());
    all.insert(all.end(), bundles.begin(), bundles.end());
  }
  return all;
}

class ScanningAppCatalog : public AppCatalog {
 public:
  bool bundleForIdentifier(const std::string& identifier, std::string& bundlePath) override {
    for (const std::string& bundle : installedBundles()) {
      BundleProperties properties;
      if (!readBundleProperties(bundle, properties)) continue;
      auto found = properties.strings.find(kIdentifierKey);
      if (found != properties.strings.end() && equalFoldingCase(found->second, identifier)) {
        bundlePath = bundle;
        return true;
      }
    }
    return false;
  }

  std::vector<std::string> applicationsForFile(const std::string& filePath) override {
    std::vector<std::string> out;
    const std::string name = posixBasename(filePath);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return out;
    const std::string extension = name.substr(dot + 1);
    for (const std::string& bundle : installedBundles()) {
      BundleProperties properties;
      if (!readBundleProperties(bundle, properties)) continue;
      for (const std::string& declared : properties.documentExtensions) {
        if (equalFoldingCase(declared, extension)) {
          out.push_back(bundle);
          break;
        }
      }
    }
    return out;
  }
};

AppCatalog* gInstalled = nullptr;

bool readSmallFile(const std::string& path, std::string& bytes) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int error = 0;
  return readFileBelowHome(path, kMaxPlistSize, bytes, error);
}

// The string values of a dictionary; a repeated key keeps its last value,
// and one whose last value is not a string has none.
void readStrings(plist_t dict, std::map<std::string, std::string>& strings) {
  forEachDictEntry(dict, [&](const char* key, plist_t value) {
    const char* text = nullptr;
    if (propertyListString(value, text))
      strings[key] = text;
    else
      strings.erase(key);
  });
}

// The last value of key in dict; null when there is none.
plist_t lastValue(plist_t dict, const char* key) {
  plist_t last = nullptr;
  forEachDictEntry(dict, [&](const char* entryKey, plist_t value) {
    if (strcmp(entryKey, key) == 0) last = value;
  });
  return last;
}

void readDocumentTypes(plist_t types, std::vector<std::string>& extensions) {
  forEachArrayItem(types, [&](plist_t type) {
    forEachArrayItem(lastValue(type, kExtensionsKey), [&](plist_t item) {
      const char* text = nullptr;
      if (propertyListString(item, text)) extensions.push_back(text);
    });
  });
}

}  // namespace

bool readBundleProperties(const std::string& bundlePath, BundleProperties& properties) {
  std::string bytes;
  if (!readSmallFile(bundlePath + kInfoPlist, bytes)) return false;
  PropertyList list;
  if (!list.read(bytes.data(), bytes.size())) return false;
  plist_t top = list.root();
  if (plist_get_node_type(top) != PLIST_DICT) return false;
  BundleProperties read;
  readStrings(top, read.strings);
  readDocumentTypes(lastValue(top, kDocumentTypesKey), read.documentExtensions);
  properties = std::move(read);
  return true;
}

AppCatalog& scanningAppCatalog() {
  static ScanningAppCatalog catalog;
  return catalog;
}

AppCatalog& appCatalog() { return gInstalled ? *gInstalled : scanningAppCatalog(); }

ScopedAppCatalog::ScopedAppCatalog(AppCatalog& catalog) : previous_(gInstalled) { gInstalled = &catalog; }

ScopedAppCatalog::~ScopedAppCatalog() { gInstalled = previous_; }

}  // namespace platform
