#include "sorvel/syntax/parser/bodies.h"

#include "base/scope.h"
#include "sorvel/syntax/parser/lower.h"

namespace sorvel::parser {
namespace {

/// Whether the first item after any locals is a write.
bool opens_with_write(Node brace) {
  for (Node item : brace.children()) {
    Kind kind = kind_of(item);
    if (is_item(item) && kind != "local"_kind && kind != "state_local"_kind)
      return kind == "write"_kind;
  }
  return false;
}

std::string_view article(std::string_view noun) {
  return std::string_view("aeiou").contains(noun.front()) ? "an" : "a";
}

}  // namespace

Lowered<Body> BodyReader::body(Node brace) {
  Body body;
  for (Node item : items_of(brace)) {
    switch (kind_of(item)) {
      case "local"_kind: body.locals.push_back(TRY(local(item))); break;
      case "state_local"_kind: body.locals.push_back(TRY(state_local(item))); break;
      case "write"_kind: body.items.push_back(TRY(write_as_comparison(item))); break;
      case "clause"_kind:
        return context_.refuse(
            item,
            "a clause must stand in a brace directly under a `for` header (a clause "
            "paints one piece of a located field); this clause stands in a brace that is "
            "not a comprehension's body — write it inside `for … in <box> {{ … }}` "
            "(R:clause-comprehension)");
      default: body.items.push_back(TRY(lower_.expressions.expr(item)));
    }
  }
  return body;
}

// Where nothing can be written, `x <-1 + 3` is a comparison. Its minus belongs to the first operand
// alone, which only a fresh parse of the text can tell.
Lowered<ExprPointer> BodyReader::write_as_comparison(Node write) {
  norlith::parse::Parse parse = parse_as("_expression", write.text());
  if (!parse.diags.empty()) return context_.refuse(write, "{}", parse.diags.front().message);
  base::ScopedValue origin(context_.origin, context_.origin + write.start());
  return lower_.expressions.expr(first_item(parse.tree, "a write reads as a comparison"));
}

Lowered<ExprPointer> BodyReader::body_expression(Node brace) {
  Body lowered = TRY(body(brace));
  if (lowered.items.size() == 1) return make_expr(Expr::Body{std::move(lowered)});
  return context_.refuse(brace,
                         "a body must return a single expression (its value); this body returns {}",
                         lowered.items.size());
}

Lowered<ExprPointer> BodyReader::payload(Node node, ExprPointer target) {
  Node brace = required(node, "body"_field);
  if (opens_with_write(brace)) {
    auto [locals, written] = TRY(writes(brace));
    return make_expr(Expr::Writes{std::move(target), std::move(locals), std::move(written)});
  }
  Body items = TRY(kind_of(brace) == "list"_kind ? bare_body(brace) : body(brace));
  return make_expr(Expr::Payload{std::move(target), std::move(items)});
}

Lowered<Body> BodyReader::bare_body(Node node) {
  ExprPointer item = TRY(lower_.expressions.expr(node));
  return Body{.items = {std::move(item)}};
}

Lowered<Body> BodyReader::one_item_body(Node header, std::string_view what,
                                        std::string_view detail) {
  Node written = required(header, "body"_field);
  if (kind_of(written) != "body"_kind) return bare_body(written);
  Body lowered = TRY(body(written));
  if (lowered.items.size() == 1) return lowered;
  return context_.refuse_line(
      context_.line_of(header),
      "{0} {1}'s body must return a single expression ({2}); this {1} returns {3}", article(what),
      what, detail, lowered.items.size());
}

Lowered<Local> BodyReader::local(Node node) {
  Node written = required(node, "pattern"_field);
  std::optional<ProtoAst> stated = TRY(lower_.types.stated_fiber(node, written.text()));
  auto [bound, described] = TRY(lower_.patterns.described_pattern(written));
  if (stated && described) {
    return context_.refuse(
        node,
        "a local states its fiber once; this local states `{}` at the pattern's head and "
        "`{}` after the pattern — write one of them",
        to_string(*described), to_string(*stated));
  }
  if (stated && !bound.is<Pattern::Name>() && !bound.is<Pattern::Site>()) {
    return context_.refuse(
        node,
        "a local's stated fiber must stand on a bare name or on a positional tuple; `{}` is "
        "neither, and such a pattern already states what the value is — take the value under one "
        "name with its fiber, and destructure that name with a second local",
        to_string(bound));
  }
  ExprPointer value = TRY(lower_.expressions.expr(node, "value"_field));
  return Local{std::move(bound), std::move(value), false, std::move(stated ? stated : described)};
}

Lowered<Local> BodyReader::state_local(Node node) {
  std::string name = text_of(node, "name"_field);
  std::optional<ProtoAst> stated = TRY(lower_.types.stated_fiber(node, name));
  ExprPointer value = TRY(lower_.expressions.expr(node, "value"_field));
  return Local{{Pattern::Name{std::move(name)}}, std::move(value), true, std::move(stated)};
}

Lowered<Writes> BodyReader::writes(Node brace) {
  Writes batch;
  NameSet ports;
  for (Node item : items_of(brace)) {
    switch (kind_of(item)) {
      case "local"_kind: batch.locals.push_back(TRY(local(item))); break;
      case "write"_kind: {
        std::string_view port = required(item, "target"_field).text();
        ExprPointer value = TRY(lower_.expressions.expr(item, "value"_field));
        batch.writes.push_back({std::string(port), std::move(value)});
        ports.insert(port);
        break;
      }
      case "state_local"_kind:
        return context_.refuse(
            item,
            "a write body states plain `:=` locals beside its writes, and `state {0} := "
            "…` is the instance-state local of a function or an element body "
            "(R:instance-state) — write `{0} := …` for a name this batch derives, or "
            "declare `state {0} = …` at the top of the document for a port it writes",
            text_of(item, "name"_field));
      default:
        return context_.refuse(
            item,
            "the writes state `port <- expr` and the locals `name := expr`, and this "
            "item is neither");
    }
  }
  std::vector<std::string_view> names;
  for (const Local& local : batch.locals) local.pattern.collect_names(names);
  for (std::string_view name : names) {
    if (!ports.contains(name)) continue;
    return context_.refuse(
        brace,
        "a write body's local names something other than the ports the body writes; `{}` "
        "is a local here and a port this body writes — rename the local",
        name);
  }
  return batch;
}

Lowered<std::vector<Clause>> BodyReader::clauses(Node brace, bool each) {
  if (each) {
    return context_.refuse(
        brace,
        "a clause must stand under a `for` header (a clause paints one piece of a "
        "located field); this list comprehension states a clause — write `for` in place "
        "of `each` to build the field the clauses paint (R:clause-comprehension)");
  }
  std::vector<Clause> clauses;
  for (Node item : items_of(brace)) {
    if (kind_of(item) != "clause"_kind) {
      return context_.refuse(
          item,
          "a clause comprehension's body must hold clauses alone (each clause states its own box "
          "and its own value); this array comprehension's body holds an item beside its clauses — "
          "write the local or the expression inside a clause's own brace (R:clause-comprehension)");
    }
    ExprPointer space = TRY(lower_.expressions.expr(item, "space"_field));
    Body value = TRY(one_item_body(item, "clause", "the site's value"));
    clauses.push_back({std::move(space), std::move(value), context_.line_of(item)});
  }
  return clauses;
}

}  // namespace sorvel::parser
