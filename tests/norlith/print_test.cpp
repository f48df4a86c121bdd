#include "norlith/print.h"

#include <gmock/gmock.h>

#include "base/text.h"
#include "norlith/emacs.h"
#include "norlith/lexical.h"
#include "norlith/sublime.h"
#include "norlith/textmate.h"
#include "norlith/vim.h"
#include "tests/norlith/calculator.h"
#include "tests/support/process.h"

namespace norlith {
namespace {

using namespace rule;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr std::string_view constants[] = {"true", "false"};

void expect_holds(const std::string& file, std::initializer_list<const char*> pieces) {
  for (const char* piece : pieces) EXPECT_THAT(file, HasSubstr(piece));
}

/// Each rule of a printed grammar.js, one a line, as the rule that its functions build, written
/// flat as the printer writes rules.
std::string expanded(const std::string& file) {
  constexpr const char* script = R"(
const vm = require("vm");
const spelled = (x) =>
  typeof x === "string" ? JSON.stringify(x) : typeof x === "number" ? String(x) : x.text ?? String(x);
const call = (name) => (...args) => ({ text: `${name}(${args.map(spelled).join(", ")})` });
const dsl = { module: {}, grammar: (grammar) => grammar };
for (const name of ["seq", "choice", "repeat", "repeat1", "optional", "field", "alias", "blank",
                    "prec", "token"]) dsl[name] = call(name);
for (const name of ["left", "right", "dynamic"]) dsl.prec[name] = call(`prec.${name}`);
dsl.token.immediate = call("token.immediate");
vm.runInNewContext(require("fs").readFileSync(0, "utf8"), dsl);
const $ = new Proxy({}, { get: (_, name) => ({ text: `$.${name}` }) });
for (const [name, rule] of Object.entries(dsl.module.exports.rules)) {
  console.log(`${name}: ${spelled(rule($))}`);
}
)";
  test::Outcome run = test::run({"node", "-e", script}, {.input = file});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

TEST(TreeSitter, DropsWhatOnlyTheParserKnowsAndBreaksPastEightyColumns) {
  const std::string fits(63, 'x');
  const Grammar grammar{
      .name = "a\"b",
      .defs = {def("a", "one\ntwo", refuse("x", "no")),
               def("b", "",
                   seq({choice({ahead("x"), not_("y")}), seq({sym("a"), "\\\n"}), prec(-1, "c")})),
               def("c", "", fits), def("d", "", fits + "x"),
               def("e", "", choice({fits, optional("yy")}))}};
  const std::string expected = R"(module.exports = grammar({
  name: "a\"b",

  extras: ($) => [],

  rules: {
    // one
    // two
    a: (_) => blank(),

    b: ($) => seq($.a, "\\\n", prec(-1, "c")),

    c: (_) => "FITS",

    d: (_) =>
      "FITSx",

    e: (_) =>
      choice(
        "FITS",
        optional("yy"),
      ),
  },
});
)";
  EXPECT_EQ(print::print(grammar), base::replace_all(expected, "FITS", fits));
}

TEST(TreeSitter, AWithoutIsANumberedCopyAtLiftedPrecedence) {
  const std::string file = print::print(calculator());
  expect_holds(
      file, {"/**\n * A calculator.\n *\n * Small.\n */\n\n", "  word: ($) => $.name,\n",
             "    [$._expr, $.loop],\n", R"(seq("for", field("head", $._expr_1), "[", "]"))",
             "    // two operands\n    binary: ($) =>\n", "      prec.dynamic(\n        1,",
             "    // `_expr` without `index`:\n", "    _expr_1: ($) =>\n      prec(\n        1,\n",
             "alias($.binary_1, $.binary),"});
  expect_holds(
      expanded(file),
      {R"(prec(4, seq("not", field("operand", $._expr))))",
       R"(prec(9, seq("not", field("operand", $._expr_1))))",
       R"(prec.right(19, seq(field("left", $._expr_1), field("operator", "^"), field("right", $._expr_1))))",
       R"(prec.left(12, seq(field("target", choice($.name, $.index)), "?")))",
       R"(prec.left(25, seq(field("target", choice($.name)), "?")))"});
  EXPECT_THAT(file, Not(HasSubstr("index_1")));
  EXPECT_THAT(file, Not(HasSubstr("dot")));
}

TEST(Lexical, SortsLiteralsIntoWordsAndOperators) {
  Grammar grammar = calculator();
  grammar.defs.push_back(def("more", "", seq({"+=", alias(sym("name"), "or"), not_("!")})));
  auto digest = lexical::Lexical::of(grammar, constants);
  EXPECT_THAT(digest.keywords, ElementsAre("and", "for", "not", "or"));
  EXPECT_THAT(digest.operators, ElementsAre("+=", "#", "+", "-", ".", "=", "?", "^"));
  EXPECT_THAT(digest.constants, ElementsAre("false", "true"));
}

TEST(Lexical, ATokenThatIsNotRegularIsLeftOut) {
  for (const char* name : {"number", "_expr", "undefined"}) {
    Grammar grammar = calculator();
    grammar.defs.insert(grammar.defs.begin(), def("number", "", seq({"0", sym(name)})));
    EXPECT_THAT(vim::vim(grammar, "calc", {}), Not(HasSubstr("syn match calcNumber")));
    EXPECT_THAT(emacs::emacs(grammar, "calc", "c", {}, {}, {}),
                HasSubstr("'font-lock-builtin-face))\n"));
  }
}

TEST(Editors, EachSpellsTheTokensInItsOwnSyntax) {
  expect_holds(vim::vim(calculator(), "calc", constants),
               {"syn keyword calcKeyword and for not\nsyn keyword calcConstant false true\n\n",
                "syn match calcNumber /\\v<%([0-9]+)%(\\.%([0-9]+))?/\n",
                "syn match calcComment +\\v\\#%([^\\n]*)+ contains=@Spell\n"});
  expect_holds(vim::ftdetect("calc", "ca"), {"BufNewFile *.ca set filetype=calc\n"});
  expect_holds(sublime::sublime(calculator(), "source.calc", "ca", constants),
               {"    - match: '\\b(?:false|true)\\b'\n      scope: constant.language.calc\n",
                "  triple_string:\n    - meta_scope: string.quoted.triple.calc\n"});

  const std::vector<std::string_view> builtins(5, "a_long_builtin");
  const std::string_view server[] = {"calc", "l\"sp"};
  expect_holds(emacs::emacs(calculator(), "calc", "ca", {}, builtins, server),
               {"(defconst calc-constants\n  '()\n", R"((cons "\\_<\\(?:[0-9]+\\)\\(?:\\.)",
                "\"a_long_builtin\"\n    \"a_long_builtin\" \"a_long_builtin\")\n",
                R"('(calc-mode "calc" "l\"sp"))))"});
}

TEST(Editors, TheTextMateGrammarIsJson) {
  Grammar grammar = calculator();
  grammar.name = "\x01\"é\t";
  test::Outcome read = test::run_python(R"(
import json, sys
grammar = json.load(sys.stdin)
assert grammar["name"] == '\x01"\xe9\t'
print(*(pattern["name"] for pattern in grammar["patterns"]))
)",
                                        {.input = textmate::textmate(grammar, "c", constants)});
  EXPECT_EQ(read.out,
            "string.quoted.triple.c comment.line.number-sign.c constant.language.c "
            "constant.numeric.c keyword.control.c keyword.operator.c\n")
      << read.err;
}

}  // namespace
}  // namespace norlith
