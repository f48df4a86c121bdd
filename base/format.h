// Message formatting, with templates checked at compile time.
#pragma once

#include <fmt/core.h>

#include <string>
#include <string_view>

namespace base {

/// A template for the arguments `Args`: `{}` or `{0}` is a hole, and `{{` is a brace.
template <class... Args>
using Template = ::fmt::format_string<const Args&...>;

template <class... Args>
[[nodiscard]] std::string format(Template<Args...> text, const Args&... args) {
  return ::fmt::vformat(text, ::fmt::make_format_args(args...));
}

/// Appends the formatted text to `out`.
template <class... Args>
void append(std::string& out, Template<Args...> text, const Args&... args) {
  out += ::fmt::vformat(text, ::fmt::make_format_args(args...));
}

}  // namespace base
