// Boundary guards of the exported database functions: the body runs, and an
// exception that escapes it (only std::bad_alloc can) becomes a result value.
//
//   veskiResult mdbSomething(VeskiSession* s) {
//     return veski::guarded([&]() -> veskiResult { ... return kVeskOK; });
//   }
#ifndef ZEV_DATABASES_VESKI_GUARD_H_
#define ZEV_DATABASES_VESKI_GUARD_H_

#include <new>

#include "databases/veski_result.h"

namespace veski {

// The body's veskiResult; 3 when memory ran out, 1 for anything else thrown.
template <typename Body>
veskiResult guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kVeskErrNoMemory;
  } catch (...) {
    return kVeskErrFailed;
  }
}

// The body's result, or onFailure when it throws.
template <typename Result, typename Body>
Result guardedOr(Result onFailure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

}  // namespace veski

#endif  // ZEV_DATABASES_VESKI_GUARD_H_
