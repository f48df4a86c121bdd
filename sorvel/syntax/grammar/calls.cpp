#include "sorvel/syntax/grammar/calls.h"

#include "sorvel/syntax/grammar/shapes.h"

namespace sorvel::grammar {
namespace {

void add_call_heads(Defs& defs) {
  Rule function = field("function", choice({sym("qualified_identifier"), identifier()}));
  Rule described = field("described", sym("described_head"));
  Rule variants = field("variants", sym("variant_arguments"));
  Rule arguments = field("arguments", sym("argument_list"));
  defs.push_back(
      def("call_expression",
          "only named functions can be called, and a used document's name is\n"
          "reached through its namespace (spec §10). Primes belong to the\n"
          "head, and parens must follow them: `f'(x)` is the univariate\n"
          "derivative, of the order that the primes count (R:diff-roster).\n"
          "The precedence keeps `f (n)` a call where it could be a header's\n"
          "collection and a bare body, or a configuration atom and what comes\n"
          "next. A fiber description is a head too, since neither a product\n"
          "value nor a site takes arguments: `(D: Real, E: Real)(1, 0)` is a\n"
          "product's constructor without its name (R:product-fiber,\n"
          "R:stated-fiber).",
          prec(2, choice({
                      prec_dynamic(3, seq({function, variants})),
                      prec_dynamic(3, seq({described, variants})),
                      seq({function, field("primes", sym("primes")),
                           expect(arguments, "`{function}'` is a call — write `{function}'(x)`")}),
                      seq({function, arguments}),
                      prec_dynamic(2, seq({described, arguments})),
                  }))));

  Descriptions head = descriptions(seq({identifier(), ":"}), true);
  defs.push_back(def("described_head",
                     "`(D: Real, E: Real)` standing where a constructor's name stands —\n"
                     "in the call `(D: Real, E: Real)(1, 0)` and in the pattern\n"
                     "`(D: Real, E: Real)(D, E) := u`. With a fiber on each component,\n"
                     "it names the fiber that an alias would, and needs no `fiber` item\n"
                     "(R:product-fiber, R:stated-fiber). So do a sum's variants,\n"
                     "`(A: Real | B: Real)(A: 1.0)` (R:sum-fiber). The interpreter looks\n"
                     "ahead for the first `:`, which leaves `component`'s sentence about\n"
                     "a missing one to declarations; this file has no such lookahead.",
                     choice({head.sum, head.product})));
}

void add_arguments(Defs& defs) {
  defs.push_back(def("variant_arguments",
                     "`(A: 1.0)` — the argument a sum fiber's constructor takes\n"
                     "(R:sum-fiber): the variant it names and the payload it holds.\n"
                     "The rule takes a run of them so that a call naming none or\n"
                     "several is refused at elaboration, against the roster the\n"
                     "declaration states, rather than by the parser.",
                     seq({"(", items1(sym("variant_argument")), ")"})));
  defs.push_back(
      def("variant_argument", "",
          seq({field("name", identifier()), ":", newlines(), field("value", expression())})));
  defs.push_back(def("primes", "", immediate(pattern::plus(pattern::ch('\'')))));

  Rule keyed = refuse(seq({field("key", identifier()), "=", not_("=")}),
                      "`{function}`: arguments in parens must be positional; `{key} =` names a "
                      "configuration key — write it after `:`");
  Rule marked = prec_dynamic(-1, seq({field("mark", sym("mark")), expression()}));
  defs.push_back(def("argument_list",
                     "the constitutive zone is positional; configuration rides after\n"
                     "it, so a key named inside the parens is refused as being in the\n"
                     "wrong zone (R:positional-parens). A run of `:` before an argument\n"
                     "marks the slot to differentiate, as many times as it has colons\n"
                     "(R:diff-roster). Its low dynamic precedence keeps `f(a : style)`\n"
                     "an ascription on `a`, and not `a` and a marked second slot.",
                     seq({"(", items(seq({keyed, choice({marked, expression()})})), ")"})));
  defs.push_back(def("mark", "", pattern::plus(pattern::ch(':'))));
}

void add_subscripts(Defs& defs) {
  Rule selector = sym("selector");
  defs.push_back(def("subscript",
                     "immediate `[`: `wave[i]` indexes, and a `[` after a space or on a\n"
                     "fresh line opens a row. Axis selectors are comma-separated.",
                     seq({immediate("["), newlines(), selector, repeat(comma_before(selector)),
                          newlines(), "]"})));

  Rule dots = field("operator", range_operator());
  defs.push_back(def("selector",
                     "One axis selector (R:located-field): an ordinary expression — an\n"
                     "Int global coordinate, a range to restrict to, a `rel` mark — or a\n"
                     "range with an end left open, `a[4..]`, `a[..10]`, `a[..=10]`,\n"
                     "`a[..]`. Those stand only here, where the target's box supplies\n"
                     "the end. The lowering refuses a `..=` that has no end to reach.",
                     choice({seq({dots, optional(field("end", expression()))}),
                             seq({field("start", expression()), dots}), expression()})));
}

void add_config_atom(Defs& defs) {
  defs.push_back(
      def("_config_atom",
          "a name, and what a name reaches: an index picks a style out of a\n"
          "collection, and a call asks a function for one (R:config-map).\n"
          "Both bind to the atom, so `el : styles[i]` picks a style where\n"
          "`(el : styles)[i]` would index a dressed element. A brace ends the\n"
          "atom: it belongs to the head.",
          expect(choice({sym("map"), prec_dynamic(1, sym("index_expression")),
                         prec_dynamic(1, sym("call_expression")), sym("qualified_identifier"),
                         identifier(), sym("parenthesized_expression")}),
                 "configuration is a Map, a name bound to one, or a parenthesized selection among "
                 "them — found `{found}`")));
}

}  // namespace

void add_calls(Defs& defs) {
  add_call_heads(defs);
  add_arguments(defs);
  add_subscripts(defs);
  add_config_atom(defs);
}

}  // namespace sorvel::grammar
