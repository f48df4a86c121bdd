#include "sorvel/graph/wording.h"

#include "base/format.h"

namespace sorvel::graph {

std::string sites(base::Int128 count) { return counted(base::format("{}", count), "site"); }

std::string in_backticks(std::string_view name) { return base::format("`{}`", name); }

std::string in_quotes(std::string_view text) { return base::format("\"{}\"", text); }

}  // namespace sorvel::graph
