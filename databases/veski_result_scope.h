// The results that a session hands out within a scope, given back when the
// scope ends. For a session held open for long, whose pool would otherwise
// keep every result it ever read until it closes: its owner reads through
// it within a scope and copies out what it keeps. Nothing read within the
// scope may be used after it, and the session must stay open until the
// scope ends. Scopes on one session end in the reverse order of their start.
#ifndef ZEV_DATABASES_VESKI_RESULT_SCOPE_H_
#define ZEV_DATABASES_VESKI_RESULT_SCOPE_H_

#include "databases/veski_pool.h"
#include "databases/veski_result.h"

class VeskiDataStore;

class VeskiResultScope {
 public:
  // A null session, or one without store, makes a scope that does nothing.
  explicit VeskiResultScope(VeskiSession* session);
  ~VeskiResultScope();
  VeskiResultScope(const VeskiResultScope&) = delete;
  VeskiResultScope& operator=(const VeskiResultScope&) = delete;

 private:
  VeskiDataStore* store_ = nullptr;
  VeskiPool::Mark mark_{};
};

#endif  // ZEV_DATABASES_VESKI_RESULT_SCOPE_H_
