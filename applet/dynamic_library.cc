#include "applet/dynamic_library.h"

#include <dlfcn.h>

DynamicLibrary::DynamicLibrary() : handle(nullptr) {}

DynamicLibrary::~DynamicLibrary() {
  if (handle) dlclose(handle);
  handle = nullptr;
}

bool DynamicLibrary::loadLibrary(const std::string& path) {
  if (handle) return true;
  // dlopen of "" answers the main program, whose symbols are the process's.
  if (path.empty()) return false;
  handle = dlopen(path.c_str(), RTLD_NOW);
  return handle != nullptr;
}

void* DynamicLibrary::getSymbol(const char* name) {
  // dlsym with a null handle would search the whole process.
  if (!handle || !name) return nullptr;
  return dlsym(handle, name);
}

bool DynamicLibrary::unloadLibrary() {
  if (!handle) return false;
  if (dlclose(handle) != 0) return false;
  handle = nullptr;
  return true;
}
