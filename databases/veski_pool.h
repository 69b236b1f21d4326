// Owner of result memory: every block handed out lives until the pool is
// destroyed, or until a release to a mark taken before it; there is no way
// to free one block alone. Never copied.
//
// Small blocks and string copies are carved out of large chunks, so a query
// of many cells costs a few system allocations, not one per cell; a request
// too big for a chunk gets a chunk of its own.
#ifndef ZEV_DATABASES_VESKI_POOL_H_
#define ZEV_DATABASES_VESKI_POOL_H_

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/export.h"

class ZEV_EXPORT VeskiPool {
 public:
  VeskiPool() = default;
  ~VeskiPool();
  VeskiPool(const VeskiPool&) = delete;
  VeskiPool& operator=(const VeskiPool&) = delete;

  // A block of size bytes aligned for any type, or null (nothing recorded)
  // when memory runs out.
  void* malloc(size_t size);

  // Where the pool stands now.
  struct Mark {
    size_t chunks;
    char* next;
    size_t left;
    size_t nextChunkSize;
  };
  Mark mark() const { return Mark{chunks_.size(), next_, left_, nextChunkSize_}; }
  // Gives back every block handed out since the mark: the chunks made since
  // are freed and the space after the mark is handed out again. Marks taken
  // after it are spent with it.
  void releaseTo(const Mark& mark);

  // A NUL-terminated copy of the first length bytes of text; null when memory
  // runs out.
  char* copy(const char* text, size_t length) {
    if (length < left_) {
      char* block = next_;
      ASAN_UNPOISON_MEMORY_REGION(block, length + 1);
      memcpy(block, text, length);
      block[length] = '\0';
      next_ += length + 1;
      left_ -= length + 1;
      return block;
    }
    return copyInNewChunk(text, length);
  }

 private:
  // Chunks start small (most sessions read a few values) and double up to a
  // size that keeps a long session's list of chunks short.
  static constexpr size_t kFirstChunk = 4096;

  char* copyInNewChunk(const char* text, size_t length);
  // size bytes at the given alignment from the current chunk, or from a new
  // one; null when memory runs out.
  char* carve(size_t size, size_t alignment);
  // A chunk of size bytes, recorded; null when memory runs out.
  char* newChunk(size_t size);
  static void freeChunk(void* memory, size_t size);

  struct Chunk {
    void* memory;
    size_t size;
  };
  std::vector<Chunk> chunks_;
  char* next_ = nullptr;  // free space of the current chunk
  size_t left_ = 0;
  size_t nextChunkSize_ = kFirstChunk;
};

#endif  // ZEV_DATABASES_VESKI_POOL_H_
