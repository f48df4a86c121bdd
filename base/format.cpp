// The one place where the formatting library's own code is compiled.
#include <fmt/format-inl.h>

// Its header declares these as instantiated elsewhere.
namespace fmt::detail {
template auto thousands_sep_impl<char>(locale_ref) -> thousands_sep_result<char>;
template auto decimal_point_impl<char>(locale_ref) -> char;
}  // namespace fmt::detail
