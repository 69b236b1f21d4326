// Owner of result memory: every block handed out lives until the pool is
// destroyed; there is no way to free one block early. Never copied.
#ifndef ZEV_DATABASES_VESKI_POOL_H_
#define ZEV_DATABASES_VESKI_POOL_H_

#include <cstddef>
#include <vector>

#include "platform/export.h"

class ZEV_EXPORT VeskiPool {
 public:
  VeskiPool() = default;
  ~VeskiPool();
  VeskiPool(const VeskiPool&) = delete;
  VeskiPool& operator=(const VeskiPool&) = delete;

  // A block of size bytes, or null (nothing recorded) when memory runs out.
  void* malloc(size_t size);

  // A NUL-terminated copy of the first length bytes of text; null when memory
  // runs out.
  char* copy(const char* text, size_t length);

 private:
  std::vector<void*> blocks_;
};

#endif  // ZEV_DATABASES_VESKI_POOL_H_
