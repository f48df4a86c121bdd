// The depth rule: a recursion whose depth the input decides counts its levels, and past a limit
// ends in a sentence instead of overflowing the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

/// The limit for things that lie inside one another: lists, types, groups, blocks.
inline constexpr std::size_t nesting_limit = 1'000;

/// The limit for walks along chains of definitions, which a flat text can make long.
inline constexpr std::size_t chain_limit = 10'000;

/// The sentence for `what` (such as "this list") having passed `limit`.
[[gnu::cold]] std::string too_deep(std::string_view what, std::size_t limit);

/// The address that this thread's recursions must stay above; 0 when its stack is unknown.
extern constinit thread_local std::uintptr_t stack_floor;

/// Counts one level of a recursion for as long as it lives:
///
///     base::DepthGuard guard(depth_, base::nesting_limit);
///     if (guard.exceeded()) return base::Failure(guard.refusal("this list"));
class DepthGuard {
 public:
  DepthGuard(std::size_t& depth, std::size_t limit) : depth_(++depth), limit_(limit) {}
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

  /// Also true when the stack is nearly spent, as it can be where several recursions nest.
  [[nodiscard]] bool exceeded() const {
    return depth_ > limit_ ||
           reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stack_floor;
  }

  [[nodiscard]] std::string refusal(std::string_view what) const {
    return too_deep(what, depth_ > limit_ ? limit_ : depth_ - 1);
  }

 private:
  std::size_t& depth_;
  std::size_t limit_;
};

}  // namespace base
