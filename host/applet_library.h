// The applet library as the host loads it: dlopen, then the four entry
// points and the run-loop call looked up by their plain names. Closed when
// the object goes.
#ifndef ZEV_HOST_APPLET_LIBRARY_H_
#define ZEV_HOST_APPLET_LIBRARY_H_

#include <string>

namespace zevhost {

// The host function that receives each status message (a command XML text,
// valid during the call only).
typedef void (*HostMessageCallback)(const char* commandXML);

struct AppletEntryPoints {
  int (*initializeApplet)(HostMessageCallback callback, const char* loadData) = nullptr;
  char* (*processMessage)(const char* commandXML) = nullptr;
  bool (*freeMemory)(void* answer) = nullptr;
  int (*finalizeApplet)() = nullptr;
  // Runs the library's main run loop for that long; may be missing.
  void (*runMainRunLoop)(double seconds) = nullptr;
};

class AppletLibrary {
 public:
  AppletLibrary() = default;
  ~AppletLibrary();
  AppletLibrary(const AppletLibrary&) = delete;
  AppletLibrary& operator=(const AppletLibrary&) = delete;

  // Loads the library and looks up the entry points. False with a reason
  // when it cannot be loaded or lacks one of the four entry points.
  bool open(const std::string& path, std::string& error);

  const AppletEntryPoints& entryPoints() const { return entryPoints_; }

 private:
  void* handle_ = nullptr;
  AppletEntryPoints entryPoints_;
};

}  // namespace zevhost

#endif  // ZEV_HOST_APPLET_LIBRARY_H_
