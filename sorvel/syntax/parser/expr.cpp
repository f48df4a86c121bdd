#include "sorvel/syntax/parser/expr.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/match.h"
#include "base/scope.h"
#include "base/text.h"
#include "sorvel/syntax/parser/lower.h"

namespace sorvel::parser {
namespace {

/// An aliased token's kind is its plain spelling, without the line feeds that it carries.
std::string_view operator_of(Node node) { return required(node, "operator"_field).kind(); }

/// None for the join, which is no `BinOp`.
std::optional<BinOp> binary_operator(Node node) {
  std::string_view written = operator_of(node);
  for (auto op = std::to_underlying(BinOp::Add); op <= std::to_underlying(BinOp::Or); ++op) {
    if (spelling(BinOp{op}) == written) return BinOp{op};
  }
  if (written != "<>") unexpected_node("an operator", required(node, "operator"_field));
  return std::nullopt;
}

bool is_comparison(std::optional<BinOp> op) { return op && ast::comparison_op(*op); }

/// The field of a link's first operand, along which a chain nests.
Field first_operand(Kind kind) {
  switch (kind) {
    case "binary_expression"_kind: return "left"_field;
    case "absent_expression"_kind: return "value"_field;
    default: return "target"_field;
  }
}

/// The operators of one level that group to the left, whose links one chain may mix: the engine
/// reads `u but a with b …` and `u[0]?[1] …` as one chain each, and adds nothing to the height at
/// a link of either.
enum class Spine : std::uint8_t { Infix, Attachment, Postfix };

std::optional<Spine> spine_of(Kind kind) {
  switch (kind) {
    case "binary_expression"_kind: return Spine::Infix;
    case "with_expression"_kind:
    case "but_expression"_kind: return Spine::Attachment;
    case "absent_expression"_kind:
    case "index_expression"_kind:
    case "config_expression"_kind:
    case "payload_expression"_kind: return Spine::Postfix;
    default: return std::nullopt;
  }
}

/// The first operand of a link.
Node chain_left(Node link) { return required(link, first_operand(kind_of(link))); }

/// A link of `a ^ b ^ c …` that the chain before it continues into: one whose first operand is
/// no chain of its own.
bool continues_power(Node node) {
  return kind_of(node) == "binary_expression"_kind && binary_operator(node) == BinOp::Pow &&
         spine_of(kind_of(chain_left(node))) != Spine::Infix;
}

/// The field of a prefixed form's last operand, along which a run of that form nests.
Field last_operand(Kind kind) {
  switch (kind) {
    case "unary_expression"_kind: return "operand"_field;
    case "component_expression"_kind: return "value"_field;
    default: return "alternative"_field;
  }
}

/// A prefixed form whose parts before the last operand are read, made over that operand.
ExprPointer made_over(Expr::Form& form, ExprPointer operand) {
  auto over = [&](auto& read, ExprPointer& last) {
    last = std::move(operand);
    return make_expr(std::move(read));
  };
  return base::match(
      form, [&](Expr::UnaryPlus& e) { return over(e, e.operand); },
      [&](Expr::UnaryMinus& e) { return over(e, e.operand); },
      [&](Expr::Not& e) { return over(e, e.operand); },
      [&](Expr::Component& e) { return over(e, e.value); },
      [&](Expr::Conditional& e) { return over(e, e.alternative); },
      [](auto&) -> ExprPointer {
        base::unreachable("a prefixed form is a sign, a negation, a read or a choice");
      });
}

Node inside_parens(Node node) { return first_item(node, "parens hold an expression"); }

bool is_arithmetic(Node node) {
  while (kind_of(node) == "parenthesized_expression"_kind) node = inside_parens(node);
  Kind kind = kind_of(node);
  return kind == "binary_expression"_kind || kind == "unary_expression"_kind ||
         kind == "number"_kind;
}

/// The `:` of a selector such as `1:n`, which parses as a configured number and means a slice.
std::optional<Node> slice_colon(Node node) {
  switch (kind_of(node)) {
    case "config_expression"_kind:
      if (!is_arithmetic(required(node, "target"_field))) return std::nullopt;
      for (Node token : node.children()) {
        if (token.kind() == ":") return token;
      }
      return std::nullopt;
    case "selector"_kind:
    case "unary_expression"_kind:
    case "parenthesized_expression"_kind:
    case "binary_expression"_kind:
      for (Node operand : node.children()) {
        if (std::optional<Node> colon = slice_colon(operand)) return colon;
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

bool has_site_key(Node entry) {
  Kind key = kind_of(required(entry, "name"_field));
  return key == "site"_kind || key == "parenthesized_expression"_kind ||
         key == "signed_number"_kind;
}

}  // namespace

std::string name_of(Node node) {
  if (kind_of(node) == "identifier"_kind) return std::string(node.text());
  if (kind_of(node) != "qualified_identifier"_kind) unexpected_node("a name", node);
  return base::join(items_of(node), ".", [](Node segment) { return segment.text(); });
}

Lowered<ExprPointer> ExpressionReader::expr(Node node) {
  ExprPointer read = TRY(marked(node));
  keep_text(node, *read);
  return read;
}

void ExpressionReader::keep_text(Node node, const Expr& read) {
  std::string_view text = node.text();
  if (text.size() <= quoted_limit && !text.contains('\n')) {
    context_.written.keep(read, text);
  }
}

Lowered<ExprPointer> ExpressionReader::marked(Node node) {
  std::size_t line = context_.line_of(node);
  if (line == context_.line) return form(node);
  base::ScopedValue current(context_.line, line);
  // The form stands on the mark's line, and is quoted there.
  ExprPointer inner = TRY(form(node));
  keep_text(node, *inner);
  return make_expr(Expr::Line{line, std::move(inner)});
}

Lowered<ExprPointer> ExpressionReader::form(Node node) {
  switch (kind_of(node)) {
    case "ERROR"_kind: return context_.refuse(node, "this text did not parse");
    case "number"_kind: return lower_.literals.number(node);
    case "string"_kind:
    case "triple_string"_kind: return lower_.literals.string(node);
    case "template_string"_kind: return lower_.literals.template_(node);
    case "boolean"_kind: return make_expr(Expr::Boolean{node.text() == "true"});
    case "none"_kind: return make_expr(Expr::None{});
    case "identifier"_kind:
    case "qualified_identifier"_kind: return make_expr(Expr::Identifier{name_of(node)});
    case "list"_kind: return make_expr(Expr::List{TRY(exprs(items_of(node)))});
    case "site"_kind: return make_expr(Expr::Call{"site", TRY(exprs(items_of(node)))});
    case "parenthesized_expression"_kind: return expr(inside_parens(node));
    case "product"_kind: return product(node);
    case "map"_kind: return lower_.literals.map_literal(node);
    case "body"_kind: return lower_.bodies.body_expression(node);
    case "unary_expression"_kind:
    case "component_expression"_kind:
    case "conditional_expression"_kind: return prefixed(node);
    case "binary_expression"_kind:
    case "with_expression"_kind:
    case "but_expression"_kind:
    case "absent_expression"_kind:
    case "index_expression"_kind:
    case "config_expression"_kind:
    case "payload_expression"_kind: return chain(node);
    case "range_expression"_kind: return range(node);
    case "call_expression"_kind: return lower_.calls.call(node);
    case "match_expression"_kind: return lower_.calls.match(node);
    case "tap_expression"_kind: return lower_.calls.tap(node);
    case "for_expression"_kind:
    case "each_expression"_kind: return lower_.calls.comprehension(node);
    case "fold_expression"_kind: return lower_.calls.fold(node);
    default: unexpected_node("an expression", node);
  }
}

Lowered<ExprPointer> ExpressionReader::optional_expr(Node node, Field field) {
  std::optional<Node> found = node.child(field);
  if (!found) return nullptr;
  return expr(*found);
}

Lowered<std::vector<ExprPointer>> ExpressionReader::exprs(const Nodes& nodes) {
  std::vector<ExprPointer> lowered;
  lowered.reserve(nodes.size());
  for (Node node : nodes) lowered.push_back(TRY(expr(node)));
  return lowered;
}

Lowered<std::vector<NamedExpr>> ExpressionReader::named_exprs(
    Node node, base::Template<std::string_view> repeated) {
  std::vector<NamedExpr> lowered;
  NameSet names;
  for (Node entry : items_of(node)) {
    std::string_view name = required(entry, "name"_field).text();
    if (!names.insert(name)) return context_.refuse(entry, repeated, name);
    ExprPointer value = TRY(expr(entry, "value"_field));
    lowered.push_back({std::string(name), std::move(value)});
  }
  return lowered;
}

Lowered<ExprPointer> ExpressionReader::product(Node node) {
  Nodes entries = items_of(node);
  if (std::none_of(entries.begin(), entries.end(), has_site_key)) {
    return make_expr(Expr::Product{TRY(named_exprs(node, "component `{}` appears twice"))});
  }
  Expr::SiteProduct sites;
  for (Node entry : entries) {
    Node key = required(entry, "name"_field);
    if (!has_site_key(entry)) {
      return context_.refuse(
          entry,
          "an override states the sites it writes or the components it replaces, and this one "
          "states both; key `{}` names a component where the keys beside it name sites",
          key.text());
    }
    std::vector<ExprPointer> coordinates = TRY(site_key(key));
    ExprPointer value = TRY(expr(entry, "value"_field));
    sites.entries.push_back({std::move(coordinates), std::move(value)});
  }
  return make_expr(std::move(sites));
}

Lowered<std::vector<ExprPointer>> ExpressionReader::site_key(Node key) {
  switch (kind_of(key)) {
    case "site"_kind: return exprs(items_of(key));
    case "signed_number"_kind: {
      Node number = first_item(key, "a signed number holds its number");
      ExprPointer magnitude = TRY(lower_.literals.number(number));
      return std::vector{make_expr(Expr::UnaryMinus{std::move(magnitude)})};
    }
    default: return std::vector{TRY(expr(inside_parens(key)))};
  }
}

/// `- - x`, `0 of 1 of v` and `if a then b else if …` nest through their last operands, so a run
/// of one form is read along that spine by a loop: the parts before each last operand from the
/// outside in, each link as `expr` reads it, under a mark where it begins on another line and with
/// its text kept, and the forms then made from the inside out.
Lowered<ExprPointer> ExpressionReader::prefixed(Node node) {
  struct Link {
    Node node;
    Expr::Form form;
    std::optional<std::size_t> mark;  ///< The line of a link that begins on another.
  };
  const Kind kind = kind_of(node);
  base::ScopedValue line(context_.line, context_.line);
  std::vector<Link> links;
  std::optional<Node> last = node;
  for (; last && kind_of(*last) == kind; last = last->child(last_operand(kind))) {
    const std::size_t at = context_.line_of(*last);
    std::optional<std::size_t> mark;
    if (!links.empty() && at != context_.line) mark = at;
    context_.line = at;
    Expr::Form form = TRY(prefix(*last));
    links.push_back({*last, std::move(form), mark});
  }
  // `if c then a` has no alternative, and stands for `none` there.
  ExprPointer chain = last ? TRY(expr(*last)) : make_expr(Expr::None{});
  for (std::size_t k = links.size(); k-- > 0;) {
    chain = made_over(links[k].form, std::move(chain));
    if (k == 0) break;
    keep_text(links[k].node, *chain);
    if (!links[k].mark) continue;
    chain = make_expr(Expr::Line{*links[k].mark, std::move(chain)});
    keep_text(links[k].node, *chain);
  }
  return chain;
}

Lowered<Expr::Form> ExpressionReader::prefix(Node node) {
  switch (kind_of(node)) {
    case "component_expression"_kind: return Expr::Form(TRY(component_key(node)));
    case "conditional_expression"_kind: {
      Expr::Conditional choice;
      choice.condition = TRY(expr(node, "condition"_field));
      choice.consequence = TRY(expr(node, "consequence"_field));
      return Expr::Form(std::move(choice));
    }
    default: break;
  }
  std::string_view op = operator_of(node);
  if (op == "+") return Expr::Form(Expr::UnaryPlus{});
  if (op == "not") return Expr::Form(Expr::Not{});
  return Expr::Form(Expr::UnaryMinus{});
}

/// A chain `a + b + c …`, `u but (0: x) with tap {…} but (1: y) …` or `u[0]?[1] …` nests to the
/// left, and is walked along that spine by a loop: a line may hold a
/// chain of any length. Each link is checked from the outside in and built from the inside out, as
/// a recursion would.
Lowered<ExprPointer> ExpressionReader::chain(Node node) {
  const Kind kind = kind_of(node);
  const std::optional<Spine> spine = spine_of(kind);
  std::vector<Node> links{node};
  for (Node left = chain_left(node); spine_of(kind_of(left)) == spine; left = chain_left(left)) {
    links.push_back(left);
  }
  // Comparisons group to the left, so only that side can hide a chain.
  for (Node link : links) {
    if (spine != Spine::Infix) break;
    Node left = chain_left(link);
    if (is_comparison(binary_operator(link)) && kind_of(left) == kind &&
        is_comparison(binary_operator(left))) {
      return context_.refuse(
          link,
          "a comparison states two operands — `a {} b {} c` is two comparisons, and parens "
          "say which one is the operand of the other",
          operator_of(left), operator_of(link));
    }
  }
  // The spine's operands start where their links do, on one line, so none needs a line mark.
  Node leftmost = chain_left(links.back());
  ExprPointer chain = TRY(form(leftmost));
  keep_text(leftmost, *chain);
  for (auto link_node = links.rbegin(); link_node != links.rend(); ++link_node) {
    chain = TRY(link(*link_node, std::move(chain)));
    keep_text(*link_node, *chain);
  }
  return chain;
}

Lowered<ExprPointer> ExpressionReader::link(Node link, ExprPointer left) {
  switch (kind_of(link)) {
    case "but_expression"_kind:
      return make_expr(Expr::But{std::move(left), TRY(expr(link, "override"_field))});
    case "with_expression"_kind:
      return make_expr(Expr::With{std::move(left), TRY(expr(link, "control"_field))});
    case "absent_expression"_kind: return make_expr(Expr::Absent{std::move(left)});
    case "config_expression"_kind: return config(link, std::move(left));
    case "payload_expression"_kind: return lower_.bodies.payload(link, std::move(left));
    case "index_expression"_kind: return index(link, std::move(left));
    default: break;
  }
  std::optional<BinOp> op = binary_operator(link);
  ExprPointer right = TRY(op == BinOp::Pow ? power_operand(link) : expr(link, "right"_field));
  if (op) return make_expr(Expr::Binary{*op, std::move(left), std::move(right)});
  return make_expr(Expr::Join{std::move(left), std::move(right)});
}

/// `a ^ b ^ c …` nests to the right, so the links that the right operand continues are read along
/// that spine by a loop, each as `expr` reads it: under a mark where it begins on another line,
/// and with its text kept. Their first operands are read first, in order, as a recursion would.
Lowered<ExprPointer> ExpressionReader::power_operand(Node link) {
  struct Left {
    ExprPointer read;
    std::optional<std::size_t> mark;  ///< The line of a link that begins on another.
  };
  std::vector<Node> spine;
  for (Node right = required(link, "right"_field); continues_power(right);
       right = required(right, "right"_field)) {
    spine.push_back(right);
  }
  base::ScopedValue line(context_.line, context_.line);
  std::vector<Left> lefts;
  lefts.reserve(spine.size());
  for (Node right : spine) {
    const std::size_t at = context_.line_of(right);
    Left& left = lefts.emplace_back();
    if (at != context_.line) left.mark = at;
    context_.line = at;
    Node operand = chain_left(right);
    left.read = TRY(form(operand));
    keep_text(operand, *left.read);
  }
  ExprPointer chain = TRY(expr(spine.empty() ? link : spine.back(), "right"_field));
  for (std::size_t k = spine.size(); k-- > 0;) {
    chain = make_expr(Expr::Binary{BinOp::Pow, std::move(lefts[k].read), std::move(chain)});
    keep_text(spine[k], *chain);
    if (!lefts[k].mark) continue;
    chain = make_expr(Expr::Line{*lefts[k].mark, std::move(chain)});
    keep_text(spine[k], *chain);
  }
  return chain;
}

Lowered<ExprPointer> ExpressionReader::range(Node node) {
  Node left = required(node, "left"_field);
  Node right = required(node, "right"_field);
  if (kind_of(left) == "range_expression"_kind || kind_of(right) == "range_expression"_kind) {
    return context_.refuse(
        node,
        "a range must have exactly two endpoints — write `a..b`, and parenthesize where "
        "a range is an endpoint of its own");
  }
  ExprPointer start = TRY(expr(left));
  ExprPointer end = TRY(expr(right));
  return make_expr(Expr::Range{std::move(start), std::move(end), operator_of(node) == "..="});
}

Lowered<ExprPointer> ExpressionReader::config(Node node, ExprPointer target) {
  Node atom = required(node, "config"_field);
  ExprPointer config = TRY(expr(atom));
  return make_expr(Expr::Config{std::move(target), std::move(config), context_.line_of(atom)});
}

Lowered<Expr::Component> ExpressionReader::component_key(Node node) {
  Expr::Component read;
  Nodes key = items_of(required(node, "key"_field));
  if (kind_of(key.front()) == "identifier"_kind) {
    read.key = value::CompKey::named(key.front().text());
  } else {
    value::CompKey::Positions positions;
    for (Node number : key) {
      std::string digits = digits_of(number);
      std::optional<std::uint64_t> position = whole_number(digits);
      if (!position) {
        return context_.refuse(
            number,
            "a component's position must be a whole number counted from 0 (the fiber's "
            "components are counted by its width); this key states `{}` — write a name "
            "for a declared product fiber's component or for a `Color`'s channel",
            digits);
      }
      positions.push_back(*position);
    }
    read.key = value::CompKey::at(std::move(positions));
  }
  return read;
}

Lowered<ExprPointer> ExpressionReader::index(Node node, ExprPointer target) {
  Expr::Index lowered{std::move(target)};
  for (Node selector : items_of(required(node, "index"_field)))
    lowered.slices.push_back(TRY(slice(selector)));
  return make_expr(std::move(lowered));
}

Lowered<Slice> ExpressionReader::slice(Node selector) {
  if (std::optional<Node> colon = slice_colon(selector)) {
    std::string mended(selector.text());
    mended.replace(colon->start() - selector.start(), colon->text().size(), "..");
    return context_.refuse(*colon, "slice ranges use `..`, not `:` — write `[{}]`", mended);
  }
  if (!selector.child("operator"_field)) {
    return Slice{Slice::At{TRY(expr(first_item(selector, "a selector holds an expression")))}};
  }
  Slice::Range range{.inclusive = operator_of(selector) == "..="};
  if (range.inclusive && !selector.child("end"_field)) {
    return context_.refuse(
        selector, "`..=` reaches a stated end — write it, or run to the box's end with `{}`",
        selector.child("start"_field) ? "a.." : "..");
  }
  range.start = TRY(optional_expr(selector, "start"_field));
  range.end = TRY(optional_expr(selector, "end"_field));
  return Slice{std::move(range)};
}

}  // namespace sorvel::parser
