// Lowers the concrete tree to the syntax tree. Each operation gives its whole result or the first
// refusal it meets. None counts its depth, since the parser bounds the height of the tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "sorvel/syntax/ast.h"
#include "sorvel/syntax/parser/nodes.h"

namespace sorvel::parser {

using namespace ast;

template <class T>
using Lowered = Result<T, Diag>;
using Refusal = std::unexpected<Diag>;

class Lower {
 public:
  /// `line` is the line on which an expression needs no `Expr::Line` mark.
  Lower(const norlith::tree::LineTable& lines, std::size_t line) : lines_(lines), line_(line) {}

  /// `diags` are the parse's own; the refusals of items join them.
  Document document(Node root, std::vector<Diag> diags);

  Lowered<ExprPtr> expr(Node node);

 private:
  struct Writes {
    std::vector<Local> locals;
    std::vector<NamedExpr> writes;
  };

  /// A pattern, and the fiber that a description at its head states.
  struct DescribedPattern {
    Pattern pattern;
    std::optional<ProtoAst> fiber;
  };

  using Doc = std::optional<std::string>;
  using Members = std::vector<TypeMember>;

  // items.cpp
  Lowered<void> declaration(Node node, Doc doc, Document& document);
  Lowered<UseAst> use_line(Node node);
  Lowered<ModuleAst> module_definition(Node node, Doc doc);
  Lowered<HoleAst> hole(Node node);
  Lowered<HoleParam> hole_parameter(Node node, std::string_view hole, std::string_view label);
  Lowered<AgentAst> agent(Node node, Doc doc);
  /// Appends the one item of `node`, or one for each name of its pattern.
  Lowered<void> append_items(Node node, Doc doc, std::vector<Item>& items);
  Lowered<Item> item(Node node);
  Lowered<ItemKind::Fiber> fiber(Node node, std::string_view name);
  Lowered<ItemKind::Function> function(Node node, std::string_view name);
  Lowered<ParamAst> parameter(Node node, std::string_view function);

  // types.cpp. A `label` names the annotated thing at the head of a message.
  Lowered<ProtoAst> proto(Node node, std::string_view label);
  Lowered<std::optional<ProtoAst>> stated_fiber(Node node, std::string_view name);
  Lowered<TypeAst> type_ast(Node node);
  Lowered<Members> members(const Nodes& nodes, std::string_view label, std::string_view noun);
  Lowered<Members> variants(Node node, std::string_view label);
  Lowered<Members> components(Node node, std::string_view label,
                              std::string_view example = "`(a: Real, b: Real)`");

  // expr.cpp
  Lowered<ExprPtr> form(Node node);
  Lowered<ExprPtr> expr(Node node, Field field) { return expr(required(node, field)); }
  /// Null when there is no such child.
  Lowered<ExprPtr> optional_expr(Node node, Field field);
  Lowered<std::vector<ExprPtr>> exprs(const Nodes& nodes);
  Lowered<std::vector<ExprPtr>> configs(Node node) {
    return exprs(items_under(node, "config"_field));
  }
  /// The `name: value` items of `node`. A name that comes twice is refused with `repeated`.
  Lowered<std::vector<NamedExpr>> named_exprs(Node node, base::Template<std::string_view> repeated);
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

  // literals.cpp
  Lowered<ExprPtr> number(Node node);
  Lowered<ExprPtr> template_(Node node);
  Lowered<HoleFormat> hole_format(Node spec);
  Lowered<ExprPtr> map_literal(Node node);
  Lowered<ExprPtr> map_key(Node key);
  Lowered<ForAst> map_walk(Node node);

  // calls.cpp
  Lowered<ExprPtr> call(Node node);
  Lowered<ExprPtr> variant_call(Node node, Node arguments);
  Lowered<ExprPtr> named_call(Node node);
  Lowered<ExprPtr> described_call(Node node, Node description);
  Lowered<ExprPtr> match(Node node);
  Lowered<MatchArm> match_arm(Node node);
  Lowered<ExprPtr> tap(Node node);
  Lowered<ExprPtr> comprehension(Node node);
  Lowered<ExprPtr> fold(Node node);

  // bodies.cpp
  Lowered<Body> body(Node brace);
  Lowered<ExprPtr> write_as_comparison(Node write);
  Lowered<ExprPtr> body_expression(Node brace);
  Lowered<ExprPtr> payload(Node node);
  Lowered<Body> bare_body(Node node);
  /// The body, braced or bare, of `header`, which is a `what` whose one item is `detail`.
  Lowered<Body> one_item_body(Node header, std::string_view what, std::string_view detail);
  Lowered<Local> local(Node node);
  Lowered<Local> state_local(Node node);
  Lowered<Writes> writes(Node brace);
  Lowered<std::vector<Clause>> clauses(Node brace, bool each);

  // patterns.cpp
  Lowered<Pattern> pattern(Node node);
  Lowered<std::vector<Pattern>> sub_patterns(Node node);
  Lowered<std::vector<KeyedPattern>> keyed_patterns(Node node, Field key, std::string_view noun);
  /// For a local or a parameter, the two places where a description may head a pattern.
  Lowered<DescribedPattern> described_pattern(Node node);
  Lowered<std::vector<Pattern>> binders(Node node);

  Span span_of(Node node) const { return {origin_ + node.start(), origin_ + node.end()}; }
  std::size_t line_of(Node node) const { return lines_.line_of(origin_ + node.start(), line_); }

  template <class... Args>
  [[gnu::cold]] Refusal refuse(Node node, base::Template<Args...> text, const Args&... args) const {
    return Refusal(Diag{span_of(node), base::format<Args...>(text, args...), line_of(node)});
  }

  /// A refusal that has no span.
  template <class... Args>
  [[gnu::cold]] static Refusal refuse_line(std::size_t line, base::Template<Args...> text,
                                           const Args&... args) {
    return Refusal(Diag{std::nullopt, base::format<Args...>(text, args...), line});
  }

  const norlith::tree::LineTable& lines_;
  std::size_t line_;        ///< Of the expression or item around the one being lowered.
  std::size_t origin_ = 0;  ///< Where the text of the tree being lowered starts in the document.
};

inline std::string text_of(Node node, Field field) {
  return std::string(required(node, field).text());
}

/// An identifier's text, or a qualified one's segments joined with ".".
std::string name_of(Node node);

/// The value of a `string` or a `triple_string` node.
std::string string_value(Node node);

/// A `number` node's text without its `_` separators.
std::string digits_of(Node number);

/// The value of a text of decimal digits alone, when it fits.
std::optional<std::uint64_t> whole_number(std::string_view digits);

}  // namespace sorvel::parser
