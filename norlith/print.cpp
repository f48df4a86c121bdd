#include "norlith/print.h"

#include "base/format.h"
#include "base/text.h"
#include "norlith/js.h"
#include "norlith/print_climb.h"

namespace norlith::print {
namespace {

constexpr std::size_t width = 80;

std::string header_comment(std::string_view header) {
  std::string out = "/**\n";
  for (std::string_view line : base::lines(header)) {
    base::append(out, " *{}{}\n", line.empty() ? "" : " ", line);
  }
  return out + " */\n\n";
}

std::string extras_property(const rule::Grammar& grammar, std::span<const Copy> copies) {
  std::vector<Js> extras = js_parts(rule::seq(grammar.extras), rule::Rule::Kind::Seq, copies);
  return base::format("  extras: ($) => {},\n\n", render(Js::array(std::move(extras)), 2, width));
}

std::string conflicts_property(const rule::Grammar& grammar) {
  std::string out = "  conflicts: ($) => [\n";
  for (const std::vector<std::string>& names : grammar.conflicts) {
    base::append(out, "    [{}],\n",
                 base::join(names, ", ", [](const std::string& name) { return "$." + name; }));
  }
  return out + "  ],\n\n";
}

std::vector<Entry> printed_rules(const rule::Grammar& grammar, std::span<const Copy> copies) {
  std::vector<Entry> entries;
  for (const rule::Def& def : grammar.defs) {
    if (def.ops) {
      for (Entry& entry : climb_rules(def, copies)) entries.push_back(std::move(entry));
    } else {
      entries.push_back({def.name, def.doc, js(def.rule, copies).value_or(Js::call("blank", {}))});
    }
  }
  return entries;
}

std::string rule_property(const Entry& entry) {
  std::string out;
  for (std::string_view line : base::lines(entry.comment)) base::append(out, "    // {}\n", line);
  const std::string head =
      base::format("    {}: ({}) =>", entry.name, mentions_symbol(entry.expression) ? '$' : '_');
  const std::string line = base::format("{} {},", head, flat(entry.expression));
  if (line.size() <= width) return out + line + '\n';
  return out + base::format("{}\n      {},\n", head, render(entry.expression, 6, width));
}

}  // namespace

std::string print(const rule::Grammar& grammar) {
  const std::vector<Copy> copied = copies(grammar);
  const std::vector<Entry> rules = printed_rules(grammar, copied);
  std::string out = grammar.header.empty() ? "" : header_comment(grammar.header);
  out += form_helpers(rules);
  base::append(out, "module.exports = grammar({{\n  name: {},\n\n", flat(Js::string(grammar.name)));
  out += extras_property(grammar, copied);
  if (grammar.word) base::append(out, "  word: ($) => $.{},\n\n", *grammar.word);
  if (!grammar.conflicts.empty()) out += conflicts_property(grammar);
  base::append(out, "  rules: {{\n{}  }},\n}});\n", base::join(rules, "\n", rule_property));
  return out;
}

}  // namespace norlith::print
