#include "sorvel/syntax/grammar/braces.h"

#include "sorvel/syntax/grammar/shapes.h"

namespace sorvel::grammar {
namespace {

Rule value() { return field("value", expression()); }

void add_parens(Defs& defs) {
  defs.push_back(def("site",
                     "parens with commas build a site (R:site-value, the literal): one\n"
                     "expression only groups, and two or more are the coordinates of a\n"
                     "position in ℤ^k. After a name the parens are still a call, as in\n"
                     "`f (n)`. Newlines separate here as in every bracket.",
                     seq({"(", repeat(sep()), expression(),
                          repeat1(seq({repeat1(sep()), expression()})), repeat(sep()), ")"})));
  defs.push_back(def("product",
                     "`(D: 1.0, S: vec(0.3, 0.4), tau: 2.5)` — a product fiber's value\n"
                     "by its components (R:product-fiber), and the override of a `but`,\n"
                     "which may have just one (R:product-fit). The key and its colon\n"
                     "tell it from a site and from grouping. An integer key is a\n"
                     "position, so `v but (0: e)` updates a `vec` (R:component-key).",
                     seq({"(", items1(sym("product_component")), ")"})));
  defs.push_back(
      def("product_component",
          "the component wins over reading the key as an expression with a\n"
          "configuration. Coordinates in parens are a site key: by the rank\n"
          "of the base, `A but ((i, j): 20.0)` writes one site of a field and\n"
          "`m but ((0, 1): 1.0)` one entry of a `Mat` (R:component-key,\n"
          "R:product-fit). One coordinate in parens, or a signed number,\n"
          "is a site key of a rank-1 field.",
          prec(13, seq({field("name", choice({identifier(), sym("number"), sym("signed_number"),
                                              sym("site"), sym("parenthesized_expression")})),
                        ":", newlines(), value()}))));
  defs.push_back(def("signed_number",
                     "`-3` before a component's colon — a site below zero of a rank-1\n"
                     "field, as `u but (-3: 9.0)`; a site that a name or an expression\n"
                     "holds stands in parens, `u but ((k): 9.0)`, since a bare name is a\n"
                     "component's",
                     seq({"-", sym("number")})));
  defs.push_back(def("parenthesized_expression",
                     "`(3,)` refuses: a comma inside parens builds a site, and the literal\n"
                     "names two coordinates at least (R:index-table)",
                     seq({"(", repeat(sep()), expression(),
                          refuse(seq({",", repeat(sep()), ")"}),
                                 "a comma inside parens builds a site, and a site literal must "
                                 "name at least two coordinates — drop the comma so the parens "
                                 "group the number, or write `site(3)` for the one-wide site"),
                          repeat(sep()), ")"})));
}

void add_tap(Defs& defs) {
  defs.push_back(def("tap_expression",
                     "`tap (g)? (: config)* { p <- e, … }` — the gesture-triggered writes,\n"
                     "which are all there is to the control. Configuration stands\n"
                     "between the head and the brace, as on a `fold`. The optional\n"
                     "binder is the form that the other controls take (spec §8.3): `g`\n"
                     "holds the gesture, read by dot in the body. `scrub(g)`, `hover(g)`\n"
                     "and `wheel(g)` are ordinary names where `tap` is a keyword, so\n"
                     "they come to the same reading as a `call_expression` with a brace\n"
                     "of writes.",
                     seq({"tap", optional(seq({"(", field("binder", sym("_pattern")), ")"})),
                          repeat(config_link()),
                          expect(field("body", sym("body")),
                                 "expected `{` — a tap's body writes `port <- expr`")})));
}

void add_maps(Defs& defs) {
  defs.push_back(def("map",
                     "`{ k: v, (e): w, each k in ks { (k): f(k) } }` — a Map literal\n"
                     "(spec §6): a bare key is its own name, a parenthesized key is\n"
                     "an expression returning a Str, and a walk among the entries\n"
                     "yields one entry per element. An empty brace is an empty\n"
                     "Map, which the precedence over `body` states.",
                     prec(1, seq({"{", items(choice({sym("map_entry"), sym("map_walk")})), "}"}))));
  defs.push_back(def("map_entry",
                     "`k: v` — one entry of a Map literal. A name, a colon and a value\n"
                     "could also be a body's item that configures the name,\n"
                     "`{ w: style }`. The dynamic precedence makes such a brace a Map\n"
                     "(spec §2.3), and stands here so that each entry adds to it.",
                     prec_dynamic(2, seq({field("key", choice({identifier(), sym("computed_key")})),
                                          cont(":"), newlines(), value()}))));
  defs.push_back(def("computed_key",
                     "`(expr)` — a Map entry's key computed rather than named, since\n"
                     "a bare identifier in a Map literal is the key's own name\n"
                     "(spec §6). The expression returns a Str.",
                     seq({"(", repeat(sep()), expression(), repeat(sep()), ")"})));
  defs.push_back(def(
      "map_walk",
      "`each k in ks { (k): f(k) }` — a comprehension among a Map\n"
      "literal's entries: the header of `each`, and a body that the\n"
      "lowering holds to one entry with its key in parens (spec §2.7,\n"
      "§6). Its entries land at its place in the literal, in walk order.\n"
      "Its dynamic precedence is above that of a comprehension's braced\n"
      "body, so a brace with a walk in it is a Map.",
      prec_dynamic(
          3, seq({"each", newlines(), field("binders", sym("binder_list")),
                  expect("in",
                         "expected `in` and the collection — write `each k in keys(m) { (k): … }`"),
                  newlines(), field("collection", header_expression()),
                  expect(field("body", sym("map")),
                         "a Map literal's walk must have a braced body holding one entry — write "
                         "`each k in ks { (k): v }`")}))));
}

/// One item of a body, behind the wrong spellings that have a sentence of their own.
Rule body_item() {
  Rule component_path = token(repeat1(seq({cont("."), identifier()})));
  return seq({
      refuse("port",
             "a local port cannot be durable; a body's line serves many instances, and a durable "
             "write rewrites one declaring line — write `state <name> := <expr>` (A7)"),
      refuse(seq({field("name", identifier()), "=", not_("=")}),
             "a local must be declared with `:=`; this line declares `{name}` with `=` — write "
             "`{name} := …`, or `{name} <- …` for an update's write of a port (`=` binds a name "
             "at the top level of the document)"),
      refuse(seq({"in", newlines(), choice({"..=", ".."})}),
             "a clause's box must state both of its ends (the piece of the header's box it "
             "paints); this clause's box opens with `..` — write the closed form, `0..1` for a "
             "first strip and `n - 1..n` for a last (R:clause-comprehension)"),
      refuse(
          seq({field("head", identifier()), field("tail", component_path), "<-"}),
          "a write must name a whole port, and `{head}{tail}` names a component of one — write the "
          "whole value the port takes, `{head} <- …`, building it from the components it keeps"),
      choice({sym("local"), sym("state_local"), sym("write"), sym("clause"), expression()}),
  });
}

void add_bodies(Defs& defs) {
  defs.push_back(def("body",
                     "One brace rule for three jobs, self-describing by its items: `:=`\n"
                     "locals and bare expressions are a payload or a body, and `<-`\n"
                     "writes are what an `every`, a `tap` or a `key(name)` head takes.\n"
                     "The node is named after the syntax tree's `Body`. A durable local\n"
                     "is refused under A7: it would rewrite one declaring line, and a\n"
                     "body's line serves many instances (R:instance-state).",
                     seq({"{", items(body_item()), "}"})));
  defs.push_back(
      def("clause",
          "`in <box> { … }` and `in <box> value` — one piece of a clause\n"
          "comprehension (R:clause-comprehension). It is a body's item, which\n"
          "the parser admits only in the brace directly under a `for` header.\n"
          "Its box and its body, braced or bare, follow the header's own\n"
          "rules, and the next `in` opens the next clause.",
          seq({"in", newlines(), field("space", header_expression()),
               comprehension_body("a clause",
                                  "brace it, as `in 0..1 { … }`, and where the box is a strip at "
                                  "an end write both of its bounds, as `n - 1..n`")})));
  defs.push_back(def(
      "local",
      "`x := e` and `Cons(d, s, _) := u` — a local, whose left side is a\n"
      "pattern (spec §2.10); only the `:=` tells it from a bare item.\n"
      "`a: Real := 3` holds the value to a fiber (R:stated-fiber), and\n"
      "the lowering asks for a bare name there. So `{ c: Real := 2` may\n"
      "be a Map, a configuration or a local until its `:=`.",
      seq({field("pattern", sym("_pattern")), stated_type(cont(":")), ":=", newlines(), value()})));
  defs.push_back(
      def("state_local",
          "`state name := init` — a local transient port, declared inside a\n"
          "block or a function body (R:instance-state, spec §3). It states an\n"
          "optional fiber after `:` as every other binding site does\n"
          "(R:stated-fiber).",
          seq({"state", field("name", identifier()), stated_type(),
               expect(":=", "a local must be declared with `:=` — write `state {name} := <expr>`"),
               newlines(), value()})));
  defs.push_back(def("write", "`p <- e` — this port takes that expression's value, one batch",
                     seq({field("target", identifier()), "<-", newlines(), value()})));
}

}  // namespace

void add_braces(Defs& defs) {
  add_parens(defs);
  defs.push_back(def("list", "", seq({"[", items(expression()), "]"})));
  add_tap(defs);
  add_maps(defs);
  add_bodies(defs);
  defs.push_back(def(
      "qualified_identifier",
      "`fig::panel` — one qualified identifier reaching into a\n"
      "namespace, a used document's or one that the language knows\n"
      "(spec §10). Only `::` separates: a dot between names is refused,\n"
      "and a component is read by its key (R:component-key). The lowering\n"
      "joins the segments into one name.",
      seq({field("namespace", identifier()), repeat1(seq({"::", field("name", identifier())}))})));
}

}  // namespace sorvel::grammar
