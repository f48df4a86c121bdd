#include "sorvel/syntax/parser/patterns.h"

#include "base/text.h"
#include "sorvel/syntax/parser/lower.h"

namespace sorvel::parser {

Lowered<Pattern> PatternReader::pattern(Node node) {
  switch (kind_of(node)) {
    case "identifier"_kind:
      if (node.text() == "_") return Pattern{Pattern::Wildcard{}};
      return Pattern{Pattern::Name{std::string(node.text())}};
    case "site_pattern"_kind: return Pattern{Pattern::Site{TRY(sub_patterns(node))}};
    case "named_pattern"_kind:
      return Pattern{Pattern::Named{TRY(keyed_patterns(node, "name"_field, "component"))}};
    case "map_pattern"_kind:
      return Pattern{Pattern::Map{TRY(keyed_patterns(node, "key"_field, "key"))}};
    case "constructor_pattern"_kind: break;
    default: unexpected_node("a pattern", node);
  }
  if (node.child("described"_field)) {
    return context_.refuse(
        node,
        "a fiber description heads a constructor pattern at a binding site that states the fiber "
        "it takes — a local, `(D: Real, E: Real)(d, e) := u`, or a function parameter; this "
        "pattern stands elsewhere — declare the fiber with a `fiber` item and write its name at "
        "the head, or read the components by name with `(D: d, E: e)`");
  }
  std::vector<Pattern> args = TRY(sub_patterns(node));
  return Pattern{Pattern::Constructor{text_of(node, "head"_field), std::move(args)}};
}

Lowered<std::vector<Pattern>> PatternReader::sub_patterns(Node node) {
  std::vector<Pattern> parts;
  for (Node part : unlabelled_items(node)) parts.push_back(TRY(pattern(part)));
  return parts;
}

Lowered<std::vector<KeyedPattern>> PatternReader::keyed_patterns(Node node, Field key,
                                                                 std::string_view noun) {
  std::vector<KeyedPattern> parts;
  NameSet keys;
  for (Node part : unlabelled_items(node)) {
    std::string_view text = required(part, key).text();
    if (!keys.insert(text))
      return context_.refuse(part, "a pattern reads each {} once; `{}` appears twice", noun, text);
    Pattern bound{Pattern::Name{std::string(text)}};
    if (std::optional<Node> written = part.child("pattern"_field)) bound = TRY(pattern(*written));
    parts.push_back({std::string(text), std::move(bound)});
  }
  return parts;
}

Lowered<DescribedPattern> PatternReader::described_pattern(Node node) {
  std::optional<Node> description = node.child("described"_field);
  if (!description) return DescribedPattern{TRY(pattern(node))};
  if (description->child("variant"_field)) {
    TypeAst sum = TRY(lower_.types.type_ast(*description));
    return context_.refuse(
        *description,
        "a sum fiber's value is read by `match`, which states an arm per variant; `{}` "
        "heads a pattern here — write `match s {{ A(x) then … }}`",
        to_string(sum));
  }
  TypeAst fiber{
      TypeAst::Product{TRY(lower_.types.components(*description, "a fiber description"))}};
  const Members& declared = fiber.as<TypeAst::Product>()->components;

  std::vector<Pattern> parts = TRY(sub_patterns(node));
  if (parts.size() != declared.size()) {
    return context_.refuse(
        node,
        "a fiber description's constructor pattern takes one sub-pattern per component; "
        "`{}` states {} and this pattern states {}",
        to_string(fiber), base::counted(declared.size(), "component"), parts.size());
  }
  Pattern::Named named;
  for (std::size_t i = 0; i < parts.size(); ++i)
    named.components.push_back({declared[i].name, std::move(parts[i])});
  return DescribedPattern{{std::move(named)}, ProtoAst{std::move(fiber)}};
}

Lowered<std::vector<Pattern>> PatternReader::binders(Node node) {
  std::vector<Pattern> patterns = TRY(sub_patterns(node));
  if (patterns.size() == 1 && node.children().front().kind() == "[") {
    return context_.refuse(
        node,
        "a lockstep binder list walks several collections, and one collection takes a "
        "bare name: `for {} in A`",
        to_string(patterns.front()));
  }
  return patterns;
}

}  // namespace sorvel::parser
