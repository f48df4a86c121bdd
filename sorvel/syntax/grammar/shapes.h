// What the files of the grammar share: the shapes that recur in its rules, and the run of
// definitions that each file adds to. Choice is ordered, so the order of alternatives decides both
// what a text means and how a message lists what was expected.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norlith/pattern.h"
#include "norlith/rule.h"

namespace sorvel::grammar {

using namespace norlith::rule;
namespace pattern = norlith::pattern;

Rule identifier();
Rule expression();

/// An expression that leaves a following brace, bracket, `:` or `(` to the header it stands in.
Rule header_expression();

/// Any number of line feeds.
Rule newlines();

/// A comma or a line feed.
Rule sep();

/// Any number of `item`, with runs of separators between them and, optionally, around them.
Rule items(const Rule& item);
Rule items1(const Rule& item);

/// A comma, with a line break allowed on either side of it, and then `item`.
Rule comma_before(const Rule& item);

/// An operator that may open a line: one token with the line feeds before it, shown as `op`.
Rule cont(std::string_view op);

/// The same for a word. On a fresh line it takes the blank after it, so `without` is not `with`.
Rule cont_word(std::string_view word);

/// `..=` or `..`.
Rule range_operator();

/// One `: config`.
Rule config_link();

/// The optional `: type` of a binding site.
Rule stated_type(Rule colon = ":");

/// A brace, or a bare expression that could not be read as a call or a subscript on the header.
/// The message for a missing one is about `subject`, and ends in `advice`.
Rule comprehension_body(std::string_view subject, std::string_view advice);

/// A fiber stated in parentheses.
struct Descriptions {
  Rule sum;
  Rule product;
};

/// Both forms commit to their reading only once `lookahead`, if given, matches after the `(`.
Descriptions descriptions(const std::optional<Rule>& lookahead, bool at_least_one);

/// The grammar's definitions, in the order in which they are tried.
using Defs = std::vector<Def>;

}  // namespace sorvel::grammar
