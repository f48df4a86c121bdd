#include "tests/norlith/calculator.h"

#include <utility>

namespace norlith {
namespace {

using namespace rule;
using pattern::class_of;
using pattern::not_class;
using pattern::plus;
using pattern::star;

Op binary(int level, Assoc assoc, Rule spelling) {
  return infix("binary", level, assoc, "left", field("operator", std::move(spelling)), "right");
}

Def expression() {
  Rule continued_plus =
      alias(token(pattern::seq({star(pattern::ch('\n')), pattern::ch('+')})), "+");
  return climb(
      "_expr", "an expression",
      choice({sym("name"), sym("number"), sym("triple_string"), sym("group"), sym("loop"), "true"}),
      {
          binary(3, Assoc::Left, "and").with_doc("two operands"),
          prefix("unary", 4, "not", "operand"),
          binary(6, Assoc::Left, choice({continued_plus, "-"})),
          prefix("unary", 8, "-", "operand"),
          binary(9, Assoc::Right, "^"),
          postfix("index", 12, "target", seq({immediate("["), sym("_expr"), "]"})).with_dynamic(1),
          postfix("mark", 12, "target", "?").with_targets({"name", "index"}),
          postfix("dot", 12, "target", refuse(seq({".", field("key", sym("name"))}), "no .{key}")),
      });
}

Grammar build() {
  pattern::Pat digits = plus(class_of("", {{'0', '9'}}));
  Rule line_end =
      expect(choice({ahead(sym("_line_feed")), not_(not_class(""))}), "stray `{found}`");
  return {
      .name = "calc",
      .header = "A calculator.\n\nSmall.",
      .extras = {plus(class_of(" ")), sym("comment")},
      .conflicts = {{"_expr", "loop"}},
      .brackets = {{"(", ")"}, {"[", "]"}},
      .defs =
          {
              def("file", "", repeat(choice({sym("_line_feed"), sym("_line")}))),
              def("_line", "", recover(seq({sym("binding"), line_end}), sym("_line_feed"))),
              def("binding", "",
                  seq({field("name", sym("name")),
                       expect("=", "`{name}` {{x}} {other} wants `=`, not `{found}`"),
                       expect(field("value", sym("_expr")), "no value")})),
              expression(),
              def("group", "", seq({"(", sym("_expr"), ")"})),
              def("loop", "", seq({"for", field("head", without("_expr", {"index"})), "[", "]"})),
              def("_line_feed", "", pattern::ch('\n')),
              def("comment", "", token(seq({"#", star(not_class("\n"))}))),
              def("name", "", plus(class_of("_", {{'a', 'z'}}))),
              def("number", "", token(seq({digits, optional(seq({".", digits}))}))),
              def("triple_string", "",
                  seq({R"(""")", optional(sym("prose")), immediate(R"(""")")})),
              def("prose", "", immediate(plus(not_class("\"")))),
          },
      .word = "name",
  };
}

}  // namespace

const Grammar& calculator() {
  static const Grammar grammar = build();
  return grammar;
}

}  // namespace norlith
