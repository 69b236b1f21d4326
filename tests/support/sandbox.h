// A private root for one test: a home folder, local Application Support and
// Applications folders, all under a fresh folder in /tmp, with the settings
// of the stand-in layer pointed at them. The destructor restores the settings
// and removes the folder and every semaphore set keyed on a file inside it.
#ifndef ZEV_TESTS_SUPPORT_SANDBOX_H_
#define ZEV_TESTS_SUPPORT_SANDBOX_H_

#include <map>
#include <string>
#include <vector>

namespace testing_support {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }
  const std::string& appSupport() const { return appSupport_; }
  const std::string& applications() const { return applications_; }
  // home + "/Library/Logs"
  std::string logsFolder() const { return home_ + "/Library/Logs"; }

  // Sets a setting for the life of the sandbox (restored afterwards).
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

  // A path inside the root (not created).
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // Semaphore project ids whose sets the sandbox removes at the end, for
  // every file and folder below the root (the home folder included).
  void addSemaphoreProjectId(int id) { projectIds_.push_back(id); }

  // Removes the sets now (also done by the destructor).
  void removeSemaphores() const;

 private:
  void remember(const std::string& name);

  std::string root_, home_, appSupport_, applications_;
  std::map<std::string, std::pair<bool, std::string>> saved_;
  std::vector<int> projectIds_;
};

// Helpers for files in tests.
bool writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool pathExists(const std::string& path);
void removeTree(const std::string& path);
void makeFolders(const std::string& path);

}  // namespace testing_support

#endif  // ZEV_TESTS_SUPPORT_SANDBOX_H_
