#include "databases/app_lookup.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "databases/veski_files.h"
#include "databases/veski_guard.h"
#include "logging/logger.h"
#include "platform/app_catalog.h"

namespace {

constexpr char kProbeTemplate[] = "/tmp/.tempdirXXXXXXXX";
constexpr char kProbeFilePrefix[] = "test.";
constexpr char kBundlePathKey[] = "ApplicationBundlePath";
constexpr char kIdentifierKey[] = "CFBundleIdentifier";
constexpr char kVersionKey[] = "CFBundleVersion";
constexpr char kShortVersionKey[] = "CFBundleShortVersionString";
constexpr const char* kTrashMarks[] = {"/.Trash/", "/.Trashes/"};
// Written to the applet's log target, when the applet has one.
constexpr char kLogTarget[] = "KRV";
constexpr char kLogDomain[] = "KRV";
constexpr char kLogComponent[] = "Native-Utils";
constexpr char kSkippedLine[] =
    "Installed application lookup: reading budget of bundle lists spent, %zu bundles not read";

void addBundleInfo(const std::string& path, const platform::BundleProperties& properties, NativeBundleInfo& info) {
  for (const auto& entry : properties.strings) {
    // The bundle's place is where it was found, whatever its plist claims.
    if (entry.first != kBundlePathKey) info.emplace(entry.first, entry.second);
  }
  info.emplace(kBundlePathKey, path);
}

bool nrReadBundleInfo(const std::string& path, NativeBundleInfo& info) {
  platform::BundleProperties properties;
  if (!platform::readBundleProperties(path, properties)) return false;
  addBundleInfo(path, properties, info);
  return true;
}

// An empty file "test.<extension>" in a fresh folder below /tmp; both are
// removed when the probe goes, also when building it failed half-way.
class Probe {
 public:
  explicit Probe(const std::string& extension) {
    // mkdtemp fills the template in place: no allocation after it succeeds.
    folder_.path = kProbeTemplate;
    if (!mkdtemp(&folder_.path[0])) {
      // The template names no folder of ours after a failure; clearing it keeps the destructor
      // from trying to remove it.
      folder_.path.clear();
      return;
    }
    std::string file;
    if (!veskiPathAppend(folder_.path, kProbeFilePrefix + extension, file)) return;
    // O_EXCL makes the open fail if the name already exists, so the file removed later is one
    // created here.
    int fd = open(file.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    close(fd);
    // The path is handed over only once the file exists, and swap cannot throw, so a created file
    // always gets its remover. A path left empty makes ready() false.
    file_.path.swap(file);
  }
  bool ready() const { return !file_.path.empty(); }
  const std::string& file() const { return file_.path; }

 private:
  // Removal sits in members because a constructor that throws does not run its own class's
  // destructor, yet does destroy the members already built. rmdir removes just empty folders, so
  // the file has to go first.
  struct RemoveFolder {
    std::string path;
    ~RemoveFolder() {
      if (!path.empty()) rmdir(path.c_str());
    }
  };
  struct RemoveFile {
    std::string path;
    ~RemoveFile() {
      if (!path.empty()) remove(path.c_str());
    }
  };
  RemoveFolder folder_;  // declared first: removed last
  RemoveFile file_;
};

// An extension that cannot put the probe file anywhere but in its folder.
bool probeable(const std::string& extension) {
  // The prefix "test." takes 5 bytes, so with a NAME_MAX of 255 an extension may have up to 250.
  return extension.find('/') == std::string::npos &&
         sizeof kProbeFilePrefix - 1 + extension.size() <= static_cast<size_t>(NAME_MAX);
}

// The candidates, each with the list the catalog read of it: no list is
// read twice.
platform::CatalogAnswer candidatesFor(const NativeProductInfo& info) {
  platform::AppCatalog& catalog = platform::appCatalog();
  if (info.documentExtension && *info.documentExtension) {
    const std::string extension = info.documentExtension;
    if (!probeable(extension)) return platform::CatalogAnswer();
    Probe probe(extension);
    return probe.ready() ? catalog.answerForFile(probe.file()) : platform::CatalogAnswer();
  }
  return catalog.answerForIdentifier(info.bundleIdentifier);
}

void logSkipped(size_t skipped) {
  qira::Logger logger(kLogTarget, nullptr, kLogDomain, nullptr, kLogComponent);
  logger.warn("", kSkippedLine, skipped);
}

std::string valueOf(const NativeBundleInfo& info, const char* key) {
  auto found = info.find(key);
  return found == info.end() ? std::string() : found->second;
}

// Version "1.2" accepts "1.2.5" and also "1.20", as the first three characters are compared; "1"
// is too short and fails. The short version is consulted only when the first prefix is empty, not
// when it merely differs. An empty version makes both prefixes empty and so matches.
bool matches(const NativeBundleInfo& bundle, const std::string& identifier, const std::string& version) {
  if (valueOf(bundle, kIdentifierKey) != identifier) return false;
  std::string prefix = valueOf(bundle, kVersionKey).substr(0, version.size());
  if (prefix.empty()) prefix = valueOf(bundle, kShortVersionKey).substr(0, version.size());
  return prefix == version;
}

// The slashes on both sides make a mark match a whole folder name, so "/.Trashed/" does not count.
bool inTrash(const std::string& path) {
  for (const char* mark : kTrashMarks)
    if (path.find(mark) != std::string::npos) return true;
  return false;
}

void copyCut(char (&buffer)[kNativePathCapacity], const std::string& text) {
  const size_t length = text.size() < kNativePathCapacity - 1 ? text.size() : kNativePathCapacity - 1;
  memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace

extern "C" int nrGetNative_InstallState(NativeProductInfo* info) {
  if (!info || !info->bundleIdentifier || !info->version) return kVeskErrFailed;
  info->installed = false;
  info->installFolder[0] = '\0';
  info->bundlePath[0] = '\0';
  return veski::guarded([&]() -> veskiResult {
    const std::string identifier = info->bundleIdentifier;
    const std::string version = info->version;
    const platform::CatalogAnswer candidates = candidatesFor(*info);
    if (candidates.skipped > 0) logSkipped(candidates.skipped);
    for (const platform::CatalogBundle& found : candidates.bundles) {
      const std::string& candidate = found.path;
      NativeBundleInfo bundle;
      addBundleInfo(candidate, found.properties, bundle);
      if (!matches(bundle, identifier, version) || inTrash(candidate)) continue;
      std::string parent;
      if (!veskiPathParent(candidate, parent)) continue;
      copyCut(info->bundlePath, candidate);
      copyCut(info->installFolder, parent);
      info->installed = true;
      break;
    }
    return kVeskOK;
  });
}

// The map travels as a void pointer, so the compiler cannot check it: info must point to a
// NativeBundleInfo.
bool nrGetApplicationInfo(const char* bundlePath, void* info) {
  if (!bundlePath || !info) return false;
  return veski::guardedOr(false, [&] { return nrReadBundleInfo(bundlePath, *static_cast<NativeBundleInfo*>(info)); });
}
