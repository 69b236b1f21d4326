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
//
// One look through the scanning catalog ends in bounded time whatever the
// console user's folders hold: it lists at most 50,000 entries below each
// Applications folder, and reads the lists of the console user's bundles
// (and of any below another user's home) only until their cost, as
// PropertyList::cost() counts it, reaches the reading budget; the bundles
// after that are skipped and counted. The local Applications folder, which
// only administrators write, is read whole.
#ifndef ZEV_PLATFORM_APP_CATALOG_H_
#define ZEV_PLATFORM_APP_CATALOG_H_

#include <cstddef>
#include <cstdint>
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
// The same, with the work the read took in cost() units, also when it
// failed: a file refused before its list was parsed counts as a list as
// large as the size cap, since it may have been read up to there.
bool readBundleProperties(const std::string& bundlePath, BundleProperties& properties, uint64_t& cost);

// A bundle a catalog found, with what its list said when it was read.
struct CatalogBundle {
  std::string path;
  BundleProperties properties;
};

// What one look through a catalog found.
struct CatalogAnswer {
  std::vector<CatalogBundle> bundles;
  // Bundles passed over unread because the reading budget was spent.
  size_t skipped = 0;
};

class AppCatalog {
 public:
  virtual ~AppCatalog() = default;
  // The first bundle whose CFBundleIdentifier equals identifier, letter case
  // aside; false when there is none.
  virtual bool bundleForIdentifier(const std::string& identifier, std::string& bundlePath) = 0;
  // The bundles that declare the extension of filePath's name (letter case
  // aside) among their document types; none for a name without extension.
  virtual std::vector<std::string> applicationsForFile(const std::string& filePath) = 0;

  // The same answers, each bundle with the properties read to find it, so
  // that a caller never reads a list twice. By default the two above are
  // asked and each bundle they give is read once here; a bundle that cannot
  // be read is left out.
  virtual CatalogAnswer answerForIdentifier(const std::string& identifier);
  virtual CatalogAnswer answerForFile(const std::string& filePath);
};

// The catalog in use: the one a ScopedAppCatalog put in place, else the
// scanning catalog.
AppCatalog& appCatalog();

// The scanning catalog, whatever is in place.
AppCatalog& scanningAppCatalog();

// The reading budget of one look, in cost() units. 50,000 ordinary lists
// fit in it (one of 1.3 KB costs about 4,700; 6,700 would still fit), and
// the costliest lists read within it take seconds at most: the budget and
// the one list that may pass it are about 365 million units, some 5 ns
// each for the slowest lists that read in linear time.
constexpr uint64_t kDefaultReadBudget = uint64_t(320) << 20;

// Sets the budget of the looks that follow (a test shows with a small one
// what kDefaultReadBudget does at scale); answers the one it replaces.
uint64_t setReadBudget(uint64_t budget);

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
