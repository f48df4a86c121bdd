#include "sorvel/syntax/grammar/operators.h"

#include <utility>

#include "sorvel/syntax/grammar/shapes.h"

namespace sorvel::grammar {
namespace {

using Ops = std::vector<Op>;

/// How tightly an operator binds, loosest first.
enum Level : std::int32_t {
  Conditional,
  Range,
  Or,
  And,
  Not,
  Comparison,
  Sum,
  Product,
  Sign,
  Power,
  Attachment,
  ComponentRead,
  Zone,
};

/// A line may end after any operator that has an operand still to come.
Rule operator_field(Rule spelling) {
  return seq({field("operator", std::move(spelling)), newlines()});
}

Op unary(Level level, Rule spelling) {
  return prefix("unary_expression", level, operator_field(std::move(spelling)), "operand");
}

Op binary(Level level, Rule spelling, Assoc assoc = Assoc::Left) {
  return infix("binary_expression", level, assoc, "left", operator_field(std::move(spelling)),
               "right");
}

void add_prefixes(Ops& ops) {
  Rule condition = field("condition", expression());
  Rule then = expect("then", "expected `then`, found `{found}`");
  Rule up_to_else = seq({"if", newlines(), condition, newlines(), then, newlines(),
                         field("consequence", expression()), cont_word("else"), newlines()});
  Rule up_to_then = seq({"if", newlines(), condition, newlines(), then, newlines()});
  ops.push_back(prefix("conditional_expression", Conditional, up_to_else, "alternative")
                    .with_assoc(Assoc::Right)
                    .with_doc("`if c then a else b` — `then` is required and the `else` clause is\n"
                              "optional, the two alternatives standing here in that order. `else`\n"
                              "is a continuation word (spec §2.1), so it may open a line of its\n"
                              "own, and a next line beginning with any other word closes the\n"
                              "conditional at its consequence."));
  ops.push_back(prefix("conditional_expression", Conditional, up_to_then, "consequence")
                    .with_assoc(Assoc::Right)
                    .with_doc("`if c then a` — the lowering supplies `none` for the alternative\n"
                              "(spec §2.3). Reading the clause above first is what binds the\n"
                              "`else` of `if a then if b then x else y` to the inner `if`."));
  ops.push_back(unary(Not, "not").with_doc("`not`, above the comparisons and below `and`"));
  ops.push_back(unary(Sign, "-"));
  ops.push_back(unary(Sign, cont("+"))
                    .with_doc("unary `+` — the mirror of `-`, returning a numeric operand\n"
                              "unchanged. It takes the binary operator's token: two tokens\n"
                              "spelling one text would leave the lexer, not the parser, to choose\n"
                              "between them."));
}

void add_infixes(Ops& ops) {
  ops.push_back(infix("range_expression", Range, Assoc::Left, "left",
                      operator_field(range_operator()), "right")
                    .with_doc("`a..b` and `a..=b` — the loosest operator, so `0..n - 1` is\n"
                              "`0..(n - 1)`. It groups left here, and the lowering refuses\n"
                              "`a..b..c`: a range has two endpoints."));
  ops.push_back(binary(Or, cont_word("or")));
  ops.push_back(binary(And, cont_word("and")));
  ops.push_back(binary(Comparison, choice({cont("=="), cont("!="), cont("<="), cont(">="),
                                           cont("<"), cont(">")}))
                    .with_doc("the comparisons group left here, and the lowering refuses a chain\n"
                              "— `a < b < c` is two comparisons and says so"));
  ops.push_back(binary(Sum, cont("+")));
  ops.push_back(binary(Sum, cont("<>"))
                    .with_doc("`a <> b` — the join: the string two strings make, the list two\n"
                              "lists make end to end, the union two Maps make. It binds as `+`\n"
                              "does, groups left, and may open a line to continue the one above.\n"
                              "`<` and then `>` is never legal, and the lexer's longest match\n"
                              "prefers this token."));
  ops.push_back(
      binary(Sum, "-").with_doc("`-` carries no leading newlines: a line opening with `-` is a\n"
                                "fresh signed item, so `[1\\n -2\\n 3]` keeps its three items\n"
                                "(spec §2.1)"));
  ops.push_back(binary(Product, choice({cont("*"), cont("/"), cont("@")}))
                    .with_doc("`@` is the action operator (R:group-fiber): infix at the\n"
                              "multiplicative level, left-associative, so `g @ a @ b` is the\n"
                              "scalar and `(R1 * R2) @ v` composes then acts"));
  ops.push_back(binary(Power, cont("^"), Assoc::Right));
  ops.push_back(infix("with_expression", Attachment, Assoc::Left, "target",
                      seq({cont_word("with"), newlines()}), "control")
                    .with_doc("`view with control` — attachment, chainable, never a child. The\n"
                              "control takes the postfix zones of its own —\n"
                              "`with scrub(g) : cfg { … }` — and not a further `with`, so the\n"
                              "chain stays flat."));
  ops.push_back(
      infix("but_expression", Attachment, Assoc::Left, "target",
            seq({cont_word("but"), newlines()}), "override")
          .with_doc("`base but override` — the product-fiber component update\n"
                    "(R:product-fit): the value on the left with the components the\n"
                    "override names replaced, at `with`'s precedence and grouping left."));
}

void add_reads(Ops& ops) {
  ops.push_back(postfix("absent_expression", Zone, "value", "?")
                    .with_doc("`f(x?, y)` — the argument mark (R:absence-flow): a postfix `?`\n"
                              "says the slot it stands on licenses absence. It rides the postfix\n"
                              "chain, so a call result marks too — `points(vec(x, y)?)`."));
  ops.push_back(postfix("index_expression", Zone, "target", field("index", sym("subscript"))));
  ops.push_back(prefix("component_expression", ComponentRead,
                       seq({field("key", sym("component_key")), "of", newlines()}), "value")
                    .with_assoc(Assoc::Right)
                    .with_doc("`S of u`, `0 of v`, `a of c`, `(i, j) of m` — the component read\n"
                              "(spec §2.10, R:component-key). It binds tighter than arithmetic,\n"
                              "comparisons and unary minus, so `0 of v + 1` and `-0 of v` both\n"
                              "work on the component, and looser than the postfix zones, so\n"
                              "`0 of f(x)` and `0 of v[s]` need no parens. It groups right:\n"
                              "`0 of S of u` reads `S` first."));
}

void add_zones(Ops& ops) {
  ops.push_back(postfix("config_expression", Zone, "target", config_link())
                    .with_targets({"config_expression"})
                    .with_dynamic(1)
                    .with_doc("`e : map` — configuration, ascribed against a registry signature.\n"
                              "It chains, and a later key wins (R:config-map). A link of the\n"
                              "chain takes a dynamic precedence, so `e : a : b[i]` is two links\n"
                              "with `b[i]` the second atom rather than one link whose atom is\n"
                              "`(a : b)[i]`."));
  ops.push_back(postfix("config_expression", Zone, "target", config_link()));
  ops.push_back(postfix("payload_expression", Zone, "target", field("body", sym("body")))
                    .with_doc("`head(…) { items }` — call sugar for a trailing List argument; a\n"
                              "brace whose first item is a `port <-` write is the writes a\n"
                              "control head takes, which the lowering decides (spec §2.3)"));
  ops.push_back(postfix("payload_expression", Zone, "target", field("body", sym("list")))
                    .with_doc("`head [a, b]` — a payload of one row, exactly `head { [a, b] }`\n"
                              "(spec §2.5, §8.4). The bracket opens on the head's line, as the\n"
                              "brace does, so `head` and a `[` on the next line stay two items.\n"
                              "The index takes its `[` immediately after its target, so `xs[i]`\n"
                              "reads the element and `xs [i]` is this zone."));
}

/// Operators that build no node: each exists to name a wrong spelling.
void add_refusals(Ops& ops) {
  Rule dotted = seq({cont("."), field("key", identifier())});
  Rule namespace_dot =
      refuse(dotted,
             "a namespace step is spelled `::` and a component is read by its key; this expression "
             "writes a dot between two names — write `ns::{key}` for a name a namespace holds, or "
             "`{key} of u` for a component of a value (R:component-key)");
  Rule value_dot = refuse(
      dotted,
      "a component must be read by its key (the key states which component); this expression "
      "writes a dot on a value — write `{key} of u` for the component, or `({key}: d) := u` to "
      "bind it");
  ops.push_back(postfix("namespace_dot_refusal", Zone, "target", namespace_dot)
                    .with_targets({"identifier"})
                    .with_doc("`ns.x` — the retired spelling of a namespace step, refused with\n"
                              "`ns::x`. The dot is no separator in the language: a namespace is\n"
                              "`::` and a component is `of`, so the one lexical run a name and a\n"
                              "dot open is named here rather than left to the elaborator."));
  ops.push_back(
      postfix("dot_refusal", Zone, "target", value_dot)
          .with_targets({"call_expression", "index_expression", "component_expression",
                         "absent_expression", "parenthesized_expression", "dot_refusal"}));
  ops.push_back(postfix("call_refusal", Zone, "target",
                        refuse_opening("(", "only named functions can be called")));
}

/// Of two forms that open alike, the longer comes first.
Rule primary() {
  return choice({sym("call_expression"),
                 sym("qualified_identifier"),
                 sym("boolean"),
                 sym("none"),
                 sym("template_string"),
                 identifier(),
                 sym("number"),
                 sym("triple_string"),
                 sym("string"),
                 sym("list"),
                 sym("product"),
                 sym("site"),
                 sym("parenthesized_expression"),
                 sym("map"),
                 sym("body"),
                 sym("tap_expression"),
                 sym("for_expression"),
                 sym("each_expression"),
                 sym("fold_expression"),
                 sym("match_expression")});
}

}  // namespace

void add_operators(Defs& defs) {
  Ops ops;
  add_prefixes(ops);
  add_infixes(ops);
  add_reads(ops);
  add_zones(ops);
  add_refusals(ops);
  defs.push_back(climb("_expression",
                       "the expression, in one table: the primary forms, then every\n"
                       "operator with its precedence — tightest last",
                       primary(), std::move(ops)));
}

}  // namespace sorvel::grammar
