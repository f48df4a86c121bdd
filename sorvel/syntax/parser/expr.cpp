// The dispatch over expression kinds, and the lowering of operators, products and subscripts.

#include <algorithm>

#include "base/scope.h"
#include "base/text.h"
#include "sorvel/syntax/parser/lower.h"

namespace sorvel::parser {
namespace {

/// An aliased token's kind is its plain spelling, without the line feeds that it carries.
std::string_view operator_of(Node node) { return required(node, Field::Operator).kind(); }

/// None for the join, which is no `BinOp`.
std::optional<BinOp> binary_operator(Node node) {
  std::string_view written = operator_of(node);
  for (auto op = std::to_underlying(BinOp::Add); op <= std::to_underlying(BinOp::Or); ++op) {
    if (spelling(BinOp{op}) == written) return BinOp{op};
  }
  if (written != "<>") unexpected_node("an operator", required(node, Field::Operator));
  return std::nullopt;
}

bool is_comparison(std::optional<BinOp> op) { return op >= BinOp::Eq && op <= BinOp::Ge; }

Node inside_parens(Node node) { return first_item(node, "parens hold an expression"); }

bool is_arithmetic(Node node) {
  while (kind_of(node) == Kind::ParenthesizedExpression) node = inside_parens(node);
  Kind kind = kind_of(node);
  return kind == Kind::BinaryExpression || kind == Kind::UnaryExpression || kind == Kind::Number;
}

/// The `:` of a selector such as `1:n`, which parses as a configured number and means a slice.
std::optional<Node> slice_colon(Node node) {
  switch (kind_of(node)) {
    case Kind::ConfigExpression:
      if (!is_arithmetic(required(node, Field::Target))) return std::nullopt;
      for (Node token : node.children()) {
        if (token.kind() == ":") return token;
      }
      return std::nullopt;
    case Kind::Selector:
    case Kind::UnaryExpression:
    case Kind::ParenthesizedExpression:
    case Kind::BinaryExpression:
      for (Node operand : node.children()) {
        if (std::optional<Node> colon = slice_colon(operand)) return colon;
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

bool has_site_key(Node entry) { return kind_of(required(entry, Field::Name)) == Kind::Site; }

}  // namespace

std::string name_of(Node node) {
  if (kind_of(node) == Kind::Identifier) return std::string(node.text());
  if (kind_of(node) != Kind::QualifiedIdentifier) unexpected_node("a name", node);
  return base::join(items_of(node), ".", [](Node segment) { return segment.text(); });
}

Lowered<ExprPtr> Lower::expr(Node node) {
  std::size_t line = line_of(node);
  if (line == line_) return form(node);
  base::ScopedValue current(line_, line);
  return make_expr(Expr::Line{line, TRY(form(node))});
}

Lowered<ExprPtr> Lower::form(Node node) {
  switch (kind_of(node)) {
    case Kind::Error: return refuse(node, "this text did not parse");
    case Kind::Number: return number(node);
    case Kind::String:
    case Kind::TripleString: return make_expr(Expr::String{string_value(node)});
    case Kind::TemplateString: return template_(node);
    case Kind::Boolean: return make_expr(Expr::Boolean{node.text() == "true"});
    case Kind::None: return make_expr(Expr::None{});
    case Kind::Identifier:
    case Kind::QualifiedIdentifier: return make_expr(Expr::Identifier{name_of(node)});
    case Kind::List: return make_expr(Expr::List{TRY(exprs(items_of(node)))});
    case Kind::Site: return make_expr(Expr::Call{"site", TRY(exprs(items_of(node)))});
    case Kind::ParenthesizedExpression: return expr(inside_parens(node));
    case Kind::Product: return product(node);
    case Kind::Map: return map_literal(node);
    case Kind::Body: return body_expression(node);
    case Kind::PayloadExpression: return payload(node);
    case Kind::UnaryExpression: return unary(node);
    case Kind::BinaryExpression: return binary(node);
    case Kind::RangeExpression: return range(node);
    case Kind::ConditionalExpression: return conditional(node);
    case Kind::WithExpression: return attachment<Expr::With>(node, Field::Control);
    case Kind::ButExpression: return attachment<Expr::But>(node, Field::Override);
    case Kind::AbsentExpression: return make_expr(Expr::Absent{TRY(expr(node, Field::Value))});
    case Kind::ConfigExpression: return config(node);
    case Kind::ComponentExpression: return component(node);
    case Kind::IndexExpression: return index(node);
    case Kind::CallExpression: return call(node);
    case Kind::MatchExpression: return match(node);
    case Kind::TapExpression: return tap(node);
    case Kind::ForExpression:
    case Kind::EachExpression: return comprehension(node);
    case Kind::FoldExpression: return fold(node);
    default: unexpected_node("an expression", node);
  }
}

Lowered<ExprPtr> Lower::optional_expr(Node node, Field field) {
  std::optional<Node> found = child(node, field);
  if (!found) return nullptr;
  return expr(*found);
}

Lowered<std::vector<ExprPtr>> Lower::exprs(const Nodes& nodes) {
  std::vector<ExprPtr> lowered;
  lowered.reserve(nodes.size());
  for (Node node : nodes) lowered.push_back(TRY(expr(node)));
  return lowered;
}

Lowered<std::vector<NamedExpr>> Lower::named_exprs(Node node,
                                                   base::Template<std::string_view> repeated) {
  std::vector<NamedExpr> lowered;
  NameSet names;
  for (Node entry : items_of(node)) {
    std::string_view name = required(entry, Field::Name).text();
    if (!names.insert(name)) return refuse(entry, repeated, name);
    ExprPtr value = TRY(expr(entry, Field::Value));
    lowered.push_back({std::string(name), std::move(value)});
  }
  return lowered;
}

Lowered<ExprPtr> Lower::product(Node node) {
  Nodes entries = items_of(node);
  if (std::none_of(entries.begin(), entries.end(), has_site_key)) {
    return make_expr(Expr::Product{TRY(named_exprs(node, "component `{}` appears twice"))});
  }
  Expr::SiteProduct sites;
  for (Node entry : entries) {
    Node key = required(entry, Field::Name);
    if (!has_site_key(entry)) {
      return refuse(
          entry,
          "an override states the sites it writes or the components it replaces, and this one "
          "states both; key `{}` names a component where the keys beside it name sites",
          key.text());
    }
    std::vector<ExprPtr> coordinates = TRY(exprs(items_of(key)));
    ExprPtr value = TRY(expr(entry, Field::Value));
    sites.entries.push_back({std::move(coordinates), std::move(value)});
  }
  return make_expr(std::move(sites));
}

Lowered<ExprPtr> Lower::unary(Node node) {
  ExprPtr operand = TRY(expr(node, Field::Operand));
  std::string_view op = operator_of(node);
  if (op == "+") return make_expr(Expr::UnaryPlus{std::move(operand)});
  if (op == "not") return make_expr(Expr::Not{std::move(operand)});
  return make_expr(Expr::UnaryMinus{std::move(operand)});
}

Lowered<ExprPtr> Lower::binary(Node node) {
  std::optional<BinOp> op = binary_operator(node);
  Node first = required(node, Field::Left);
  // Comparisons group to the left, so only that side can hide a chain.
  if (is_comparison(op) && kind_of(first) == Kind::BinaryExpression &&
      is_comparison(binary_operator(first))) {
    return refuse(node,
                  "a comparison states two operands — `a {} b {} c` is two comparisons, and parens "
                  "say which one is the operand of the other",
                  operator_of(first), operator_of(node));
  }
  ExprPtr left = TRY(expr(first));
  ExprPtr right = TRY(expr(node, Field::Right));
  if (!op) return make_expr(Expr::Join{std::move(left), std::move(right)});
  return make_expr(Expr::Binary{*op, std::move(left), std::move(right)});
}

Lowered<ExprPtr> Lower::range(Node node) {
  Node left = required(node, Field::Left);
  Node right = required(node, Field::Right);
  if (kind_of(left) == Kind::RangeExpression || kind_of(right) == Kind::RangeExpression) {
    return refuse(node,
                  "a range must have exactly two endpoints — write `a..b`, and parenthesize where "
                  "a range is an endpoint of its own");
  }
  ExprPtr start = TRY(expr(left));
  ExprPtr end = TRY(expr(right));
  return make_expr(Expr::Range{std::move(start), std::move(end), operator_of(node) == "..="});
}

Lowered<ExprPtr> Lower::conditional(Node node) {
  Expr::Conditional lowered;
  lowered.condition = TRY(expr(node, Field::Condition));
  lowered.consequence = TRY(expr(node, Field::Consequence));
  lowered.alternative = TRY(optional_expr(node, Field::Alternative));
  if (!lowered.alternative) lowered.alternative = make_expr(Expr::None{});
  return make_expr(std::move(lowered));
}

template <class Form>
Lowered<ExprPtr> Lower::attachment(Node node, Field attached) {
  ExprPtr target = TRY(expr(node, Field::Target));
  ExprPtr operand = TRY(expr(node, attached));
  return make_expr(Form{std::move(target), std::move(operand)});
}

Lowered<ExprPtr> Lower::config(Node node) {
  Node atom = required(node, Field::Config);
  ExprPtr target = TRY(expr(node, Field::Target));
  ExprPtr config = TRY(expr(atom));
  return make_expr(Expr::Config{std::move(target), std::move(config), line_of(atom)});
}

Lowered<ExprPtr> Lower::component(Node node) {
  Expr::Component read;
  Nodes key = items_of(required(node, Field::Key));
  if (kind_of(key.front()) == Kind::Identifier) {
    read.key = value::CompKey::named(key.front().text());
  } else {
    value::CompKey::Positions positions;
    for (Node number : key) {
      std::string digits = digits_of(number);
      std::optional<std::uint64_t> position = whole_number(digits);
      if (!position) {
        return refuse(number,
                      "a component's position must be a whole number counted from 0 (the fiber's "
                      "components are counted by its width); this key states `{}` — write a name "
                      "for a declared product fiber's component or for a `Color`'s channel",
                      digits);
      }
      positions.push_back(*position);
    }
    read.key = value::CompKey::at(std::move(positions));
  }
  read.value = TRY(expr(node, Field::Value));
  return make_expr(std::move(read));
}

Lowered<ExprPtr> Lower::index(Node node) {
  Expr::Index lowered{TRY(expr(node, Field::Target))};
  for (Node selector : items_of(required(node, Field::Index)))
    lowered.slices.push_back(TRY(slice(selector)));
  return make_expr(std::move(lowered));
}

Lowered<Slice> Lower::slice(Node selector) {
  if (std::optional<Node> colon = slice_colon(selector)) {
    std::string mended(selector.text());
    mended.replace(colon->start() - selector.start(), colon->text().size(), "..");
    return refuse(*colon, "slice ranges use `..`, not `:` — write `[{}]`", mended);
  }
  if (!child(selector, Field::Operator)) {
    return Slice{Slice::At{TRY(expr(first_item(selector, "a selector holds an expression")))}};
  }
  Slice::Range range{.inclusive = operator_of(selector) == "..="};
  if (range.inclusive && !child(selector, Field::End)) {
    return refuse(selector,
                  "`..=` reaches a stated end — write it, or run to the box's end with `{}`",
                  child(selector, Field::Start) ? "a.." : "..");
  }
  range.start = TRY(optional_expr(selector, Field::Start));
  range.end = TRY(optional_expr(selector, Field::End));
  return Slice{std::move(range)};
}

}  // namespace sorvel::parser
