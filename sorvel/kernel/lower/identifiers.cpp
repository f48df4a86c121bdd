#include "sorvel/kernel/lower/identifiers.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/utf8.h"

namespace sorvel::kernel::lower {
namespace {

// clang-format off
constexpr std::string_view reserved_words[] = {
    "alignas", "alignof", "auto", "bool", "break", "case", "char", "const", "constexpr", "continue",
    "default", "do", "double", "else", "enum", "extern", "false", "float", "for", "goto", "if",
    "inline", "int", "long", "nullptr", "register", "restrict", "return", "short", "signed",
    "sizeof", "static", "static_assert", "struct", "switch", "thread_local", "true", "typedef",
    "typeof", "typeof_unqual", "union", "unsigned", "void", "volatile", "while",
    "EOF", "INFINITY", "NAN", "NULL", "size_t", "stderr", "stdin", "int64_t", "uint64_t",
    "INT64_MAX", "INT64_MIN", "UINT64_MAX", "stdout", "isfinite", "isinf", "isnan", "isnormal",
    "signbit", "main", "abort", "exit", "free", "malloc", "calloc", "realloc", "printf", "fprintf",
    "sprintf", "snprintf", "memcpy", "memmove", "memset", "strlen",
    "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "exp", "log", "log2", "log10", "sqrt",
    "cbrt", "fabs", "pow", "fmin", "fmax", "fmod", "ceil", "floor", "round", "trunc", "hypot",
    "sinf", "cosf", "tanf", "asinf", "acosf", "atanf", "atan2f", "expf", "logf", "log2f", "log10f",
    "sqrtf", "cbrtf", "fabsf", "powf", "fminf", "fmaxf", "fmodf", "ceilf", "floorf", "roundf",
    "truncf", "hypotf",
};
// clang-format on
static_assert(std::size(reserved_words) == 124);

}  // namespace

std::string cid(std::string_view name) {
  if (name.starts_with('#')) {
    std::string rest(name.substr(1));
    auto is_foreign = [](unsigned char byte) {
      return !base::utf8::is_ascii_letter(byte) && !base::utf8::is_ascii_digit(byte);
    };
    std::ranges::replace_if(rest, is_foreign, '_');
    return "zr_" + rest;
  }
  bool reserved = name.starts_with('_') || name.starts_with("zr_") ||
                  std::ranges::find(reserved_words, name) != std::end(reserved_words);
  return base::format("{}{}", reserved ? "zr_" : "", name);
}

std::string NameScope::claim(std::string_view wanted) {
  std::string name(wanted);
  for (int suffix = 2; !taken_.insert(name).second; ++suffix) {
    name = base::format("{}_{}", wanted, suffix);
  }
  claimed_.push_back(name);
  return name;
}

void NameScope::release(std::size_t mark) {
  for (; claimed_.size() > mark; claimed_.pop_back()) taken_.erase(claimed_.back());
}

}  // namespace sorvel::kernel::lower
