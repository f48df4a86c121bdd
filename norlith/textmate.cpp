#include "norlith/textmate.h"

#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "norlith/lexical.h"
#include "norlith/quote.h"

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

std::string json_str(std::string_view text) {
  std::string out;
  for (char byte : double_quoted(text, "\t\n\r")) {
    if (auto code = static_cast<unsigned char>(byte); code < ' ') {
      base::append(out, "\\u{:04x}", code);
    } else {
      out += byte;
    }
  }
  return out;
}

}  // namespace

std::string textmate(const rule::Grammar& grammar, std::string_view scope,
                     std::span<const std::string_view> constants) {
  const auto [triple_scope, matches] = lexical::scoped_rules(grammar, scope, constants);
  std::vector<std::string> patterns;
  if (triple_scope) {
    patterns.push_back(base::format(R"(    {{ "name": {0}, "begin": {1}, "end": {1} }})",
                                    json_str(*triple_scope), json_str(R"(""")")));
  }
  for (const lexical::ScopedRegex& match : matches) {
    patterns.push_back(base::format(R"(    {{ "name": {}, "match": {} }})", json_str(match.scope),
                                    json_str(match.regex)));
  }
  return base::format(file, json_str(grammar.name), json_str(scope), base::join(patterns, ",\n"));
}

}  // namespace norlith::textmate
