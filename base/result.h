// Failure as a value. No exception crosses a library's edge.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"

/// A value, or why there is none: by default a whole sentence.
template <class T = void, class E = std::string>
using Result = std::expected<T, E>;

namespace base {

/// The failure of any `Result` whose error is, or can be made from, a sentence.
using Failure = std::unexpected<std::string>;

template <class... Args>
[[nodiscard, gnu::cold]] Failure fail(Template<Args...> text, const Args&... args) {
  return Failure(::fmt::vformat(text, ::fmt::make_format_args(args...)));
}

/// Stops the process in a state that no input can reach. `why` names the broken invariant.
[[noreturn]] void unreachable(std::string_view why);

namespace detail {

template <class T, class E>
[[gnu::always_inline]] inline T take_value(std::expected<T, E>& result) {
  if constexpr (!std::is_void_v<T>) return *std::move(result);
}

}  // namespace detail
}  // namespace base

/// The value of a `Result`; on failure, returns its error from the enclosing function.
#define TRY(...)                                              \
  ({                                                          \
    auto try_result_ = (__VA_ARGS__);                         \
    if (!try_result_.has_value()) [[unlikely]]                \
      return std::unexpected(std::move(try_result_).error()); \
    ::base::detail::take_value(try_result_);                  \
  })
