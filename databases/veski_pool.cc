#include "databases/veski_pool.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Chunks double up to a size that keeps a long session's list of chunks
// short.
constexpr size_t kLargestChunk = size_t{2} << 20;
// Requests above this get a chunk of their own rather than waste the rest
// of the current one.
constexpr size_t kOwnChunkAbove = kLargestChunk / 4;
// Chunks from this size on are taken in whole units of kLargestChunk.
constexpr size_t kLargeFrom = kLargestChunk / 2;
constexpr size_t kAlignment = alignof(std::max_align_t);

// Largest chunks that closed pools gave back, for the pools that come next:
// memory that need not be asked of the kernel, and zeroed by it, again. A
// few only, and the kernel may take their pages back meanwhile (they are
// marked free to it); a pool writes every byte before it hands it out.
constexpr size_t kSpareChunks = 8;

// Slots taken and filled without a lock, so that a child forked while
// another thread was at them never waits for it.
class SpareChunks {
 public:
  void* take() {
    for (std::atomic<void*>& slot : slots_) {
      if (void* chunk = slot.exchange(nullptr)) return chunk;
    }
    return nullptr;
  }
  bool give(void* chunk) {
    for (std::atomic<void*>& slot : slots_) {
      void* empty = nullptr;
      if (slot.compare_exchange_strong(empty, chunk)) return true;
    }
    return false;
  }

 private:
  std::atomic<void*> slots_[kSpareChunks] = {};
};

// Never destroyed: pools may close during exit, after static destructors.
SpareChunks& spareChunks() {
  static SpareChunks* spares = new SpareChunks;
  return *spares;
}

}  // namespace

VeskiPool::~VeskiPool() {
  for (const Chunk& chunk : chunks_) freeChunk(chunk.memory, chunk.size);
}

// Under AddressSanitizer a chunk's bytes are poisoned until handed out and
// again once released, so that a result read after its release is caught.
void VeskiPool::freeChunk(void* memory, size_t size) {
  if (size == kLargestChunk) {
    madvise(memory, size, MADV_FREE);
    ASAN_POISON_MEMORY_REGION(memory, size);
    if (spareChunks().give(memory)) return;
  }
  ASAN_UNPOISON_MEMORY_REGION(memory, size);
  std::free(memory);
}

void VeskiPool::releaseTo(const Mark& mark) {
  if (mark.chunks > chunks_.size()) return;  // spent by an earlier release
  for (size_t i = mark.chunks; i < chunks_.size(); ++i) freeChunk(chunks_[i].memory, chunks_[i].size);
  chunks_.resize(mark.chunks);
  if (mark.next) ASAN_POISON_MEMORY_REGION(mark.next, mark.left);
  next_ = mark.next;
  left_ = mark.left;
  nextChunkSize_ = mark.nextChunkSize;
}

char* VeskiPool::newChunk(size_t size) {
  void* chunk = nullptr;
  size_t made = size;
  if (size < kLargeFrom) {
    chunk = std::malloc(size);
  } else if (size <= SIZE_MAX - kLargestChunk) {
    // Whole aligned units: measured, large results fill these faster.
    made = (size + kLargestChunk - 1) / kLargestChunk * kLargestChunk;
    if (made == kLargestChunk) chunk = spareChunks().take();
    if (!chunk) chunk = std::aligned_alloc(kLargestChunk, made);
    // A session that keeps reading fills one such chunk after another:
    // its pages are made in one call rather than one fault per page. Only
    // a hint; a kernel without it faults them in as they are written.
    if (chunk) madvise(chunk, made, MADV_POPULATE_WRITE);
  }
  if (!chunk) return nullptr;
  ASAN_POISON_MEMORY_REGION(chunk, made);
  try {
    chunks_.push_back(Chunk{chunk, made});
  } catch (const std::bad_alloc&) {
    ASAN_UNPOISON_MEMORY_REGION(chunk, made);
    std::free(chunk);
    return nullptr;
  }
  return static_cast<char*>(chunk);
}

char* VeskiPool::carve(size_t size, size_t alignment) {
  const size_t skip = next_ ? (alignment - reinterpret_cast<uintptr_t>(next_) % alignment) % alignment : 0;
  if (next_ && skip <= left_ && size <= left_ - skip) {
    char* block = next_ + skip;
    next_ = block + size;
    left_ -= skip + size;
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    return block;
  }
  if (size > kOwnChunkAbove) {
    char* own = newChunk(size);
    if (own) ASAN_UNPOISON_MEMORY_REGION(own, size);
    return own;
  }
  while (nextChunkSize_ < size) nextChunkSize_ *= 2;
  char* chunk = newChunk(nextChunkSize_);
  if (!chunk) return nullptr;
  // malloc's blocks are aligned for any type.
  next_ = chunk + size;
  left_ = nextChunkSize_ - size;
  if (nextChunkSize_ < kLargestChunk) nextChunkSize_ *= 2;
  ASAN_UNPOISON_MEMORY_REGION(chunk, size);
  return chunk;
}

void* VeskiPool::malloc(size_t size) { return carve(size == 0 ? 1 : size, kAlignment); }

char* VeskiPool::copyInNewChunk(const char* text, size_t length) {
  if (length == SIZE_MAX) return nullptr;
  char* block = carve(length + 1, 1);
  if (!block) return nullptr;
  if (length) memcpy(block, text, length);
  block[length] = '\0';
  return block;
}
