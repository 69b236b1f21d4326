#include "platform/app_catalog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

void scanFolder(const std::string& folder, int depth, std::vector<std::string>& bundles, size_t& entries) {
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
    if (entries == 0) break;
    --entries;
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
    if (depth < kMaxDepth) scanFolder(path, depth + 1, bundles, entries);
  }
}

struct ScannedBundle {
  std::string path;
  bool charged;  // its list's cost is drawn from the reading budget
};

// Every bundle, the local Applications folder's first. Each folder has its
// own entries, so that a full one leaves the other whole. The console
// user's lists are charged whoever runs the scan; the local folder's only
// when it lies below another user's home, as the home rule sees it.
std::vector<ScannedBundle> installedBundles() {
  std::string home, user;
  if (consoleUserHome(home)) user = (home == "/" ? "" : home) + kUserApplications;
  std::vector<std::pair<std::string, bool>> roots;
  std::string local;
  if (localApplicationsFolder(local)) roots.emplace_back(local, local == user || belowOtherUsersHome(local + "/"));
  if (!user.empty() && (roots.empty() || roots.front().first != user)) roots.emplace_back(user, true);
  std::vector<ScannedBundle> all;
  for (const auto& root : roots) {
    std::vector<std::string> bundles;
    size_t entries = kMaxEntries;
    scanFolder(root.first, 1, bundles, entries);
    std::sort(bundles.begin(), bundles.end());
    for (std::string& bundle : bundles) all.push_back({std::move(bundle), root.second});
  }
  return all;
}

std::atomic<uint64_t> gReadBudget{kDefaultReadBudget};

// The bundles, in scan order, whose list is read and wanted, each read once;
// with first, only the first such. Once the charged lists have cost the
// budget, every later charged bundle is skipped unread: the last list read
// may pass the budget by its own cost, at most that of one list.
template <typename Wanted>
CatalogAnswer readInstalled(bool first, Wanted&& wanted) {
  CatalogAnswer answer;
  const uint64_t budget = gReadBudget;
  uint64_t spent = 0;
  for (ScannedBundle& bundle : installedBundles()) {
    if (bundle.charged && spent >= budget) {
      ++answer.skipped;
      continue;
    }
    BundleProperties properties;
    uint64_t cost = 0;
    const bool read = readBundleProperties(bundle.path, properties, cost);
    if (bundle.charged) spent += cost;
    if (!read || !wanted(properties)) continue;
    answer.bundles.push_back({std::move(bundle.path), std::move(properties)});
    if (first) break;
  }
  return answer;
}

std::vector<std::string> pathsOf(const CatalogAnswer& answer) {
  std::vector<std::string> paths;
  for (const CatalogBundle& bundle : answer.bundles) paths.push_back(bundle.path);
  return paths;
}

class ScanningAppCatalog : public AppCatalog {
 public:
  bool bundleForIdentifier(const std::string& identifier, std::string& bundlePath) override {
    CatalogAnswer answer = answerForIdentifier(identifier);
    if (answer.bundles.empty()) return false;
    bundlePath = answer.bundles.front().path;
    return true;
  }

  std::vector<std::string> applicationsForFile(const std::string& filePath) override {
    return pathsOf(answerForFile(filePath));
  }

  CatalogAnswer answerForIdentifier(const std::string& identifier) override {
    return readInstalled(true, [&](const BundleProperties& properties) {
      auto found = properties.strings.find(kIdentifierKey);
      return found != properties.strings.end() && equalFoldingCase(found->second, identifier);
    });
  }

  CatalogAnswer answerForFile(const std::string& filePath) override {
    const std::string name = posixBasename(filePath);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return CatalogAnswer();
    const std::string extension = name.substr(dot + 1);
    return readInstalled(false, [&](const BundleProperties& properties) {
      for (const std::string& declared : properties.documentExtensions)
        if (equalFoldingCase(declared, extension)) return true;
      return false;
    });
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

static bool readBundleProperties(const std::string& bundlePath, BundleProperties& properties, PropertyList& list) {
  std::string bytes;
  if (!readSmallFile(bundlePath + kInfoPlist, bytes)) return false;
  if (!list.read(bytes.data(), bytes.size())) return false;
  plist_t top = list.root();
  if (plist_get_node_type(top) != PLIST_DICT) return false;
  BundleProperties read;
  readStrings(top, read.strings);
  readDocumentTypes(lastValue(top, kDocumentTypesKey), read.documentExtensions);
  properties = std::move(read);
  return true;
}

bool readBundleProperties(const std::string& bundlePath, BundleProperties& properties, uint64_t& cost) {
  PropertyList list;
  const bool read = readBundleProperties(bundlePath, properties, list);
  // No parse: a file that grew past the cap while it was read is refused
  // only after up to kMaxPlistSize bytes.
  cost = list.cost() > 0 ? list.cost() : kMaxPlistSize;
  return read;
}

bool readBundleProperties(const std::string& bundlePath, BundleProperties& properties) {
  uint64_t cost = 0;
  return readBundleProperties(bundlePath, properties, cost);
}

CatalogAnswer AppCatalog::answerForIdentifier(const std::string& identifier) {
  CatalogAnswer answer;
  CatalogBundle bundle;
  if (bundleForIdentifier(identifier, bundle.path) && readBundleProperties(bundle.path, bundle.properties))
    answer.bundles.push_back(std::move(bundle));
  return answer;
}

CatalogAnswer AppCatalog::answerForFile(const std::string& filePath) {
  CatalogAnswer answer;
  for (std::string& path : applicationsForFile(filePath)) {
    CatalogBundle bundle;
    bundle.path = std::move(path);
    if (readBundleProperties(bundle.path, bundle.properties)) answer.bundles.push_back(std::move(bundle));
  }
  return answer;
}

uint64_t setReadBudget(uint64_t budget) {
  return gReadBudget.exchange(budget);
}

AppCatalog& scanningAppCatalog() {
  static ScanningAppCatalog catalog;
  return catalog;
}

AppCatalog& appCatalog() { return gInstalled ? *gInstalled : scanningAppCatalog(); }

ScopedAppCatalog::ScopedAppCatalog(AppCatalog& catalog) : previous_(gInstalled) { gInstalled = &catalog; }

ScopedAppCatalog::~ScopedAppCatalog() { gInstalled = previous_; }

}  // namespace platform
