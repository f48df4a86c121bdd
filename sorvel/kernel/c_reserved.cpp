#include "sorvel/kernel/c_reserved.h"

#include <algorithm>

#include "base/text.h"

namespace sorvel::kernel::c {
namespace {

/// The keywords of C, and the macros, types and functions of its headers that emitted C spells.
// clang-format off
constexpr std::string_view keywords_and_library_names[] = {
    "alignas", "alignof", "auto", "bool", "break", "case", "char", "const", "constexpr", "continue",
    "default", "do", "double", "else", "enum", "extern", "false", "float", "for", "goto", "if",
    "inline", "int", "long", "nullptr", "register", "restrict", "return", "short", "signed",
    "sizeof", "static", "static_assert", "struct", "switch", "thread_local", "true", "typedef",
    "typeof", "typeof_unqual", "union", "unsigned", "void", "volatile", "while",
    "EOF", "INFINITY", "NAN", "NULL", "size_t", "stderr", "stdin", "int64_t", "uint64_t",
    "INT64_MAX", "INT64_MIN", "UINT64_MAX", "stdout", "isfinite", "isnormal", "signbit", "main",
    "abort", "exit", "free", "malloc", "calloc", "realloc", "printf", "fprintf", "sprintf",
    "snprintf", "memcpy", "memmove", "memset", "strlen",
};
// clang-format on
static_assert(std::size(keywords_and_library_names) == 76);

/// The functions of <math.h> that emitted C calls, in double and in float.
constexpr std::string_view called_math_functions =
    "acos asin atan atan2 cbrt ceil cos exp fabs floor fmax fmin fmod hypot log log10 log2 pow "
    "round sin sqrt tan trunc";

/// Classifications that emitted C calls as macros of <math.h>, which also declares them as
/// functions.
constexpr std::string_view classifications = "isinf isnan";

/// The other functions of <math.h>. Each, like those above, comes with the suffixes `f` and `l`.
constexpr std::string_view other_math_functions =
    "acosh asinh atanh copysign cosh drem erf erfc exp10 exp2 expm1 fdim finite fma frexp gamma "
    "ilogb j0 j1 jn ldexp lgamma llrint llround log1p logb lrint lround modf nan "
    "nearbyint nextafter nextdown nexttoward nextup remainder remquo rint roundeven scalb scalbln "
    "scalbn significand sincos sinh tanh tgamma y0 y1 yn";

/// `name` without the suffix `suffix`, when it has it.
std::string_view unsuffixed(std::string_view name, char suffix) {
  return name.ends_with(suffix) ? name.substr(0, name.size() - 1) : std::string_view();
}

bool is_math(std::string_view name) {
  return base::has_word(called_math_functions, name) || base::has_word(classifications, name) ||
         base::has_word(other_math_functions, name);
}

}  // namespace

bool is_reserved(std::string_view name) {
  return std::ranges::find(keywords_and_library_names, name) !=
             std::end(keywords_and_library_names) ||
         base::has_word(classifications, name) || base::has_word(called_math_functions, name) ||
         base::has_word(called_math_functions, unsuffixed(name, 'f'));
}

bool is_math_function(std::string_view name) {
  return is_math(name) || is_math(unsuffixed(name, 'f')) || is_math(unsuffixed(name, 'l'));
}

}  // namespace sorvel::kernel::c
