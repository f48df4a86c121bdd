#include "sorvel/syntax/grammar/headers.h"

#include <utility>

#include "base/format.h"
#include "sorvel/syntax/grammar/shapes.h"

namespace sorvel::grammar {
namespace {

void add_folds(Defs& defs) {
  Rule driver = seq({newlines(), "for", newlines(), field("element", identifier()),
                     expect("in", "expected `in` — write the driver as `for x in seq`"), newlines(),
                     field("driver", header_expression())});
  Rule guard = seq({newlines(), "while", newlines(), field("guard", header_expression())});
  defs.push_back(def(
      "fold_expression",
      "`fold u := u0 for x in seq while G : { max_iter } { body }` and\n"
      "`reduce s := s0 …` — the bounded recurrence, and the header that\n"
      "answers only where it ends (R:fold-header, R:reduce-header). They\n"
      "differ in nothing but the keyword, so they share a rule. The\n"
      "dynamic precedence makes the brace the body, as an update's header\n"
      "keeps its writes.",
      prec_dynamic(
          1,
          seq({field("keyword", choice({"fold", "reduce"})), newlines(),
               field("accumulator", identifier()),
               expect(
                   ":=",
                   "a {keyword} must seed its accumulator with `:=` — write `{keyword} u := u0 …`"),
               newlines(), field("seed", header_expression()), optional(driver), optional(guard),
               repeat(config_link()),
               expect(field("body", sym("body")),
                      "a {keyword} must have a body — expected `{`, found `{found}`")}))));
}

void add_matches(Defs& defs) {
  defs.push_back(def(
      "match_expression",
      "`match s { A(x) then x  B(v) then norm(v) }` — the sum fiber's\n"
      "reader (R:sum-fiber), and the fourth of the header family beside\n"
      "`if` and `for`. The scrutinee is in the header's zone, so the\n"
      "brace holds the arms, which lines or commas separate as they do a\n"
      "body's items. A last `else` arm takes the variants that have none\n"
      "of their own; elaboration checks against the declared roster that\n"
      "none is left out.",
      prec_dynamic(
          1, seq({"match", newlines(), field("scrutinee", header_expression()),
                  expect("{",
                         "a `match` states its arms in a brace — write `match s { A(x) then x }`"),
                  items(choice({sym("match_arm"), sym("else_arm")})), "}"}))));
  defs.push_back(
      def("match_arm",
          "`A(x) then x` and `B(X: x, Y: y) then x + y` — one arm of a\n"
          "`match` (R:sum-fiber, spec §2.10): a variant, one sub-pattern for\n"
          "its payload, `then` and an expression. A variant has exactly one\n"
          "payload, so a named pattern may drop its own parens:\n"
          "`B(X: x, Y: y)` and `B((X: x, Y: y))` are the same arm.",
          seq({field("variant", identifier()),
               expect("(",
                      "`{variant}`: an arm reads its variant's payload — write `{variant}(x) then "
                      "…`, or `{variant}(_) then …` where the arm binds nothing"),
               choice({items1(sym("named_sub_pattern")), field("pattern", sym("_pattern"))}), ")",
               expect("then",
                      "`{variant}`: an arm states `then` and the expression it takes — write "
                      "`{variant}(x) then x`"),
               newlines(), field("body", expression())})));
  defs.push_back(def("else_arm",
                     "`else e` — the arm a `match` takes where no variant's arm stood\n"
                     "(R:sum-fiber). One of these stands in place of the arms the\n"
                     "roster is missing.",
                     seq({"else", newlines(), field("body", expression())})));
}

Def comprehension(std::string_view word, std::string doc) {
  return def(
      base::format("{}_expression", word), std::move(doc),
      seq({word, newlines(), field("binders", sym("binder_list")),
           expect("in",
                  base::format("expected `in` and the collection — write `{} i in 0..n {{ … }}`",
                               word)),
           newlines(), field(word == "for" ? "space" : "collection", header_expression()),
           comprehension_body("a comprehension", "brace it, as `for i in … { … }`")}));
}

void add_comprehensions(Defs& defs) {
  defs.push_back(
      comprehension("for",
                    "`for (i, j) in space { body }` and `for I in space body` — the\n"
                    "comprehension, the third of the header family (R:located-field,\n"
                    "R:site-value). The braced body has the higher dynamic precedence,\n"
                    "which is the zone rule of a loop's header: a brace after the space\n"
                    "is the body and never a payload. As on a function, the brace is\n"
                    "optional, but a bare body may not open with `(`, `[` or an\n"
                    "operator."));
  defs.push_back(comprehension("each",
                               "`each x in xs { body }` and `each x in xs body` — the List\n"
                               "comprehension, `for`'s sibling (spec §2.7): it walks a\n"
                               "List or a 1-D range/box and builds a `List` of the body's results\n"
                               "where `for` builds a located field. The header shape is `for`'s\n"
                               "clause for clause."));

  Rule binder = sym("_lockstep_binder");
  defs.push_back(
      def("binder_list",
          "the punctuation means one thing in both positions: one pattern\n"
          "binds the collection's element (R:site-value), whole under a name,\n"
          "axis by axis as a parenthesized site, or by components under a\n"
          "constructor. Brackets hold one pattern for each collection of a\n"
          "lockstep walk (R:binder-collection), and the lowering asks for two\n"
          "at least.",
          choice({seq({"[", binder, repeat(comma_before(binder)), "]"}), sym("_pattern")})));
  defs.push_back(
      def("_lockstep_binder", "",
          seq({refuse("(",
                      "a lockstep binder must be a name or a constructor pattern, taking its "
                      "collection's element; `(…)` destructures a site — bind the site with one "
                      "name here, or destructure over a single collection"),
               sym("_pattern")})));
}

void add_patterns(Defs& defs) {
  Rule sub_pattern = sym("_pattern");
  defs.push_back(def("_pattern",
                     "A pattern — what stands wherever a name is bound (spec §2.10): a\n"
                     "local, a `for` binder, a parameter, a control binder, a top-level\n"
                     "item. A name takes the whole value and `_` none of it; `(i, j)`\n"
                     "takes a site, `Cons(d, s, tau)` a declared product's components in\n"
                     "order, `(at: p)` components by name (R:product-fiber), and\n"
                     "`{ rho, vel }` a Map's entries. Any of them may nest in any other.\n"
                     "The token after the first name chooses among the parenthesized\n"
                     "forms, and a following `:=` tells the braced one from a Map\n"
                     "literal.",
                     choice({sym("constructor_pattern"), sym("named_pattern"), sym("site_pattern"),
                             sym("map_pattern"), identifier()})));

  Rule sub_patterns = items1(sub_pattern);
  defs.push_back(def("constructor_pattern",
                     "`Cons(d, vec(sx, sy), _)` — the components of `vec` or of a\n"
                     "declared product, one sub-pattern each, in the order that the\n"
                     "constructor takes them (R:product-fiber). Elaboration checks their\n"
                     "number. A fiber description may be the head,\n"
                     "`(D: Real, E: Real)(D, E) := u`, and then states the value's fiber\n"
                     "(R:stated-fiber).",
                     choice({seq({field("head", identifier()), "(", sub_patterns, ")"}),
                             prec_dynamic(2, seq({field("described", sym("described_head")), "(",
                                                  sub_patterns, ")"}))})));
  defs.push_back(def("named_pattern",
                     "`(at: p, grab: q)`, `(0: x, 2: z)` — components by key, any subset\n"
                     "in any order. It mirrors the value form a readout writes for an\n"
                     "unnamed product (R:product-fiber), it is the form the gesture\n"
                     "products take, and an integer key reads a `vec`, a site or a\n"
                     "`Complex` by position (R:component-key).",
                     seq({"(", items1(sym("named_sub_pattern")), ")"})));
  defs.push_back(def("named_sub_pattern", "",
                     seq({field("name", choice({identifier(), sym("number")})), ":", newlines(),
                          field("pattern", sub_pattern)})));
  defs.push_back(def("map_pattern",
                     "`{ rho, vel }`, `{ rho: r }`, `{ pos: (x, y) }` — a Map's entries\n"
                     "by key, the Map literal in reverse (spec §6). A bare name is both\n"
                     "key and binder; after a colon stands any sub-pattern, as in named\n"
                     "parens. Each key is read as its subscript would be\n"
                     "(R:subscript-type), and may stand only once.",
                     seq({"{", items1(sym("map_sub_pattern")), "}"})));

  Rule key = field("key", identifier());
  defs.push_back(
      def("map_sub_pattern", "",
          choice({seq({key, cont(":"), newlines(), field("pattern", sub_pattern)}), key})));
  defs.push_back(def("site_pattern",
                     "`(i, j)` — a site tuple, one sub-pattern per axis\n"
                     "(R:site-value). A rank-1 box destructures into one axis, so\n"
                     "`(i)` states the one-wide tuple where the site literal `(3)` is\n"
                     "grouping: parens hold a pattern where they hold no expression.",
                     seq({"(", sub_pattern, repeat(comma_before(sub_pattern)), ")"})));
}

void add_component_key(Defs& defs) {
  Rule number = sym("number");
  defs.push_back(
      def("component_key",
          "The key of a component read (R:component-key): a name for a\n"
          "declared product's component or a `Color`'s channel, an integer\n"
          "into a `vec`, a site or a `Complex`, and a pair in parens into a\n"
          "`Mat` or a `Metric`. A key is never computed: only these stand\n"
          "before `of`, and elaboration reads them.",
          choice({identifier(), number, seq({"(", number, repeat1(comma_before(number)), ")"})})));
}

}  // namespace

void add_headers(Defs& defs) {
  add_folds(defs);
  add_matches(defs);
  add_comprehensions(defs);
  add_patterns(defs);
  add_component_key(defs);
}

}  // namespace sorvel::grammar
