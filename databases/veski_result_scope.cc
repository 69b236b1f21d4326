/*
 * Marks the session's pool at construction and rewinds it at destruction.
 */
#include "databases/veski_result_scope.h"

#include "databases/veski_session.h"

VeskiResultScope::VeskiResultScope(VeskiSession* session) : store_(veski::storeOf(session)) {
  if (store_) mark_ = store_->pool.mark();
}

VeskiResultScope::~VeskiResultScope() {
  // Closing the session earlier would leave store_ dangling here.
  if (store_) store_->pool.releaseTo(mark_);
}
