#include "norlith/textmate.h"

#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "norlith/lexical.h"

namespace norlith::textmate {
namespace {

constexpr std::string_view file = R"({{
  "$schema": "https://raw.githubusercontent.com/martinring/tmlanguage/master/tmlanguage.json",
  "name": {},
  "scopeName": {},
  "patterns": [
{}
  ]
}}
)";

}  // namespace

std::string textmate(const rule::Grammar& grammar, std::string_view scope,
                     std::span<const std::string_view> constants) {
  const auto [triple_scope, matches] = lexical::scoped_rules(grammar, scope, constants);
  std::vector<std::string> patterns;
  if (triple_scope) {
    patterns.push_back(base::format(R"(    {{ "name": {0}, "begin": {1}, "end": {1} }})",
                                    base::json_quote(*triple_scope), base::json_quote(R"(""")")));
  }
  for (const lexical::ScopedRegex& match : matches) {
    patterns.push_back(base::format(R"(    {{ "name": {}, "match": {} }})",
                                    base::json_quote(match.scope), base::json_quote(match.regex)));
  }
  return base::format(file, base::json_quote(grammar.name), base::json_quote(scope),
                      base::join(patterns, ",\n"));
}

}  // namespace norlith::textmate
