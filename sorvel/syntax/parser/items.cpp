#include "sorvel/syntax/parser/items.h"

#include <algorithm>

#include "base/scope.h"
#include "sorvel/syntax/concrete.h"
#include "sorvel/syntax/parser/lower.h"
#include "sorvel/syntax/parser/sharpen.h"

namespace sorvel::parser {
namespace {

constexpr std::string_view doc_before_doc =
    "a doc string in statement position must attach to the item below it; this doc string is "
    "followed by another doc string, with no item between them";
constexpr std::string_view doc_before_use =
    "a doc string in statement position must attach to a binding or to an `every` block; this doc "
    "string precedes a `use` line, which binds no name — move it above a binding";
constexpr std::string_view doc_before_end =
    "a doc string in statement position must attach to the item below it; this doc string is the "
    "last statement, with no item after it — bind it to a name to keep it as a value, or move it "
    "above a binding";

std::string doc_text(Node declaration) { return string_value(required(declaration, "text"_field)); }

std::optional<std::string> optional_text(Node node, Field field) {
  std::optional<Node> found = node.child(field);
  if (!found) return std::nullopt;
  return std::string(found->text());
}

UseTarget use_target(Node node) {
  if (std::optional<Node> path = node.child("path"_field))
    return {UseTarget::Path{string_value(*path)}};
  return {UseTarget::Namespace{text_of(node, "namespace"_field)}};
}

Imports import_list(Node list) {
  Imports::Names imported;
  for (Node name : items_of(list)) imported.names.emplace_back(name.text());
  if (imported.names.empty()) return {Imports::All{}};
  return {std::move(imported)};
}

}  // namespace

Document ItemReader::document(Node root, std::vector<Diag> diags) {
  Document document{.diags = std::move(diags)};
  Doc pending;
  std::size_t pending_line = 0;
  auto drop_pending = [&](std::string_view why) {
    if (pending) document.diags.push_back({std::nullopt, std::string(why), pending_line});
    pending.reset();
  };

  std::vector<Node> nodes = top_items(root);
  document.items.reserve(nodes.size());
  for (Node node : nodes) {
    Kind kind = kind_of(node);
    context_.line = context_.line_of(node);
    if (kind == "doc_declaration"_kind && node == nodes.front()) {
      document.doc = doc_text(node);
    } else if (kind == "doc_declaration"_kind) {
      drop_pending(doc_before_doc);
      pending = doc_text(node);
      pending_line = context_.line;
    } else if (kind == "ERROR"_kind) {
      std::string_view name = leading_name(node.text());
      if (!name.empty()) document.unparsed.try_emplace(std::string(name), context_.line);
    } else {
      if (kind == "use_declaration"_kind) drop_pending(doc_before_use);
      Lowered<void> added = declaration(node, std::exchange(pending, std::nullopt), document);
      if (!added) document.diags.push_back(std::move(added).error());
    }
  }
  drop_pending(doc_before_end);
  document.written = Written(std::move(context_.written));
  std::stable_sort(document.diags.begin(), document.diags.end(),
                   [](const Diag& a, const Diag& b) { return a.line < b.line; });
  return document;
}

Lowered<void> ItemReader::declaration(Node node, Doc doc, Document& document) {
  switch (kind_of(node)) {
    case "use_declaration"_kind: document.uses.push_back(TRY(use_line(node))); return {};
    case "module_definition"_kind:
      document.modules.push_back(TRY(module_definition(node, std::move(doc))));
      return {};
    case "agent"_kind: document.agents.push_back(TRY(agent(node, std::move(doc)))); return {};
    default: return append_items(node, std::move(doc), document.items);
  }
}

Lowered<UseAst> ItemReader::use_line(Node node) {
  UseAst use{.target = use_target(node),
             .alias = optional_text(node, "alias"_field),
             .line = context_.line};
  if (std::optional<Node> imports = node.child("imports"_field))
    use.imports = import_list(*imports);
  if (use.imports && use.alias) {
    return context_.refuse(
        node,
        "a `use` line either binds a namespace under a name or imports names into this "
        "document; this line writes both an import list and `as` — drop the `as` to "
        "import the names, or drop the `::` list to bind the namespace");
  }
  std::optional<Node> holes = node.child("holes"_field);
  if (!holes) return use;
  if (use.imports) {
    return context_.refuse(
        node,
        "an instantiated module is bound under a name, and an import list binds none; "
        "this line writes both `::` and `with` — write `use \"hydro.sorv\" as ideal with "
        "(pressure: ideal_gas)`");
  }
  use.holes = TRY(lower_.expressions.named_exprs(
      *holes,
      "a module's hole takes one argument; `{}` is bound twice in this "
      "`with` clause — state the argument once"));
  return use;
}

Lowered<ModuleAst> ItemReader::module_definition(Node node, Doc doc) {
  ModuleAst lowered{
      .name = text_of(node, "name"_field), .doc = std::move(doc), .line = context_.line};
  NameSet names;
  for (Node written : items_of(required(node, "holes"_field))) {
    lowered.holes.push_back(TRY(hole(written)));
    if (std::string_view name = required(written, "name"_field).text(); !names.insert(name)) {
      return context_.refuse(
          written,
          "a module's holes take one name each; `{}` is declared twice in `{}`'s head — "
          "name each hole once",
          name, lowered.name);
    }
  }
  Doc pending;
  for (Node written : unlabelled_items(node)) {
    base::ScopedValue line(context_.line, context_.line_of(written));
    if (kind_of(written) == "doc_declaration"_kind) {
      pending = doc_text(written);
    } else {
      TRY(append_items(written, std::exchange(pending, std::nullopt), lowered.items));
    }
  }
  return lowered;
}

Lowered<HoleAst> ItemReader::hole(Node node) {
  HoleAst hole{.name = text_of(node, "name"_field), .line = context_.line_of(node)};
  std::string label = base::format("hole `{}`", hole.name);
  hole.fiber = TRY(lower_.types.proto(required(node, "type"_field), label));
  if (std::optional<Node> parameters = node.child("parameters"_field)) {
    hole.params.emplace();
    for (Node written : items_of(*parameters))
      hole.params->push_back(TRY(hole_parameter(written, hole.name, label)));
    if (node.child("default"_field)) {
      return context_.refuse(
          node,
          "a function-shaped hole states no default (a default there would be a function "
          "value, and the function space is first-order); `{}` declares one — drop it, "
          "and let the `use` line name the function that fills the hole",
          hole.name);
    }
  }
  hole.default_ = TRY(lower_.expressions.optional_expr(node, "default"_field));
  return hole;
}

Lowered<HoleParam> ItemReader::hole_parameter(Node node, std::string_view hole,
                                              std::string_view label) {
  Node name = required(node, "name"_field);
  if (kind_of(name) != "identifier"_kind) {
    return context_.refuse(
        node,
        "a hole's parameters are names, one fiber each (the declaration is the shape an "
        "argument is checked against); `{}` states a pattern in a slot — name the slot "
        "and read its components in the body",
        hole);
  }
  if (node.child("default"_field)) {
    return context_.refuse(
        node,
        "a hole's parameters declare no default (the argument comes from the `use` line "
        "that fills the hole); `{}` declares one — drop it, and state the default in the "
        "function that fills the hole",
        hole);
  }
  std::optional<Node> type = node.child("type"_field);
  if (!type) {
    return context_.refuse(
        node,
        "a hole's parameters each state a fiber (the declaration is the shape an argument is "
        "checked against); `{0}` leaves `{1}` unstated — write `{0}({1}: Real): Real`",
        hole, name.text());
  }
  ProtoAst fiber = TRY(lower_.types.proto(*type, label));
  return HoleParam{std::string(name.text()), std::move(fiber)};
}

Lowered<AgentAst> ItemReader::agent(Node node, Doc doc) {
  AgentAst agent{.guard_text = optional_text(node, "guard"_field),
                 .doc = std::move(doc),
                 .line = context_.line};
  agent.period = TRY(lower_.expressions.optional_expr(node, "period"_field));
  if (!agent.period) agent.period = make_expr(Expr::None{});
  agent.guard = TRY(lower_.expressions.optional_expr(node, "guard"_field));
  agent.configs = TRY(lower_.expressions.configs(node));
  Writes brace = TRY(lower_.bodies.writes(required(node, "body"_field)));
  if (brace.writes.empty())
    return context_.refuse_line(context_.line, "an update block must write at least one port");
  agent.locals = std::move(brace.locals);
  agent.writes = std::move(brace.writes);
  return agent;
}

Lowered<void> ItemReader::append_items(Node node, Doc doc, std::vector<Item>& items) {
  std::size_t first = items.size();
  if (kind_of(node) == "pattern_binding"_kind) {
    Pattern bound = TRY(lower_.patterns.pattern(required(node, "pattern"_field)));
    ExprPointer value = TRY(lower_.expressions.expr(node, "value"_field));
    for (Item& named : component_items(bound, value, context_.line, context_.span_of(node)))
      items.push_back(std::move(named));
  } else {
    items.push_back(TRY(item(node)));
  }
  // A pattern of wildcards gives no item.
  if (first < items.size()) items[first].doc = std::move(doc);
  return {};
}

Lowered<Item> ItemReader::item(Node node) {
  Node name = required(node, "name"_field);
  Item item{
      .name = std::string(name.text()), .line = context_.line, .span = context_.span_of(name)};
  switch (kind_of(node)) {
    case "fiber_declaration"_kind:
      item.kind.form = TRY(fiber(node, item.name));
      item.value = make_expr(Expr::None{});
      return item;
    case "function_definition"_kind:
      item.kind.form = TRY(function(node, item.name));
      item.value = TRY(lower_.expressions.expr(node, "body"_field));
      return item;
    case "binding"_kind: item.kind.form = ItemKind::Binding{}; break;
    case "port_declaration"_kind:
      if (required(node, "kind"_field).text() == "state") {
        item.kind.form = ItemKind::State{};
      } else {
        item.kind.form = ItemKind::Port{};
      }
      break;
    default: unexpected_node("an item", node);
  }
  item.value = TRY(lower_.expressions.expr(node, "value"_field));
  item.stated = TRY(lower_.types.stated_fiber(node, item.name));
  return item;
}

Lowered<ItemKind::Fiber> ItemReader::fiber(Node node, std::string_view name) {
  ItemKind::Fiber fiber{.param = optional_text(node, "param"_field),
                        .sum = node.child("variant"_field).has_value()};
  std::string label = base::format("`{}`", name);
  if (std::optional<Node> differences = node.child("module"_field)) {
    fiber.module = TRY(lower_.types.type_ast(*differences));
  } else if (fiber.sum) {
    fiber.shape = TRY(lower_.types.variants(node, label));
  } else {
    fiber.shape = TRY(lower_.types.components(
        node, label, base::format("`fiber {} = (a: Real, b: Real)`", name)));
  }
  return fiber;
}

Lowered<ItemKind::Function> ItemReader::function(Node node, std::string_view name) {
  ItemKind::Function function;
  Nodes parameters = items_of(required(node, "parameters"_field));
  function.params.reserve(parameters.size());
  for (Node written : parameters) {
    ParamAst param = TRY(parameter(written, name));
    if (!param.default_ && !function.params.empty() && function.params.back().default_) {
      return context_.refuse_line(
          context_.line,
          "`{}`: defaulted parameters must form a trailing run; `{}` has no default "
          "and follows a parameter that does",
          name, param.text);
    }
    function.params.push_back(std::move(param));
  }
  if (std::optional<Node> config = node.child("config"_field)) {
    ExprPointer literal = TRY(lower_.literals.map_literal(*config));
    const auto* map = literal->as<Expr::Map>();
    if (!map) {
      return context_.refuse(
          *config,
          "`{}`: a function's configuration declares its keys by name, `: {{ k: default "
          "}}`, and a computed key or a walk states no name for a call to fill",
          name);
    }
    function.config = map->entries;
  }
  return function;
}

Lowered<ParamAst> ItemReader::parameter(Node node, std::string_view function) {
  DescribedPattern head = TRY(lower_.patterns.described_pattern(required(node, "name"_field)));
  ParamAst param{to_string(head.pattern), std::move(head.pattern), std::move(head.fiber)};
  if (std::optional<Node> type = node.child("type"_field)) {
    ProtoAst stated =
        TRY(lower_.types.proto(*type, base::format("`{}`: `{}`", function, param.text)));
    if (param.fiber) {
      return context_.refuse(
          node,
          "`{}`: a parameter states its fiber once; `{}` states one at the pattern's "
          "head and one after the pattern — write one of them",
          function, param.text);
    }
    param.fiber = std::move(stated);
  }
  param.default_ = TRY(lower_.expressions.optional_expr(node, "default"_field));
  if (param.default_ && !param.pattern.is<Pattern::Name>()) {
    return context_.refuse_line(
        context_.line,
        "`{}`: a parameter's default must stand on a bare name (the default fills "
        "the whole slot); `{}` destructures the slot and declares one — take the "
        "value under one name, and destructure it with a local",
        function, param.text);
  }
  return param;
}

}  // namespace sorvel::parser
