// Reads the patterns of a tree-sitter query file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "norlith/query.h"

namespace norlith::query {

/// A pattern, or a field among a pattern's items. Captures, quantifiers and anchors are dropped.
struct Item {
  enum class Kind : std::uint8_t {
    Node,         ///< `(text items…)`
    Wildcard,     ///< `_` or `(_ items…)`
    Group,        ///< `(items…)`; a predicate reads as an empty one.
    Token,        ///< `"text"`, unescaped.
    Alternation,  ///< `[items…]`
    Field,        ///< `text: item`
    Negated,      ///< `!text`
  };

  Kind kind;
  std::size_t offset;
  std::string text = {};
  std::vector<Item> items = {};

  bool is_pattern() const { return kind != Kind::Field && kind != Kind::Negated; }
};

QueryProblem problem_at(std::string_view source, std::size_t offset, std::string message);

/// The top-level patterns, or the first problem met.
Result<std::vector<Item>, QueryProblem> read_query(std::string_view source);

}  // namespace norlith::query
