/*
 * Gives a test a private folder tree under /tmp and an environment that points at it, and undoes
 * both afterwards. The constructor makes the tree and sets or clears the ZEV_* variables through
 * set and unset, which note the earlier value first. The destructor removes semaphore sets before
 * the files, because their keys are computed from files that must still exist, and then restores
 * the environment.
 */
#include "tests/support/sandbox.h"

#include <ftw.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

// Project ids of the system's semaphore sets: the log file locks use 11 and
// the applet's lock 2147483547; all are tried on every file.
constexpr int kDefaultProjectIds[] = {2147483547, 1, 'q', 0x51, 11};

// nftw passes its callback no context, so the list being filled is reached through this pointer,
// set just for the length of one walk.
std::vector<std::string>* gWalk = nullptr;

int collect(const char* path, const struct stat*, int, struct FTW*) {
  gWalk->push_back(path);
  return 0;
}

// Returns 0 even if the removal failed, since any other value would end the walk and leave the
// rest behind.
int removeOne(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

}  // namespace

Sandbox::Sandbox() {
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/zevtest.XXXXXX";
  char* made = mkdtemp(tmpl);
  if (!made) abort();
  root_ = made;
  home_ = root_ + "/home";
  appSupport_ = root_ + "/appsupport";
  applications_ = root_ + "/applications";
  mkdir(home_.c_str(), 0755);
  mkdir(appSupport_.c_str(), 0755);
  mkdir(applications_.c_str(), 0755);
  for (int id : kDefaultProjectIds) projectIds_.push_back(id);
  set("ZEV_HOME", home_);
  set("ZEV_APP_SUPPORT_DIR", appSupport_);
  set("ZEV_APPLICATIONS_DIR", applications_);
  set("ZEV_CONSOLE_USER", std::to_string(geteuid()));
  unset("ZEV_CLOCK");
  unset("ZEV_OS_VERSION");
  unset("ZEV_EUID");
}

Sandbox::~Sandbox() {
  removeSemaphores();
  removeTree(root_);
  for (auto& [name, old] : saved_) {
    if (old.first)
      setenv(name.c_str(), old.second.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

void Sandbox::remember(const std::string& name) {
  // The first note wins: after set "a" and then set "b", the value from before "a" is the one
  // restored.
  if (saved_.count(name)) return;
  const char* old = getenv(name.c_str());
  saved_[name] = {old != nullptr, old ? old : ""};
}

void Sandbox::set(const std::string& name, const std::string& value) {
  remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void Sandbox::unset(const std::string& name) {
  remember(name);
  unsetenv(name.c_str());
}

void Sandbox::removeSemaphores() const {
  std::vector<std::string> paths;
  gWalk = &paths;
  nftw(root_.c_str(), collect, 16, FTW_PHYS);
  gWalk = nullptr;
  for (const std::string& p : paths) {
    for (int id : projectIds_) {
      key_t key = ftok(p.c_str(), id);
      if (key == -1) continue;
      // Without IPC_CREAT this finds an existing set and creates none.
      int set = semget(key, 0, 0);
      if (set != -1) semctl(set, 0, IPC_RMID);
    }
  }
}

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

// A file that cannot be opened reads as "", just like an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool pathExists(const std::string& path) {
  // lstat looks at the link itself, so a dangling link counts as existing.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void removeTree(const std::string& path) {
  if (path.empty() || path == "/") return;
  // FTW_DEPTH visits contents before their folder, which must be empty to be removed; FTW_PHYS
  // keeps the walk from following links out of the tree.
  nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

void makeFolders(const std::string& path) {
  std::string partial;
  std::stringstream ss(path);
  std::string piece;
  if (!path.empty() && path[0] == '/') partial = "";
  while (std::getline(ss, piece, '/')) {
    if (piece.empty()) continue;
    partial += "/" + piece;
    // The result is ignored because leading folders such as /tmp usually exist already.
    mkdir(partial.c_str(), 0755);
  }
}

}  // namespace testing_support
