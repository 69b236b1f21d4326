// The applet library as a host loads it, for the benchmarks: a temporary
// root with the home and Application Support folders that the stand-in
// platform is pointed at, the library loaded with dlopen and driven through
// its exported entry points only, with the stand-in engine beside the
// applet folder. finish() ends the applet and removes the root.
#ifndef ZEV_BENCH_HOSTED_APPLET_H_
#define ZEV_BENCH_HOSTED_APPLET_H_

#include <dlfcn.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace bench {

class HostedApplet {
 public:
  using Callback = void (*)(const char*);

  // Makes the root (home with its Logs folder, Application Support) and
  // loads the library; false, with a line on stderr, when either fails.
  bool load() {
    char root[] = "/tmp/zevbench.XXXXXX";
    if (!mkdtemp(root)) return fail("no temporary root");
    root_ = root;
    const std::string home = root_ + "/home", support = root_ + "/appsupport";
    for (const std::string& folder : {home, home + "/Library", home + "/Library/Logs", support})
      mkdir(folder.c_str(), 0755);
    setenv("ZEV_HOME", home.c_str(), 1);
    setenv("ZEV_APP_SUPPORT_DIR", support.c_str(), 1);
    setenv("ZEV_CONSOLE_USER", std::to_string(geteuid()).c_str(), 1);
    unsetenv("TIDEWELL_SCENARIO");
    unsetenv("TIDEWELL_CALL_LOG");
    void* handle = dlopen(ZEV_BENCH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(dlerror());
    initialize_ = reinterpret_cast<int (*)(Callback, const char*)>(dlsym(handle, "initializeApplet"));
    process_ = reinterpret_cast<char* (*)(const char*)>(dlsym(handle, "processMessage"));
    release_ = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "freeMemory"));
    finalize_ = reinterpret_cast<int (*)()>(dlsym(handle, "finalizeApplet"));
    if (!initialize_ || !process_ || !release_ || !finalize_) return fail("the applet lacks an entry point");
    return true;
  }

  // initializeApplet with load data naming the applet folder beside the
  // stand-in engine; status messages are dropped.
  void initialize(const std::string& allPackagesVersion) {
    const std::string loadData = std::string("<CommandLineArguments><appletDIR>") + ZEV_BENCH_BINARY_DIR +
                                 "/layout/ZEVApplet</appletDIR><allPackagesVersion>" + allPackagesVersion +
                                 "</allPackagesVersion></CommandLineArguments>";
    initialize_([](const char*) {}, loadData.c_str());
    initialized_ = true;
  }

  char* process(const char* command) { return process_(command); }
  void release(char* answer) { release_(answer); }

  // One command and its answer, released as a host releases it.
  std::string call(const std::string& method, const std::string& xmlData = "<zevArgs/>") {
    char* answer = process_(command(method, xmlData).c_str());
    std::string text = answer ? answer : "";
    release_(answer);
    return text;
  }

  // endApplet and finalizeApplet when the applet was initialised, then the
  // root removed.
  void finish() {
    if (initialized_) {
      call("endApplet");
      finalize_();
      initialized_ = false;
    }
    if (!root_.empty())
      nftw(root_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
           16, FTW_DEPTH | FTW_PHYS);
    root_.clear();
  }

  const std::string& root() const { return root_; }

  // A command envelope from the user interface to the applet.
  static std::string command(const std::string& method, const std::string& xmlData) {
    return "<command><message>" + method + "</message><sourceID>zevui</sourceID>"
           "<targetID>ZEVApplet</targetID><targetType>native</targetType><targetVersion>9.0</targetVersion>"
           "<sourceVersion>2.1</sourceVersion><isAsync>false</isAsync><enableLog>true</enableLog>"
           "<xmlData>" + xmlData + "</xmlData><windowID>w7</windowID></command>";
  }

 private:
  static bool fail(const char* what) {
    std::fprintf(stderr, "bench: %s\n", what);
    return false;
  }

  std::string root_;
  bool initialized_ = false;
  int (*initialize_)(Callback, const char*) = nullptr;
  char* (*process_)(const char*) = nullptr;
  bool (*release_)(void*) = nullptr;
  int (*finalize_)() = nullptr;
};

}  // namespace bench

#endif  // ZEV_BENCH_HOSTED_APPLET_H_
