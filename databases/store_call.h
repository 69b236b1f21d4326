// The common frame of an exported function that runs statements on its
// session's store: 10 when the session or a required argument is missing,
// 9 for a session without store, 3 when memory runs out; else the body's
// result.
//
//   return veski::withStore(session, key && value, [&](VeskiDataStore& store) {
//     return store.queryNR(kSetValue, key, value);
//   });
#ifndef ZEV_DATABASES_STORE_CALL_H_
#define ZEV_DATABASES_STORE_CALL_H_

#include "databases/veski_guard.h"
#include "databases/veski_session.h"

namespace veski {

template <typename Body>
veskiResult withStore(VeskiSession* session, bool argumentsPresent, Body&& body) {
  return guarded([&]() -> veskiResult {
    if (!session || !argumentsPresent) return kVeskErrBadArgument;
    VeskiDataStore* store = storeOf(session);
    return store ? body(*store) : kVeskErrNoStore;
  });
}

}  // namespace veski

#endif  // ZEV_DATABASES_STORE_CALL_H_
