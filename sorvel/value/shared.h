// How the bodies of values are shared between holders and threads: an intrusive count, a handle of
// one word, and a cell that is filled once.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "base/scope.h"

namespace sorvel::value {

/// The head of a shared body. It is born with one holder.
class Counted {
 public:
  Counted() = default;
  /// A copy is a new body, with one holder of its own.
  constexpr Counted(const Counted& other) : depth(other.depth) {}

  void retain() const { holders_.fetch_add(1, std::memory_order_relaxed); }

  /// Lets go, and says whether the caller was the last holder and must destroy the body.
  [[nodiscard]] bool release() const {
    // Nobody can copy from a sole holder meanwhile, so it is spared the locked instruction.
    return is_unique() || holders_.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }

  bool is_unique() const { return holders_.load(std::memory_order_acquire) == 1; }
  std::uint32_t holders() const { return holders_.load(std::memory_order_acquire); }

  /// How many levels of its own kind of nesting the body holds, for the depth rule.
  std::uint32_t depth = 0;

 private:
  mutable std::atomic<std::uint32_t> holders_ = 1;
};

template <class T>
struct Body : Counted {
  template <class... Args>
  explicit Body(std::in_place_t, Args&&... args) : content(std::forward<Args>(args)...) {}

  T content;
};

/// A shared, immutable `T`. It is null only when default-constructed or moved from.
template <class T>
class Shared {
 public:
  Shared() = default;
  Shared(T content) : body_(new Body<T>(std::in_place, std::move(content))) {}
  Shared(const Shared& other) : body_(other.body_) {
    if (body_) body_->retain();
  }
  Shared(Shared&& other) noexcept : body_(std::exchange(other.body_, nullptr)) {}
  Shared& operator=(Shared other) noexcept {
    std::swap(body_, other.body_);
    return *this;
  }
  ~Shared() {
    if (body_ && body_->release()) delete body_;
  }

  const T& operator*() const { return body_->content; }
  const T* operator->() const { return &body_->content; }
  const T* get() const { return body_ ? &body_->content : nullptr; }
  explicit operator bool() const { return body_ != nullptr; }
  bool is_unique() const { return body_->is_unique(); }

  /// Compares contents, even of one body with itself, which may hold a NaN.
  friend bool operator==(const Shared& a, const Shared& b) { return a && b ? *a == *b : !a && !b; }

 private:
  friend class Value;

  Body<T>* body_ = nullptr;
};

/// One word that is filled at most once, by the first thread that needs it.
template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  /// Moving needs the only access to the cell, as any change to its owner does.
  OnceCell(OnceCell&& other) noexcept : content_(other.take()) {}
  OnceCell& operator=(OnceCell&& other) noexcept {
    T* taken = other.take();
    delete take();
    content_.store(taken, std::memory_order_relaxed);
    return *this;
  }
  ~OnceCell() { delete take(); }

  /// Never waits: null until a fill has ended.
  const T* peek() const {
    T* content = content_.load(std::memory_order_acquire);
    return content == filling() ? nullptr : content;
  }

  /// The content, from `fill` when this is the first call. Other callers wait for that fill.
  template <class Fill>
  const T& get(Fill&& fill) const {
    T* content = content_.load(std::memory_order_acquire);
    while (content == nullptr || content == filling()) {
      if (content == filling()) {
        content_.wait(content, std::memory_order_acquire);
        content = content_.load(std::memory_order_acquire);
      } else if (content_.compare_exchange_strong(content, filling(), std::memory_order_acquire)) {
        base::ScopeExit publish([&] {
          content_.store(content);
          content_.notify_all();
        });
        content = new T(fill());
      }
    }
    return *content;
  }

 private:
  /// No `T` can lie at the cell's own address, so that marks a fill under way.
  T* filling() const { return reinterpret_cast<T*>(&content_); }

  T* take() {
    T* content = content_.load(std::memory_order_relaxed);
    content_.store(nullptr, std::memory_order_relaxed);
    return content;
  }

  mutable std::atomic<T*> content_ = nullptr;
};

}  // namespace sorvel::value
