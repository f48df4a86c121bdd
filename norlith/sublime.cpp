#include "norlith/sublime.h"

#include "base/format.h"
#include "base/text.h"
#include "norlith/lexical.h"

namespace norlith::sublime {
namespace {

constexpr std::string_view head = R"(%YAML 1.2
---
# Sublime Text syntax for the {0} language.
#
# Printed by `sorvel grammar --sublime` from the language's
# grammar value in {1}. An edit here is
# overwritten; edit the grammar and print the file again.
#
# Structural coloring comes from the language server, `sorvel
# lsp`, which the LSP package starts. This file states what a
# lexer sees.
name: {0}
file_extensions:
  - {2}
scope: {3}
contexts:
  main:
)";

constexpr std::string_view triple_string_context = R"(  triple_string:
    - meta_scope: {}
    - match: '"""'
      pop: true
)";

std::string entry(std::string_view regex, std::string_view scope) {
  return base::format("    - match: '{}'\n      scope: {}\n", base::replace_all(regex, "'", "''"),
                      scope);
}

}  // namespace

std::string sublime(const rule::Grammar& grammar, std::string_view scope,
                    std::string_view extension, std::span<const std::string_view> constants) {
  const auto [triple_scope, matches] = lexical::scoped_rules(grammar, scope, constants);
  std::string out =
      base::format(head, grammar.name, lexical::grammar_source_path, extension, scope);
  if (triple_scope) out += entry(R"(""")", *triple_scope) + "      push: triple_string\n";
  for (const lexical::ScopedRegex& match : matches) out += entry(match.regex, match.scope);
  if (triple_scope) base::append(out, triple_string_context, *triple_scope);
  return out;
}

}  // namespace norlith::sublime
