#include "sorvel/syntax/grammar.h"

#include <utility>

#include "sorvel/syntax/grammar/braces.h"
#include "sorvel/syntax/grammar/calls.h"
#include "sorvel/syntax/grammar/headers.h"
#include "sorvel/syntax/grammar/items.h"
#include "sorvel/syntax/grammar/literals.h"
#include "sorvel/syntax/grammar/operators.h"
#include "sorvel/syntax/grammar/shapes.h"

namespace sorvel::grammar {
namespace {

constexpr const char* header =
    "tree-sitter-sorvel — a grammar for sorvel documents (`.sorv`).\n"
    "\n"
    "**This file is generated.** `sorvel grammar` prints it from\n"
    "`sorvel/syntax/grammar/`, the one statement of the grammar. The\n"
    "program's own parser reads that statement directly, and the two\n"
    "parsers are held to one tree. To regenerate, run\n"
    "`sorvel grammar > editors/tree-sitter-sorvel/grammar.js`\n"
    "and then `tree-sitter generate`.\n"
    "\n"
    "The grammar follows spec §2. An item is a binding, a port, a\n"
    "function, an agent or a use. A composite expression has four\n"
    "zones, `head(constitutive) : config { payload } with control`,\n"
    "which keep that order and may come round any number of times.\n"
    "\n"
    "A newline is a token, and at every depth it separates wherever a\n"
    "comma would. An unfinished line goes on: newlines may follow an\n"
    "operator, an opener, or a keyword that wants an expression. A line\n"
    "that opens with an infix operator continues the line above,\n"
    "because the operator and the newlines before it are one token,\n"
    "aliased to the operator, and that is a longer match than the\n"
    "separator. `-` is the exception, so `[1\\n -2\\n 3]` has three\n"
    "items. A word operator that opens a line (`with`, `but`, `and`,\n"
    "`or`) also takes one whitespace character after it, so\n"
    "`without = 2` on a fresh line is still a binding.";

Grammar build() {
  Defs defs;
  add_items(defs);
  add_operators(defs);
  add_calls(defs);
  add_headers(defs);
  add_braces(defs);
  add_literals(defs);
  return {
      .name = "sorvel",
      .header = header,
      .extras = {pattern::plus(pattern::class_of(" \t\r")), sym("comment")},
      .conflicts =
          {
              {"_expression", "for_expression"},
              {"_expression", "each_expression"},
              {"_expression", "clause"},
              {"_config_atom", "_expression"},
              {"_expression", "_pattern"},
              {"_expression", "map_sub_pattern"},
              {"_expression", "map_walk"},
              {"_expression", "component_key"},
              {"fiber_type", "_pattern"},
              {"fiber_type", "_expression"},
              {"fiber_type", "_expression", "_pattern"},
              {"component", "variant"},
              {"_expression", "_pattern", "map_entry"},
              {"_expression", "_pattern", "map_sub_pattern", "map_entry"},
              {"parenthesized_expression", "computed_key"},
          },
      .brackets = {{"(", ")"}, {"[", "]"}, {"{", "}"}},
      .defs = std::move(defs),
      .word = "identifier",
  };
}

}  // namespace

const Grammar& grammar() {
  static const Grammar& built = *new Grammar(build());
  return built;
}

}  // namespace sorvel::grammar
