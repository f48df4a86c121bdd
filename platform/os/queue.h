// An unbounded queue between threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace platform::os {

template <class T>
class Queue {
 public:
  /// False, and nothing is queued, once the queue is closed.
  bool send(T item) {
    std::scoped_lock lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(item));
    changed_.notify_one();
    return true;
  }

  /// Waits for an item. Gives none once the queue is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return take_front();
  }

  /// Never waits.
  std::optional<T> try_receive() {
    std::scoped_lock lock(mutex_);
    return take_front();
  }

  void close() {
    std::scoped_lock lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::optional<T> take_front() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    return item;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace platform::os
