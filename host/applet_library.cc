/*
 * Loads a shared library and resolves its entry points into a table that callers read through
 * entryPoints(). Those pointers lead into the library, so they must not be called once this object
 * is gone.
 */
#include "host/applet_library.h"

#include <dlfcn.h>

namespace zevhost {

namespace {

template <typename Fn>
bool bind(void* handle, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(handle, name));
  return out != nullptr;
}

}  // namespace

AppletLibrary::~AppletLibrary() {
  if (handle_) dlclose(handle_);
}

bool AppletLibrary::open(const std::string& path, std::string& error) {
  if (handle_) {
    error = "a library is loaded already";
    return false;
  }
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error = why ? why : "cannot load " + path;
    return false;
  }
  // Collected in a local table first: entryPoints_ changes only after the four required names are
  // found.
  AppletEntryPoints e;
  struct Required {
    const char* name;
    bool found;
  };
  const Required required[] = {
      {"initializeApplet", bind(handle_, "initializeApplet", e.initializeApplet)},
      {"processMessage", bind(handle_, "processMessage", e.processMessage)},
      {"freeMemory", bind(handle_, "freeMemory", e.freeMemory)},
      {"finalizeApplet", bind(handle_, "finalizeApplet", e.finalizeApplet)},
  };
  // The result is ignored because this entry may be null; callers test the pointer before use.
  bind(handle_, "runMainRunLoop", e.runMainRunLoop);
  for (const Required& r : required) {
    if (!r.found) {
      error = path + " does not export " + r.name;
      dlclose(handle_);
      // Back to null, so that open can be tried again.
      handle_ = nullptr;
      return false;
    }
  }
  entryPoints_ = e;
  return true;
}

}  // namespace zevhost
