// The application catalog: which application bundles are installed, the
// bundle for an identifier, the applications that open a file, and what a
// bundle's Info.plist says.
//
// An application bundle is a folder whose name ends in ".app" and that holds
// "Contents/Info.plist", a property list in the binary or the XML form. The scanning catalog looks
// for bundles in the local Applications folder, then in the console user's
// "Applications" folder, up to four folder levels deep, never following a
// symbolic link nor descending into a bundle; each folder's bundles come in
// byte order of their paths, so every answer has a fixed order. A test puts
// a catalog of its own in place with ScopedAppCatalog.
#ifndef ZEV_PLATFORM_APP_CATALOG_H_
#define ZEV_PLATFORM_APP_CATALOG_H_

#include <map>
#include <string>
#include <vector>

namespace platform {

// What a bundle's Info.plist says: the string values of its top dictionary
// (a repeated key keeps its last value, which may be no string) and the file
// extensions listed under CFBundleDocumentTypes / CFBundleTypeExtensions, in
// the list's order.
struct BundleProperties {
  std::map<std::string, std::string> strings;
  std::vector<std::string> documentExtensions;
};

// Reads bundlePath + "/Contents/Info.plist"; false when it is missing, not
// a regular file (a link is not followed), too large, or not a property list
// whose top value is a dictionary.
bool readBundleProperties(const std::string& bundlePath, BundleProperties& properties);

class AppCatalog {
 public:
  virtual ~AppCatalog() = default;
  // The first bundle whose CFBundleIdentifier equals identifier, letter case
  // aside; false when there is none.
  virtual bool bundleForIdentifier(const std::string& identifier, std::string& bundlePath) = 0;
  // The bundles that declare the extension of filePath's name (letter case
  // aside) among their document types; none for a name without extension.
  virtual std::vector<std::string> applicationsForFile(const std::string& filePath) = 0;
};

// The catalog in use: the one a ScopedAppCatalog put in place, else the
// scanning catalog.
AppCatalog& appCatalog();

// The scanning catalog, whatever is in place.
AppCatalog& scanningAppCatalog();

// Puts a catalog in place for its own lifetime (the innermost one wins).
class ScopedAppCatalog {
 public:
  explicit ScopedAppCatalog(AppCatalog& catalog);
  ~ScopedAppCatalog();
  ScopedAppCatalog(const ScopedAppCatalog&) = delete;
  ScopedAppCatalog& operator=(const ScopedAppCatalog&) = delete;

 private:
  AppCatalog* previous_;
};

}  // namespace platform

#endif  // ZEV_PLATFORM_APP_CATALOG_H_
