#include "databases/veski_pool.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

VeskiPool::~VeskiPool() {
  for (void* block : blocks_) std::free(block);
}

void* VeskiPool::malloc(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (!block) return nullptr;
  try {
    blocks_.push_back(block);
  } catch (const std::bad_alloc&) {
    std::free(block);
    return nullptr;
  }
  return block;
}

char* VeskiPool::copy(const char* text, size_t length) {
  if (length == SIZE_MAX) return nullptr;
  char* block = static_cast<char*>(malloc(length + 1));
  if (!block) return nullptr;
  if (length) memcpy(block, text, length);
  block[length] = '\0';
  return block;
}
