/*
 * Works out which program starts a payload by trying two routes. mediaRoute combines the installed
 * folder from the payload database with the AppLaunch path from the media database. When that
 * yields nothing, configuredValues, xrdValues and defaultValues fill one shared AppValues array in
 * turn, and applicationRoute uses it to find an installed bundle and its executable. The order of
 * the three matters, because the later ones replace or complete what the earlier ones left.
 * SessionHolder owns the opened sessions, so early returns close them too.
 */
#include "databases/app_launch_path.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "databases/app_lookup.h"
#include "databases/config_database.h"
#include "databases/media_database.h"
#include "databases/payload_database.h"
#include "databases/payload_location.h"
#include "databases/veski_files.h"
#include "databases/veski_guard.h"

namespace {

constexpr char kAppLaunchStart[] = "<AppLaunch path=\"";
constexpr char kAppLaunchEnd[] = "\"";
constexpr char kPayloadInfoKey[] = "PayloadInfo";
constexpr char kInstallDirToken[] = "[INSTALLDIR]";
constexpr char kWirelinkCodeKey[] = "WirelinkCode";
constexpr char kXrdFolder[] = "XRD";
constexpr char kDataKeyStart[] = "<Data key=\"";
constexpr char kDataKeyEnd[] = "\">";
constexpr char kDataValueEnd[] = "<";
constexpr char kExecutableKey[] = "CFBundleExecutable";
constexpr char kExecutableFolder[] = "/Contents/MacOS/";
constexpr char kBundleSuffix[] = ".app";
constexpr char kFieldSeparator = ',';
constexpr int kPayloadDomain = 0;
constexpr int kConfigDomain = 1;

// The application keys, in the order every source fills them.
enum AppKey { kBundleIdentifier, kBundleVersion, kBundleExtension, kProductCode, kAppKeyCount };
// Indexed by AppKey, so both must keep the same order. The texts serve twice: as keys in the
// configuration database and as key attributes of the Data elements in an XRD file.
constexpr const char* kAppKeys[kAppKeyCount] = {"BundleIdentifier", "BundleVersion", "BundleExtension",
                                                "MSIProductCode"};
// An empty string means that no source has supplied the value yet.
typedef std::string AppValues[kAppKeyCount];

// A session that is closed when it goes, only when it was opened.
typedef std::unique_ptr<VeskiSession, veskiResult (*)(VeskiSession*)> SessionHolder;

// Answers "" as soon as a piece is missing, which sends pdbGetAppLaunchPath on to the application
// route. The folder is fetched first because without it the token cannot be replaced. With folder
// "/Applications/X", the path "[INSTALLDIR]/X.app" becomes "/Applications/X/X.app".
std::string mediaRoute(const char* payloadID) {
  VeskiSession* opened = nullptr;
  if (pdbOpenSessionNoCreate(&opened, kVeskOpenReadOnly) != kVeskOK) return std::string();
  SessionHolder pdb(opened, pdbCloseSession);
  int location = kPdbLocationUnknown;
  const char* folderText = nullptr;
  pdbGetInstalledPayloadState(pdb.get(), payloadID, &location, &folderText);
  if (!folderText) return std::string();
  const std::string folder = folderText;

  std::string path;
  // The pdb holder owns the first session by now; clearing the pointer keeps it from being taken
  // for the media session, which has a different close function.
  opened = nullptr;
  if (mdbOpenSessionNoCreate(&opened, kVeskOpenReadOnly) == kVeskOK && opened) {
    SessionHolder media(opened, mdbCloseSession);
    const char* info = nullptr;
    mdbGetPayloadData(media.get(), payloadID, kPayloadDomain, kPayloadInfoKey, &info);
    if (info) path = pdbiExtractBetween(info, kAppLaunchStart, kAppLaunchEnd);
  }
  pdbiReplaceAll(path, kInstallDirToken, folder);
  return path;
}

// Looks up each key under the payload ID first, then under the payload's WirelinkCode as a second
// subdomain. A key found in neither place leaves its entry untouched.
void configuredValues(const char* payloadID, AppValues& values) {
  VeskiSession* opened = nullptr;
  if (zmrOpenSessionNoCreate(&opened, true) != kVeskOK || !opened) return;
  SessionHolder config(opened, zmrCloseSession);
  const char* codeText = nullptr;
  std::string code;
  const bool haveCode =
      zmrGetDomainData(config.get(), kConfigDomain, payloadID, kWirelinkCodeKey, &codeText) == kVeskOK && codeText;
  if (haveCode) code = codeText;
  for (int key = 0; key < kAppKeyCount; ++key) {
    const char* value = nullptr;
    if (zmrGetDomainData(config.get(), kConfigDomain, payloadID, kAppKeys[key], &value) != kVeskOK) value = nullptr;
    // A row may exist with a NULL value, which answers kVeskOK and a null pointer; that falls back
    // to the code just as a missing row does.
    if (!value && haveCode &&
        zmrGetDomainData(config.get(), kConfigDomain, code.c_str(), kAppKeys[key], &value) != kVeskOK)
      value = nullptr;
    if (value) values[key] = value;
  }
}

// The XRD file of a payload: the first, in sorted order, whose path below
// the XRD folder holds the payload ID (the folder's own path never counts).
std::string xrdFileFor(const std::string& payloadID) {
  if (payloadID.empty()) return std::string();
  const std::string maker = veskiGetFolder(kVeskiFolderAppSupport);
  std::string folder;
  if (maker.empty() || !veskiPathAppend(maker, kXrdFolder, folder)) return std::string();
  std::vector<std::string> files;
  veskiFolderGetFiles(folder, files, false);
  // Sorting makes the choice independent of the order in which the folder is listed when several
  // files match.
  std::sort(files.begin(), files.end());
  // Skips the folder and the slash after it: for "/a/XRD" the search starts at index 7, the first
  // character of what follows "/a/XRD/".
  const size_t below = folder.size() + 1;
  for (const std::string& file : files)
    if (file.size() > below && file.find(payloadID, below) != std::string::npos) return file;
  return std::string();
}

void xrdValues(const std::string& payloadID, AppValues& values) {
  const std::string file = xrdFileFor(payloadID);
  std::vector<char> bytes;
  if (file.empty() || !veskiLoadFileContent(file, bytes)) return;
  const std::string content(bytes.begin(), bytes.end());
  for (int key = 0; key < kAppKeyCount; ++key) {
    std::string value =
        pdbiExtractBetween(content, std::string(kDataKeyStart) + kAppKeys[key] + kDataKeyEnd, kDataValueEnd);
    // A text found here replaces the configured one; a missing or empty element keeps it. From
    // <Data key="BundleVersion">1.2</Data> the value is "1.2", ended by the next "<".
    if (!value.empty()) values[key].swap(value);
  }
}

// Must run last, as it fills gaps. The product code becomes the whole payload ID before the split,
// so a fourth field can still replace it. Splitting happens only while the identifier is empty:
// "com.example.app,2.1" sets identifier and version and leaves the extension as it was.
void defaultValues(const std::string& payloadID, AppValues& values) {
  if (values[kProductCode].empty()) values[kProductCode] = payloadID;
  if (!values[kBundleIdentifier].empty() || payloadID.empty()) return;
  size_t start = 0;
  for (int key = 0; key < kAppKeyCount; ++key) {
    const size_t end = payloadID.find(kFieldSeparator, start);
    // The last field has no separator behind it and runs to the end of the ID. An empty field
    // counts as a value: "a,,txt" sets the version to "". Fields after the fourth are ignored.
    values[key] = payloadID.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// The executable's name must stay a name inside Contents/MacOS.
bool safeExecutableName(const std::string& name) {
  // Any ".." is refused, even inside a name such as "a..b"; applicationRoute then answers the
  // bundle itself.
  return name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

std::string applicationRoute(const AppValues& values) {
  NativeProductInfo info;
  memset(&info, 0, sizeof info);
  // The request borrows these texts, so values must outlive the lookup call.
  info.bundleIdentifier = values[kBundleIdentifier].c_str();
  info.version = values[kBundleVersion].c_str();
  info.documentExtension = values[kBundleExtension].c_str();
  nrGetNative_InstallState(&info);
  const std::string bundle = info.bundlePath;
  // The lookup's return code does not tell found from not found; an empty bundlePath does.
  if (bundle.empty()) return bundle;

  NativeBundleInfo bundleInfo;
  nrGetApplicationInfo(bundle.c_str(), &bundleInfo);
  auto found = bundleInfo.find(kExecutableKey);
  std::string executable = found == bundleInfo.end() ? std::string() : found->second;
  // Without a CFBundleExecutable entry, or when the bundle information could not be read, the
  // bundle's own name is used: "/Applications/Foo.app" gives "Foo" and the candidate
  // "/Applications/Foo.app/Contents/MacOS/Foo".
  if (executable.empty()) {
    veskiPathBasename(bundle, executable);
    const size_t suffix = sizeof kBundleSuffix - 1;
    if (executable.size() >= suffix && executable.compare(executable.size() - suffix, suffix, kBundleSuffix) == 0)
      executable.resize(executable.size() - suffix);
  }
  if (!safeExecutableName(executable)) return bundle;
  const std::string candidate = bundle + kExecutableFolder + executable;
  return veskiFileExists(candidate) ? candidate : bundle;
}

}  // namespace

std::string pdbiExtractBetween(const std::string& text, const std::string& startMarker,
                               const std::string& endMarker) {
  const size_t start = text.find(startMarker);
  if (start == std::string::npos) return std::string();
  const size_t from = start + startMarker.size();
  // Searching from behind the start marker matters for the AppLaunch path, whose start marker
  // itself ends in the quote that is also the end marker.
  const size_t end = text.find(endMarker, from);
  if (end == std::string::npos) return std::string();
  return text.substr(from, end - from);
}

void pdbiReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // An empty text is found at every position, so the loop below would never end.
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

extern "C" veskiResult pdbGetAppLaunchPath(const char* payloadID, char* buffer, size_t* size) {
  return veski::guarded([&]() -> veskiResult {
    if (!payloadID || !size) return kVeskErrBadArgument;
    std::string path = mediaRoute(payloadID);
    if (path.empty()) {
      AppValues values;
      configuredValues(payloadID, values);
      // This test has to precede defaultValues, which fills the product code and would hide that
      // it was missing.
      if (values[kProductCode].empty() || values[kBundleIdentifier].empty()) xrdValues(payloadID, values);
      defaultValues(payloadID, values);
      path = applicationRoute(values);
    }
    if (path.empty()) return kVeskErrNotFound;
    // A capacity of 0 must not reach the subtraction below, which would wrap round to a huge
    // length. With a null buffer a caller learns just the length.
    if (buffer && *size > 0) {
      // One byte is kept for the NUL: a 12-byte path with a capacity of 5 copies 4 bytes, and
      // *size still becomes 12.
      const size_t length = std::min(path.size(), *size - 1);
      memcpy(buffer, path.data(), length);
      buffer[length] = '\0';
    }
    *size = path.size();
    return kVeskOK;
  });
}
