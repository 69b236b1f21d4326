// Autorelease pools: a per-thread stack of pools, each holding the objects
// handed to it until it is released. Released in the reverse order of their
// objects' arrival. An object autoreleased with no pool in place stays alive
// until the thread ends (the platform's behaviour is a leak with a warning).
#ifndef ZEV_PLATFORM_AUTORELEASE_POOL_H_
#define ZEV_PLATFORM_AUTORELEASE_POOL_H_

namespace platform {

// Opens a new innermost pool and returns its handle.
void* autoreleasePoolPush();

// Releases the pool of the handle, and every pool opened after it that is
// still open. An unknown handle does nothing.
void autoreleasePoolPop(void* pool);

// Hands an object to the innermost pool: deleter(object) runs when the pool
// is released.
void autorelease(void (*deleter)(void*), void* object);

// The number of pools open on this thread.
int autoreleasePoolDepth();

}  // namespace platform

#endif  // ZEV_PLATFORM_AUTORELEASE_POOL_H_
