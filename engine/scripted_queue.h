// A queue of scripted items, each to be given a number of times in order;
// once the queue is spent, its last item is given for ever.
#ifndef ZEV_ENGINE_SCRIPTED_QUEUE_H_
#define ZEV_ENGINE_SCRIPTED_QUEUE_H_

#include <utility>
#include <vector>

namespace tidewell {

template <typename T>
class ScriptedQueue {
 public:
  void add(const T& item, int times) { items_.emplace_back(item, times < 1 ? 1 : times); }
  bool empty() const { return items_.empty(); }

  // The item for this call; the queue must not be empty.
  const T& next() {
    while (index_ + 1 < items_.size() && used_ >= items_[index_].second) {
      ++index_;
      used_ = 0;
    }
    ++used_;
    return items_[index_].first;
  }

 private:
  std::vector<std::pair<T, int>> items_;
  size_t index_ = 0;
  int used_ = 0;
};

}  // namespace tidewell

#endif  // ZEV_ENGINE_SCRIPTED_QUEUE_H_
