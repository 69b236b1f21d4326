/*
 * Keeps a stack of pools for each thread; popping one runs its deleters, last in, first out.
 * Handles are running numbers cast to pointers, not addresses, so a handle already popped matches
 * no open pool.
 */
#include "platform/autorelease_pool.h"

#include <utility>
#include <vector>

namespace platform {

namespace {

struct Entry {
  void (*deleter)(void*);
  void* object;
};

struct Pool {
  unsigned long id;
  std::vector<Entry> entries;
};

void drain(std::vector<Entry>& entries) {
  // A deleter may autorelease again; take the list first.
  while (!entries.empty()) {
    std::vector<Entry> batch;
    batch.swap(entries);
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) it->deleter(it->object);
  }
}

struct PoolStack {
  std::vector<Pool> pools;
  std::vector<Entry> orphans;  // autoreleased with no pool open
  // Starts at 1, so that the first handle is not null.
  unsigned long nextId = 1;
  ~PoolStack() {
    while (!pools.empty()) {
      std::vector<Entry> entries = std::move(pools.back().entries);
      pools.pop_back();
      drain(entries);
    }
    drain(orphans);
  }
};

PoolStack& stack() {
  thread_local PoolStack s;
  return s;
}

}  // namespace

void* autoreleasePoolPush() {
  PoolStack& s = stack();
  s.pools.push_back(Pool{s.nextId++, {}});
  return reinterpret_cast<void*>(s.pools.back().id);
}

void autoreleasePoolPop(void* pool) {
  PoolStack& s = stack();
  unsigned long id = reinterpret_cast<unsigned long>(pool);
  bool known = false;
  // Checked first, because the loop below pops until it meets the id and would empty the stack for
  // an unknown one.
  for (const Pool& p : s.pools) known = known || p.id == id;
  if (!known) return;
  while (!s.pools.empty()) {
    unsigned long top = s.pools.back().id;
    // The pool is gone before its deleters run, so what they autorelease goes to the next outer
    // pool or to the orphans.
    std::vector<Entry> entries = std::move(s.pools.back().entries);
    s.pools.pop_back();
    drain(entries);
    // With pools 1, 2 and 3 open, popping 2 drains 3, then 2, and leaves 1.
    if (top == id) break;
  }
}

void autorelease(void (*deleter)(void*), void* object) {
  if (!deleter) return;
  PoolStack& s = stack();
  if (s.pools.empty())
    s.orphans.push_back(Entry{deleter, object});
  else
    s.pools.back().entries.push_back(Entry{deleter, object});
}

int autoreleasePoolDepth() { return static_cast<int>(stack().pools.size()); }

}  // namespace platform
