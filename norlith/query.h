// Checks a tree-sitter query file against a grammar, as an editor does when it loads the two.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "norlith/rule.h"

namespace norlith::query {

struct QueryProblem {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 1;  ///< Counted in characters, from 1.
};

/// Every node type, field and token in `source` that the grammar lacks, or that cannot stand where
/// it does, in reading order. A text that cannot be read gives that one problem alone. Captures,
/// quantifiers, anchors and predicates are not checked.
std::vector<QueryProblem> check_query(const rule::Grammar& grammar, std::string_view source);

}  // namespace norlith::query
