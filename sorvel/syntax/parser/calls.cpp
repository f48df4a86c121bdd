#include "sorvel/syntax/parser/calls.h"

#include <algorithm>

#include "base/text.h"
#include "sorvel/syntax/parser/lower.h"

namespace sorvel::parser {
namespace {

bool holds_clauses(Node body) {
  norlith::tree::Children items = body.children();
  return std::any_of(items.begin(), items.end(),
                     [](Node item) { return kind_of(item) == "clause"_kind; });
}

}  // namespace

Lowered<ExprPointer> CallReader::call(Node node) {
  if (std::optional<Node> arguments = node.child("variants"_field))
    return variant_call(node, *arguments);
  if (std::optional<Node> description = node.child("described"_field))
    return described_call(node, *description);
  return named_call(node);
}

Lowered<ExprPointer> CallReader::variant_call(Node node, Node arguments) {
  Expr::VariantCall call;
  call.arguments = TRY(lower_.expressions.named_exprs(
      arguments, "a sum's constructor names one variant, and `{}` is named twice"));
  if (std::optional<Node> description = node.child("described"_field)) {
    call.head.form = TRY(lower_.types.type_ast(*description));
  } else {
    call.head.form = name_of(required(node, "function"_field));
  }
  return make_expr(std::move(call));
}

Lowered<ExprPointer> CallReader::named_call(Node node) {
  Node function = required(node, "function"_field);
  Node arguments = required(node, "arguments"_field);
  std::optional<Node> primes = node.child("primes"_field);
  if (!primes && !arguments.child("mark"_field)) {
    std::vector<ExprPointer> values = TRY(lower_.expressions.exprs(items_of(arguments)));
    return make_expr(Expr::Call{name_of(function), std::move(values)});
  }
  Expr::PrimedCall call{name_of(function), primes ? primes->text().size() : 0};
  std::size_t marks = 0;
  for (Node argument : items_of(arguments)) {
    if (argument.field_id() == "mark"_field) {
      marks = argument.text().size();
    } else {
      call.arguments.push_back({std::exchange(marks, 0), TRY(lower_.expressions.expr(argument))});
    }
  }
  return make_expr(std::move(call));
}

Lowered<ExprPointer> CallReader::described_call(Node node, Node description) {
  if (description.child("variant"_field)) {
    TypeAst sum = TRY(lower_.types.type_ast(description));
    return context_.refuse(
        description,
        "a sum fiber's constructor names the variant its value holds; `{0}` heads a "
        "positional call — write `{0}(A: …)` with the variant named",
        to_string(sum));
  }
  TypeAst fiber{TypeAst::Product{TRY(lower_.types.components(description, "a fiber description"))}};
  const Members& declared = fiber.as<TypeAst::Product>()->components;

  Node arguments = required(node, "arguments"_field);
  if (std::optional<Node> mark = arguments.child("mark"_field)) {
    return context_.refuse(
        *mark,
        "a fiber description's constructor takes no derivative mark; this call writes "
        "`{}` before an argument — drop the mark",
        mark->text());
  }
  std::vector<ExprPointer> values = TRY(lower_.expressions.exprs(items_of(arguments)));
  if (values.size() != declared.size()) {
    return context_.refuse(
        node,
        "a fiber description's constructor takes one argument per component; `{}` states "
        "{} and this call gives {}",
        to_string(fiber), base::counted(declared.size(), "component"), values.size());
  }
  Expr::Product product;
  for (std::size_t i = 0; i < values.size(); ++i)
    product.components.push_back({declared[i].name, std::move(values[i])});
  return make_expr(Expr::Described{make_expr(std::move(product)), {std::move(fiber)}});
}

Lowered<ExprPointer> CallReader::match(Node node) {
  Expr::Match match{TRY(lower_.expressions.expr(node, "scrutinee"_field))};
  for (Node arm : unlabelled_items(node)) {
    if (kind_of(arm) == "else_arm"_kind) {
      if (match.otherwise) return context_.refuse(arm, "a `match` states one `else` arm");
      match.otherwise = TRY(lower_.expressions.expr(arm, "body"_field));
    } else if (match.otherwise) {
      return context_.refuse(
          arm,
          "a `match`'s `else` arm stands last, since it takes every variant no arm above it named");
    } else {
      match.arms.push_back(TRY(match_arm(arm)));
    }
  }
  return make_expr(std::move(match));
}

Lowered<MatchArm> CallReader::match_arm(Node node) {
  MatchArm arm{text_of(node, "variant"_field)};
  if (std::optional<Node> payload = node.child("pattern"_field)) {
    arm.pattern = TRY(lower_.patterns.pattern(*payload));
  } else {
    arm.pattern.form =
        Pattern::Named{TRY(lower_.patterns.keyed_patterns(node, "name"_field, "component"))};
  }
  arm.body = TRY(lower_.expressions.expr(node, "body"_field));
  return arm;
}

Lowered<ExprPointer> CallReader::tap(Node node) {
  std::vector<ExprPointer> links = TRY(lower_.expressions.configs(node));
  auto [locals, written] = TRY(lower_.bodies.writes(required(node, "body"_field)));
  if (written.empty()) return context_.refuse(node, "a tap writes at least one port");
  std::optional<Node> binder = node.child("binder"_field);
  if (!binder) return make_expr(Expr::Tap{std::move(links), std::move(locals), std::move(written)});

  // With a binder, `tap` takes the shape of the controls whose heads are ordinary names.
  Pattern gesture = TRY(lower_.patterns.pattern(*binder));
  ExprPointer head = make_expr(Expr::Call{"tap", {pattern_expr(gesture)}});
  for (ExprPointer& link : links)
    head = make_expr(Expr::Config{std::move(head), std::move(link), context_.line_of(node)});
  return make_expr(Expr::Writes{std::move(head), std::move(locals), std::move(written)});
}

Lowered<ExprPointer> CallReader::comprehension(Node node) {
  auto header = std::make_shared<ForAst>();
  header->each = kind_of(node) == "each_expression"_kind;
  header->binders = TRY(lower_.patterns.binders(required(node, "binders"_field)));
  header->collection =
      TRY(lower_.expressions.expr(node, header->each ? "collection"_field : "space"_field));
  if (Node body = required(node, "body"_field); holds_clauses(body)) {
    header->body.form = TRY(lower_.bodies.clauses(body, header->each));
  } else if (header->each) {
    header->body.form =
        TRY(lower_.bodies.one_item_body(node, "list comprehension", "the item's value"));
  } else {
    header->body.form =
        TRY(lower_.bodies.one_item_body(node, "array comprehension", "the site's value"));
  }
  return make_expr(Expr::For{std::move(header)});
}

Lowered<ExprPointer> CallReader::fold(Node node) {
  std::string_view keyword = required(node, "keyword"_field).text();
  auto fold = std::make_shared<FoldAst>();
  fold->reduce = keyword == "reduce";
  fold->accumulator = text_of(node, "accumulator"_field);
  fold->seed = TRY(lower_.expressions.expr(node, "seed"_field));
  if (ExprPointer sequence = TRY(lower_.expressions.optional_expr(node, "driver"_field))) {
    fold->driver = {text_of(node, "element"_field), std::move(sequence)};
  }
  fold->guard = TRY(lower_.expressions.optional_expr(node, "guard"_field));
  fold->configs = TRY(lower_.expressions.configs(node));
  fold->body = TRY(lower_.bodies.one_item_body(node, keyword, "the next accumulator"));
  return make_expr(Expr::Fold{std::move(fold)});
}

}  // namespace sorvel::parser
