// The applet library as a host sees it: loaded with dlopen, driven through
// its exported entry points only. Status messages that reach the host's
// callback are collected. The library stays loaded until the process ends
// (each test runs in a process of its own).
#ifndef ZEV_TESTS_SUPPORT_LOADED_APPLET_H_
#define ZEV_TESTS_SUPPORT_LOADED_APPLET_H_

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

class LoadedApplet {
 public:
  using Callback = void (*)(const char*);

  LoadedApplet() {
    handle_ = dlopen(ZEV_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << dlerror();
    if (!handle_) return;
    initialize_ = reinterpret_cast<int (*)(Callback, const char*)>(dlsym(handle_, "initializeApplet"));
    process_ = reinterpret_cast<char* (*)(const char*)>(dlsym(handle_, "processMessage"));
    free_ = reinterpret_cast<bool (*)(void*)>(dlsym(handle_, "freeMemory"));
    finalize_ = reinterpret_cast<int (*)()>(dlsym(handle_, "finalizeApplet"));
    EXPECT_TRUE(initialize_ && process_ && free_ && finalize_);
    messages().clear();
  }

  bool ready() const { return initialize_ && process_ && free_ && finalize_; }

  int initialize(const char* loadData) { return initialize_(collect, loadData); }
  int initializeWithoutCallback(const char* loadData) { return initialize_(nullptr, loadData); }
  int finalize() { return finalize_(); }
  bool freeMemory(void* answer) { return free_(answer); }
  char* processRaw(const char* command) { return process_(command); }

  // One command and its answer, released as a host releases it.
  std::string process(const char* command) {
    char* answer = process_(command);
    std::string text = answer ? answer : "<null>";
    EXPECT_EQ(free_(answer), answer != nullptr);
    return text;
  }

  std::string call(const std::string& method, const std::string& xmlData = "<zevArgs/>") {
    return process(command(method, xmlData).c_str());
  }

  // A command envelope from the user interface to the applet.
  static std::string command(const std::string& method, const std::string& xmlData) {
    return "<command><message>" + method + "</message><sourceID>zevui</sourceID>"
           "<targetID>ZEVApplet</targetID><targetType>native</targetType>"
           "<targetVersion>9.0</targetVersion><sourceVersion>2.1</sourceVersion>"
           "<isAsync>false</isAsync><enableLog>true</enableLog><xmlData>" + xmlData +
           "</xmlData><windowID>w7</windowID></command>";
  }

  // Load data naming an applet folder (and so an engine beside it).
  static std::string loadData(const std::string& appletDir,
                              const std::string& allPackagesVersion = "9.0.0.23") {
    return "<CommandLineArguments><appletID>ZEVApplet</appletID><appletVersion>9.0</appletVersion>"
           "<appletDIR>" + appletDir + "</appletDIR><allPackagesVersion>" + allPackagesVersion +
           "</allPackagesVersion></CommandLineArguments>";
  }

  // The applet folder beside the stand-in engine, or beside the variant of
  // it that lacks one function.
  static std::string appletDir(const std::string& without = "") {
    std::string layout = without.empty() ? "/layout" : "/layout-without-" + without;
    return std::string(ZEV_TEST_BINARY_DIR) + layout + "/ZEVApplet";
  }

  static std::vector<std::string>& messages() {
    static std::vector<std::string> received;
    return received;
  }

 private:
  static void collect(const char* xml) { messages().push_back(xml ? xml : "<null>"); }

  void* handle_ = nullptr;
  int (*initialize_)(Callback, const char*) = nullptr;
  char* (*process_)(const char*) = nullptr;
  bool (*free_)(void*) = nullptr;
  int (*finalize_)() = nullptr;
};

// How often text occurs in haystack.
inline int occurrences(const std::string& haystack, const std::string& text) {
  int count = 0;
  for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1))
    ++count;
  return count;
}

// The lines of a file that start with prefix.
inline std::vector<std::string> linesStartingWith(const std::string& content,
                                                  const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  return found;
}

}  // namespace testing_support

#endif  // ZEV_TESTS_SUPPORT_LOADED_APPLET_H_
