// The three jobs of a brace: a body or payload, a batch of writes, and a comprehension's clauses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/syntax/parser/context.h"

namespace sorvel::parser {

struct Lower;

class BodyReader {
 public:
  BodyReader(Lower& lower, ReaderContext& context) : lower_(lower), context_(context) {}

  Lowered<ExprPointer> body_expression(Node brace);
  /// `target { … }` or `target [ … ]`, over its target, already read.
  Lowered<ExprPointer> payload(Node node, ExprPointer target);
  /// The body, braced or bare, of `header`, which is a `what` whose one item is `detail`.
  Lowered<Body> one_item_body(Node header, std::string_view what, std::string_view detail);
  Lowered<Writes> writes(Node brace);
  Lowered<std::vector<Clause>> clauses(Node brace, bool each);

 private:
  Lowered<Body> body(Node brace);
  Lowered<ExprPointer> write_as_comparison(Node write);
  Lowered<Body> bare_body(Node node);
  Lowered<Local> local(Node node);
  Lowered<Local> state_local(Node node);

  Lower& lower_;
  ReaderContext& context_;
};

}  // namespace sorvel::parser
