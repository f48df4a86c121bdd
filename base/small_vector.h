// A vector that holds its first few elements inline.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>

namespace base {

/// Allocates only past `Inline` elements. It converts to `std::span` as any contiguous range does.
template <class T, std::size_t Inline>
class SmallVector {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  SmallVector() {}
  explicit SmallVector(std::size_t count) { resize(count); }
  SmallVector(std::size_t count, const T& value) { resize(count, value); }
  SmallVector(std::initializer_list<T> items) { append({items.begin(), items.size()}); }
  explicit SmallVector(std::span<const T> items) { append(items); }
  SmallVector(const SmallVector& other) { append({other.data(), other.size()}); }
  SmallVector(SmallVector&& other) noexcept { steal(other); }
  ~SmallVector() { release(); }

  SmallVector& operator=(const SmallVector& other) {
    if (this != &other) *this = SmallVector(other);
    return *this;
  }

  SmallVector& operator=(SmallVector&& other) noexcept {
    if (this != &other) {
      release();
      steal(other);
    }
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  void reserve(std::size_t count) {
    if (count > capacity_) grow(count);
  }

  void push_back(T item) {
    if (size_ == capacity_) grow(2 * capacity_);
    std::construct_at(data_ + size_++, std::move(item));
  }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    push_back(T(std::forward<Args>(args)...));
    return back();
  }

  /// `items` must not lie in this vector.
  void append(std::span<const T> items) {
    if (size_ + items.size() > capacity_) grow(std::max(size_ + items.size(), 2 * capacity_));
    for (const T& item : items) std::construct_at(data_ + size_++, item);
  }

  T* insert(const T* position, T item) {
    std::size_t at = position - data_;
    push_back(std::move(item));
    std::rotate(data_ + at, end() - 1, end());
    return data_ + at;
  }

  T* erase(const T* position) {
    T* at = data_ + (position - data_);
    std::move(at + 1, end(), at);
    pop_back();
    return at;
  }

  void pop_back() { std::destroy_at(data_ + --size_); }
  void clear() { truncate(0); }

  void resize(std::size_t count) {
    truncate(count);
    reserve(count);
    while (size_ < count) std::construct_at(data_ + size_++);
  }

  // NOLINTNEXTLINE(performance-unnecessary-value-param): it may be one of ours, which reserve moves
  void resize(std::size_t count, T value) {
    truncate(count);
    reserve(count);
    while (size_ < count) std::construct_at(data_ + size_++, value);
  }

  friend bool operator==(const SmallVector& a, const SmallVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  T* inline_data() { return reinterpret_cast<T*>(storage_); }

  void truncate(std::size_t count) {
    while (size_ > count) pop_back();
  }

  void release() {
    std::destroy(begin(), end());
    if (data_ != inline_data()) std::allocator<T>().deallocate(data_, capacity_);
  }

  void grow(std::size_t capacity) {
    T* grown = std::allocator<T>().allocate(capacity);
    std::uninitialized_move(begin(), end(), grown);
    release();
    data_ = grown;
    capacity_ = capacity;
  }

  /// Takes the elements of `other`; this vector holds nothing that needs releasing.
  void steal(SmallVector& other) {
    size_ = other.size_;
    capacity_ = std::exchange(other.capacity_, Inline);
    if (other.data_ == other.inline_data()) {
      data_ = inline_data();
      for (std::size_t i = 0; i < size_; ++i) std::construct_at(data_ + i, std::move(other[i]));
      other.clear();
    } else {
      data_ = std::exchange(other.data_, other.inline_data());
      other.size_ = 0;
    }
  }

  T* data_ = inline_data();
  std::size_t size_ = 0;
  std::size_t capacity_ = Inline;
  alignas(T) std::byte storage_[Inline * sizeof(T)];
};

}  // namespace base
