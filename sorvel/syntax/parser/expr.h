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

  /// Records the expression's text in the context's `written`, where it is short enough.
  Lowered<ExprPointer> expr(Node node);
  Lowered<ExprPointer> expr(Node node, Field field) { return expr(required(node, field)); }
  /// Null when there is no such child.
  Lowered<ExprPointer> optional_expr(Node node, Field field);
  Lowered<std::vector<ExprPointer>> exprs(const Nodes& nodes);
  Lowered<std::vector<ExprPointer>> configs(Node node) {
    return exprs(items_under(node, "config"_field));
  }
  /// The `name: value` items of `node`. A name that comes twice is refused with `repeated`.
  Lowered<std::vector<NamedExpr>> named_exprs(Node node, base::Template<std::string_view> repeated);

 private:
  /// Records the text of `node` as that of `read`, where it is short enough.
  void keep_text(Node node, const Expr& read);
  /// The form, under a mark when it begins on another line than the one around it.
  Lowered<ExprPointer> marked(Node node);
  Lowered<ExprPointer> form(Node node);
  Lowered<ExprPointer> product(Node node);
  /// The coordinates of a site that an override's key names.
  Lowered<std::vector<ExprPointer>> site_key(Node key);
  /// A sign, a negation, a component read or a choice, with the run of its own form that its last
  /// operand begins, read along that spine.
  Lowered<ExprPointer> prefixed(Node node);
  /// The parts of such a form before its last operand, which is left null.
  Lowered<ast::Expr::Form> prefix(Node node);
  /// A chain of links of one kind, each the first operand of the next: of operators, of `but`,
  /// of `with`, or of postfix subscripts, configurations, payloads and marks. Read along its spine.
  Lowered<ExprPointer> chain(Node node);
  /// One link of a chain, over its first operand, already read.
  Lowered<ExprPointer> link(Node link, ExprPointer left);
  /// The right operand of a link of `a ^ b ^ c …`, read along the chain's spine by a loop.
  Lowered<ExprPointer> power_operand(Node link);
  Lowered<ExprPointer> range(Node node);
  /// `target : config`, over its target, already read.
  Lowered<ExprPointer> config(Node node, ExprPointer target);
  /// `key of`, with no value yet.
  Lowered<ast::Expr::Component> component_key(Node node);
  /// `target[i, ..]`, over its target, already read.
  Lowered<ExprPointer> index(Node node, ExprPointer target);
  Lowered<Slice> slice(Node selector);

  Lower& lower_;
  ReaderContext& context_;
};

/// An identifier's text, or a qualified one's segments joined with ".".
std::string name_of(Node node);

}  // namespace sorvel::parser
