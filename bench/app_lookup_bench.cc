// One nrGetNative_InstallState for an absent identifier over N bundles in
// the console user's Applications folder (50,000 by default, the most one
// scan lists), so that every list the lookup admits is read. The ordinary
// bundles each have a list of their own; the costly lists are one file
// hard-linked into every bundle, as a user could plant them. The floor is
// what no lookup avoids: listing the folder, looking at each bundle and
// its Info.plist, and reading the bytes of each distinct list file once.
//
//   app_lookup_bench [N] [LIST...]
//
// LIST: "ordinary", or a number: the heavy list of that place in
// heavyLists() (tests/support/planted_plists.h), as the program lists them
// with "list". None: all of them.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "databases/app_lookup.h"
#include "tests/support/bundle_lists.h"

namespace {

constexpr size_t kDefaultBundles = 50000;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

bool writeFile(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && ok;
}

struct List {
  std::string name;
  std::string bytes;  // of the one file linked into every bundle; none for ordinary
};

std::vector<List> allLists() {
  std::vector<List> lists = {{"ordinary", std::string()}};
  for (const testing_support::HeavyList& heavy : testing_support::heavyLists())
    lists.push_back({heavy.name, testing_support::expandRuns(heavy.runs, 4 * 1024 * 1024)});
  return lists;
}

// N bundles below apps, named so that they come in the order made.
bool layOut(const std::string& apps, const List& list, size_t bundles) {
  const bool ownFile = list.bytes.empty();
  const std::string first = apps + "/../first.plist";
  if (!ownFile && !writeFile(first, list.bytes)) return false;
  for (size_t i = 0; i < bundles; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/B%06zu.app", i);
    const std::string contents = apps + name + "/Contents";
    if (mkdir((apps + name).c_str(), 0755) != 0 || mkdir(contents.c_str(), 0755) != 0) return false;
    const std::string plist = contents + "/Info.plist";
    if (ownFile ? !writeFile(plist, testing_support::ordinaryList("com.tavrin.bench" + std::to_string(i)))
                     : link(first.c_str(), plist.c_str()) != 0)
      return false;
  }
  return true;
}

// The floor: the folder listed, each bundle and its list looked at, each
// distinct list file read once.
size_t floorRead(const std::string& apps) {
  size_t bytes = 0;
  DIR* dir = opendir(apps.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(dir);
  std::set<ino_t> read;
  std::vector<char> buffer(1 << 16);
  for (const std::string& name : names) {
    struct stat st;
    const std::string bundle = apps + "/" + name, plist = bundle + "/Contents/Info.plist";
    if (lstat(bundle.c_str(), &st) != 0 || lstat(plist.c_str(), &st) != 0 || !read.insert(st.st_ino).second)
      continue;
    int fd = open(plist.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) bytes += static_cast<size_t>(n);
    close(fd);
  }
  return bytes;
}

bool lookUp() {
  NativeProductInfo info;
  memset(&info, 0, sizeof info);
  info.bundleIdentifier = "com.tavrin.absent";
  info.version = "";
  return nrGetNative_InstallState(&info) == 0 && !info.installed;
}

}  // namespace

int main(int argc, char** argv) {
  size_t bundles = kDefaultBundles;
  int at = 1;
  if (at < argc && argv[at][0] >= '0' && argv[at][0] <= '9') bundles = strtoul(argv[at++], nullptr, 10);
  const std::vector<List> lists = allLists();
  std::vector<const List*> chosen;
  for (; at < argc; ++at) {
    if (strcmp(argv[at], "list") == 0) {
      for (size_t i = 0; i < lists.size(); ++i) std::printf("%zu %s\n", i, lists[i].name.c_str());
      return 0;
    }
    const size_t index = strcmp(argv[at], "ordinary") == 0 ? 0 : strtoul(argv[at], nullptr, 10);
    if (index < lists.size()) chosen.push_back(&lists[index]);
  }
  if (chosen.empty())
    for (const List& list : lists) chosen.push_back(&list);

  char root[] = "/tmp/app-lookup-bench-XXXXXX";
  if (!mkdtemp(root)) return 1;
  const std::string home = std::string(root) + "/home", apps = home + "/Applications";
  const std::string local = std::string(root) + "/Applications", support = std::string(root) + "/Support";
  for (const std::string& folder : {home, apps, local, support}) mkdir(folder.c_str(), 0755);
  setenv("ZEV_HOME", home.c_str(), 1);
  setenv("ZEV_APPLICATIONS_DIR", local.c_str(), 1);
  setenv("ZEV_APP_SUPPORT_DIR", support.c_str(), 1);

  int status = 0;
  for (const List* list : chosen) {
    nftw(apps.c_str(), removeEntry, 64, FTW_DEPTH | FTW_PHYS);
    mkdir(apps.c_str(), 0755);
    if (!layOut(apps, *list, bundles)) {
      std::fprintf(stderr, "could not lay out %zu bundles of %s\n", bundles, list->name.c_str());
      status = 1;
      break;
    }
    bench::Options options;
    options.iterations = 1;
    options.rounds = 3;
    options.unit = "lookup";
    bool answered = true;
    const bench::Result result = bench::compare(
        list->name + " x" + std::to_string(bundles), options, [&] { answered = lookUp() && answered; },
        [&] { floorRead(apps); });
    std::printf("  %s: one lookup %.3f s (median %.3f s), floor %.3f s%s\n", list->name.c_str(), result.pathNs / 1e9,
                result.medianPathNs / 1e9, result.floorNs / 1e9, answered ? "" : "  WRONG ANSWER");
  }
  nftw(root, removeEntry, 64, FTW_DEPTH | FTW_PHYS);
  return status ? status : bench::finish();
}
