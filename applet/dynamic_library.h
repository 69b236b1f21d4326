// DynamicLibrary: one library loaded at run time, with symbol lookup.
//
// loadLibrary() keeps the first library it loaded: a second call answers
// true and loads nothing, also for another path. Symbols are valid only
// while the library is loaded; getSymbol() answers null when none is. The
// destructor unloads. Nothing is logged.
#ifndef ZEV_APPLET_DYNAMIC_LIBRARY_H_
#define ZEV_APPLET_DYNAMIC_LIBRARY_H_

#include <string>

class DynamicLibrary {
 public:
  DynamicLibrary();
  ~DynamicLibrary();

  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // True when a library is loaded afterwards (RTLD_NOW). The empty path
  // loads nothing.
  bool loadLibrary(const std::string& path);

  // The symbol's address, or null when it is missing or nothing is loaded.
  void* getSymbol(const char* name);

  // False when nothing is loaded or the library cannot be closed (it then
  // stays loaded); true once it is unloaded.
  bool unloadLibrary();

 private:
  void* handle;
};

#endif  // ZEV_APPLET_DYNAMIC_LIBRARY_H_
