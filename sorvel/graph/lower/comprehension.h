// `for` and `each`. The binders are slots of the header's depth, and its bodies stand one deeper.
#pragma once

#include <span>

#include "sorvel/graph/lower/context.h"

namespace sorvel::graph::lower {

struct Lowerer;

class Comprehensions {
 public:
  Comprehensions(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  NodeId lower_for(const ast::ForAst& header, const Scope& scope, Line line);
  NodeId bind_slot(Op::Slot slot, const ast::Pattern& pattern, Scope& scope, Line line);

 private:
  /// `elements` are the slots that take the elements of the walked collections whole.
  void lower_bodies(const ast::ForBody& written, std::span<const NodeId> elements,
                    Op::Comprehension& lowered, const Scope& bound, Line line);

  Lowerer& lowerer_;
  Context& context_;
};

}  // namespace sorvel::graph::lower
