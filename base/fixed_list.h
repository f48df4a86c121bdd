// A short list that can be written out inside a constant table.
#pragma once

#include <cstddef>
#include <initializer_list>

namespace base {

/// Holds up to `Capacity` items in place; in a constant, a longer list does not compile.
template <class T, std::size_t Capacity>
class FixedList {
 public:
  constexpr FixedList() = default;
  constexpr FixedList(std::initializer_list<T> items) {
    for (const T& item : items) items_[size_++] = item;
  }

  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const T* begin() const { return items_; }
  constexpr const T* end() const { return items_ + size_; }
  constexpr const T& operator[](std::size_t i) const { return items_[i]; }
  constexpr const T& front() const { return items_[0]; }
  constexpr const T& back() const { return items_[size_ - 1]; }

 private:
  T items_[Capacity] = {};
  std::size_t size_ = 0;
};

}  // namespace base
