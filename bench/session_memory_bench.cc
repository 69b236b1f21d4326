// Memory and temporary folder of one long applet session: the library
// loaded as a host loads it, its databases seeded by zevseed from the main
// session's seed file, and zev_getPayloadInfoForChannels asked for the main
// session's two channels call after call. Once with the icons as seeded
// (1 x 1 pixel), once with each of the six icons 30,000 bytes of its own,
// as real icons are. Printed per call, between call 2,000 (when whatever
// the first calls set up has settled) and the last: the growth of the
// process's resident memory, and of the files and bytes in the applet's
// temporary folder. Beside them the time per call over the same calls.
//
// Everything lives under a temporary root that is removed at the end.
#include <dirent.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "bench/compare.h"
#include "bench/hosted_applet.h"

namespace {

constexpr int kSettled = 2000;
constexpr int kCalls = 3000;
constexpr size_t kRealIconSize = 30000;

const char kChannels[] =
    "<channels><channelID>TavrinCore-9.0</channelID><channelID>TavrinHelp-9.0</channelID></channels>";

std::string sourceFolder() {
  std::string source = __FILE__;
  return source.substr(0, source.rfind("/bench/"));
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += two ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The main session's seed file with every icon replaced by iconSize bytes
// of its own (none when iconSize is 0: the icons as seeded).
std::string seedText(size_t iconSize) {
  const std::string seed = readText(sourceFolder() + "/host/sessions/update.seed");
  if (iconSize == 0) return seed;
  std::mt19937 random(21);
  std::istringstream in(seed);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 5, "icon ") == 0) {
      std::string bytes(iconSize, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      line = line.substr(0, line.rfind(' ') + 1) + base64(bytes);
    }
    out += line + "\n";
  }
  return out;
}

size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

struct FolderSize {
  size_t files = 0;
  size_t bytes = 0;
};

FolderSize folderSize(const std::string& folder) {
  FolderSize size;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      struct stat st;
      if (lstat((folder + "/" + entry->d_name).c_str(), &st) != 0) continue;
      ++size.files;
      size.bytes += static_cast<size_t>(st.st_size);
    }
    closedir(dir);
  }
  return size;
}

// The folder of the first icon path of an answer.
std::string iconFolder(const std::string& answer) {
  const std::string open = "<channelIconPath>";
  const size_t at = answer.find(open);
  if (at == std::string::npos) return "";
  std::string path = answer.substr(at + open.size(), answer.find('<', at + open.size()) - at - open.size());
  return dirname(&path[0]);
}

double perCall(double last, double settled) { return (last - settled) / (kCalls - kSettled); }

bool measure(const char* name, size_t iconSize) {
  bench::HostedApplet applet;
  if (!applet.load()) return false;
  const std::string& root = applet.root();
  const std::string seed = root + "/session.seed";
  std::ofstream(seed) << seedText(iconSize);
  mkdir((root + "/medium").c_str(), 0755);
  const std::string command =
      std::string(ZEV_BENCH_BINARY_DIR) + "/host/zevseed " + seed + " " + root + "/medium >/dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "session_memory_bench: zevseed could not seed the databases\n");
    applet.finish();
    return false;
  }
  applet.initialize("2024.1");
  applet.call("startApplet");

  const std::string request = bench::HostedApplet::command("zev_getPayloadInfoForChannels", kChannels);
  std::string folder;
  size_t residentSettled = 0;
  FolderSize folderSettled;
  double startNs = 0;
  for (int call = 1; call <= kCalls; ++call) {
    char* answer = applet.process(request.c_str());
    if (call == 1 && answer) folder = iconFolder(answer);
    applet.release(answer);
    if (call == kSettled) {
      residentSettled = residentBytes();
      folderSettled = folderSize(folder);
      startNs = bench::nowNs();
    }
  }
  const double callNs = (bench::nowNs() - startNs) / (kCalls - kSettled);
  const size_t residentLast = residentBytes();
  const FolderSize folderLast = folderSize(folder);
  applet.finish();
  if (folder.empty()) {
    std::fprintf(stderr, "session_memory_bench: the answers hold no icon path\n");
    return false;
  }
  std::printf("%s\n", name);
  std::printf("  resident memory:  %.1f MB after call %d, %+.0f bytes per call after that\n",
              residentSettled / 1e6, kSettled, perCall(residentLast, residentSettled));
  std::printf("  temporary folder: %zu files, %.1f MB after call %d; %+.2f files, %+.0f bytes per call after that\n",
              folderSettled.files, folderSettled.bytes / 1e6, kSettled, perCall(folderLast.files, folderSettled.files),
              perCall(folderLast.bytes, folderSettled.bytes));
  std::printf("  time:             %.1f us per call\n", callNs / 1e3);
  return true;
}

}  // namespace

int main() {
  bool ok = measure("icons as seeded (1 x 1 pixel)", 0);
  ok = measure("icons of 30,000 bytes each", kRealIconSize) && ok;
  return ok ? 0 : 1;
}
