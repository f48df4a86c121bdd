#include "sorvel/syntax/parser/types.h"

#include "sorvel/syntax/parser/lower.h"

namespace sorvel::parser {

Lowered<ProtoAst> TypeReader::proto(Node node, std::string_view label) {
  ProtoAst proto{TRY(type_ast(first_item(node, "a type annotation states a type")))};
  std::optional<Node> written = node.child("alternative"_field);
  if (!written) return proto;
  TypeAst alternative = TRY(type_ast(*written));
  const auto* named = alternative.as<TypeAst::Named>();
  if (!named) {
    return context_.refuse(
        node,
        "{}: an annotation's alternative after `|` must be `None`; this annotation puts "
        "a described fiber there",
        label);
  }
  if (named->name != "None" || !named->args.empty()) {
    return context_.refuse(
        node,
        "{}: an annotation's alternative after `|` must be `None`; this annotation is "
        "`{}|{}` — a name accepting two shapes is two declarations at different arities, "
        "and a slot that genuinely takes either goes unannotated",
        label, to_string(proto.fiber), named->name);
  }
  proto.or_none = true;
  return proto;
}

Lowered<std::optional<ProtoAst>> TypeReader::stated_fiber(Node node, std::string_view name) {
  std::optional<Node> type = node.child("type"_field);
  if (!type) return std::nullopt;
  return TRY(proto(*type, base::format("`{}`", name)));
}

Lowered<TypeAst> TypeReader::type_ast(Node node) {
  if (node.child("variant"_field)) return TypeAst{TypeAst::Sum{TRY(variants(node, "a fiber"))}};
  std::optional<Node> name = node.child("name"_field);
  if (!name) return TypeAst{TypeAst::Product{TRY(components(node, "a fiber"))}};
  TypeAst::Named named{std::string(name->text())};
  for (Node argument : unlabelled_items(node)) {
    if (kind_of(argument) == "fiber_type"_kind) {
      named.args.push_back({TRY(type_ast(argument))});
    } else if (std::optional<std::uint64_t> width = whole_number(digits_of(argument))) {
      named.args.push_back({*width});
    } else {
      return context_.refuse(argument, "expected a type or a width in `{}<…>`, found `{}`",
                             named.name, argument.text());
    }
  }
  return TypeAst{std::move(named)};
}

Lowered<Members> TypeReader::members(const Nodes& nodes, std::string_view label,
                                     std::string_view noun) {
  Members members;
  NameSet names;
  for (Node member : nodes) {
    std::string_view name = required(member, "name"_field).text();
    TypeAst type = TRY(type_ast(required(member, "type"_field)));
    if (!names.insert(name))
      return context_.refuse(member, "{}: {} `{}` is declared twice", label, noun, name);
    members.push_back({std::string(name), std::move(type)});
  }
  return members;
}

Lowered<Members> TypeReader::variants(Node node, std::string_view label) {
  Members found = TRY(members(items_under(node, "variant"_field), label, "variant"));
  if (found.size() >= 2) return found;
  return context_.refuse(
      node,
      "{}: a sum fiber must state at least two variants (a tag over one variant carries "
      "no information); write the one-component product `(a: Real)` where one shape is "
      "what the fiber holds",
      label);
}

Lowered<Members> TypeReader::components(Node node, std::string_view label,
                                        std::string_view example) {
  Members found = TRY(members(items_under(node, "component"_field), label, "component"));
  if (!found.empty()) return found;
  return context_.refuse(node, "{}: a fiber must declare at least one component — write {}", label,
                         example);
}

}  // namespace sorvel::parser
