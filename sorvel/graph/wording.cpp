#include "sorvel/graph/wording.h"

#include "base/format.h"

namespace sorvel::graph {

std::string sites(base::Int128 count) { return counted(base::format("{}", count), "site"); }

std::string in_backticks(std::string_view name) { return base::format("`{}`", name); }

std::string in_quotes(std::string_view text) { return base::format("\"{}\"", text); }

std::string kind::refuse_text_add(const std::string& left, const std::string& right) {
  std::string added =
      left == "Str" && right == "Str" ? "two strings" : base::format("`{}` and `{}`", left, right);
  return base::format(
      "`+` must add values the additive algebra holds, and text is not among them; this `+` adds "
      "{} — use `<>` to join text and `str` to write a value as text, as in `\"n = \" <> str(n)`, "
      "which `f\"n = {{n}}\"` writes the short way",
      added);
}

}  // namespace sorvel::graph
