// The dispatch over expression kinds, and the lowering of operators, products and subscripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/syntax/parser/context.h"

namespace sorvel::parser {

struct Lower;

class ExpressionReader {
 public:
  ExpressionReader(Lower& lower, ReaderContext& context) : lower_(lower), context_(context) {}

  Lowered<ExprPtr> expr(Node node);
  Lowered<ExprPtr> expr(Node node, Field field) { return expr(required(node, field)); }
  /// Null when there is no such child.
  Lowered<ExprPtr> optional_expr(Node node, Field field);
  Lowered<std::vector<ExprPtr>> exprs(const Nodes& nodes);
  Lowered<std::vector<ExprPtr>> configs(Node node) {
    return exprs(items_under(node, "config"_field));
  }
  /// The `name: value` items of `node`. A name that comes twice is refused with `repeated`.
  Lowered<std::vector<NamedExpr>> named_exprs(Node node, base::Template<std::string_view> repeated);

 private:
  Lowered<ExprPtr> form(Node node);
  Lowered<ExprPtr> product(Node node);
  Lowered<ExprPtr> unary(Node node);
  Lowered<ExprPtr> binary(Node node);
  Lowered<ExprPtr> range(Node node);
  Lowered<ExprPtr> conditional(Node node);
  template <class Form>
  Lowered<ExprPtr> attachment(Node node, Field attached);
  Lowered<ExprPtr> config(Node node);
  Lowered<ExprPtr> component(Node node);
  Lowered<ExprPtr> index(Node node);
  Lowered<Slice> slice(Node selector);

  Lower& lower_;
  ReaderContext& context_;
};

/// An identifier's text, or a qualified one's segments joined with ".".
std::string name_of(Node node);

}  // namespace sorvel::parser
