#include "sorvel/syntax/grammar/literals.h"

#include "sorvel/syntax/grammar/shapes.h"

namespace sorvel::grammar {
namespace {

using pattern::ch;
using pattern::class_of;
using pattern::not_class;
using pattern::Pat;

constexpr const char* triple_quote = R"(""")";

Pat backslash_escape() { return pattern::seq({ch('\\'), pattern::any()}); }

/// `\u{1b}`, read whole however it is spelt, so that the lowering can say what is wrong with it.
Pat code_point_escape() {
  return pattern::seq({pattern::text("\\u{"),
                       pattern::star(class_of("", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}})),
                       pattern::opt(ch('}'))});
}

/// Text inside triple quotes: `plain` characters, each of which one or two quotes may precede.
Pat raw_text(const Pat& plain) {
  return pattern::plus(pattern::alt(
      {plain, pattern::seq({ch('"'), plain}), pattern::seq({ch('"'), ch('"'), plain})}));
}

Rule tagged_literal(const std::string& quote, const char* chunk) {
  std::string opener = "f" + quote;
  const std::string text = "the rest of the text";
  return seq(
      {alias(token(pattern::text(opener)), opener),
       repeat(choice({label(sym(chunk), text), label(sym("escape"), text), sym("substitution")})),
       label(immediate(quote), "a closing `" + quote + "`")});
}

void add_tagged_literals(Defs& defs) {
  defs.push_back(
      def("template_string",
          "`f\"e = {e:.3} deg\"` and `f\"\"\"…\"\"\"` — the tagged literal, whose\n"
          "holes hold expressions (spec §2.1). The tag is an `f` against the\n"
          "opening quote; without it a literal's braces are only text.\n"
          "Between the holes stand chunks and escapes, the quoted literal's\n"
          "own and `{{` and `}}` for a brace, while the triple-quoted form\n"
          "keeps the raw literal's rules. A hole is any expression of the\n"
          "enclosing scope, and may state a format after `:`.\n"
          "\n"
          "The literal becomes a join before any node exists, so its graph is\n"
          "the one that the operator would give.",
          choice({tagged_literal(triple_quote, "raw_chunk"), tagged_literal("\"", "chunk")})));
  defs.push_back(def("chunk",
                     "the text between a quoted tagged literal's holes: everything but\n"
                     "the delimiter, the braces a hole and its escape are spelled\n"
                     "with, a backslash and a newline",
                     immediate(pattern::plus(not_class("\"{}\\\n")))));
  defs.push_back(def("raw_chunk",
                     "the same, inside `f\"\"\"…\"\"\"`: a quotation mark stands for itself\n"
                     "where three do not close the literal, and the text reaches the\n"
                     "value as written",
                     immediate(raw_text(not_class("\"{}\\")))));
  defs.push_back(def("escape",
                     "`\\n`, `\\\"`, `{{` and `}}` — one character written as two inside a\n"
                     "tagged literal. The backslash forms come from the quoted literal\n"
                     "(spec §2.1), and a brace is doubled because a single one opens a\n"
                     "hole. In `f\"\"\"…\"\"\"` a backslash is itself, as in any raw literal.\n"
                     "`\\u{…}` is one escape however it is spelt, braces and all, so\n"
                     "that a malformed one is refused rather than read as a hole.",
                     immediate(pattern::alt({code_point_escape(), backslash_escape(),
                                             pattern::text("{{"), pattern::text("}}")}))));
  defs.push_back(def("substitution",
                     "`{e}` and `{e:.3}` — one hole of a tagged literal: an expression,\n"
                     "and the format its value is written in. The configuration zone\n"
                     "is left out of the hole's expression, since the colon inside a\n"
                     "hole opens the format: a configured value is bound above the\n"
                     "literal and named here.",
                     seq({immediate("{"), newlines(),
                          expect(field("expr", without("_expression", {"config_expression"})),
                                 "a hole holds an expression — write `f\"x = {x}\"`, and `{{` for "
                                 "a brace standing in the text"),
                          optional(field("spec", sym("format_spec"))), newlines(),
                          expect("}", "a hole closes with `}`, found `{found}`")})));
  defs.push_back(
      def("format_spec",
          "`:.3`, `:sci`, `:eng` and `:.3sci` — the format a hole's value is\n"
          "written in: just the two keys of `fmt`, the digits after the point\n"
          "and the notation. Unlike a configuration's, its colon touches the\n"
          "expression. Any such word parses, so that the lowering can name\n"
          "one that is no format.",
          immediate(pattern::seq(
              {ch(':'), pattern::plus(class_of("._", {{'A', 'Z'}, {'a', 'z'}, {'0', '9'}}))}))));
}

Rule number_token() {
  Pat digit = class_of("", {{'0', '9'}});
  Pat digits = pattern::seq({digit, pattern::star(class_of("_", {{'0', '9'}}))});
  Pat fraction = pattern::seq({ch('.'), digits});
  Pat exponent = pattern::seq({class_of("eE"), pattern::opt(class_of("+-")), pattern::plus(digit)});
  return label(token(seq({digits, optional(fraction), optional(exponent)})), "a number");
}

void add_plain_literals(Defs& defs) {
  defs.push_back(
      def("identifier", "",
          pattern::seq({class_of("_", {{'A', 'Z'}, {'a', 'z'}}),
                        pattern::star(class_of("_", {{'A', 'Z'}, {'a', 'z'}, {'0', '9'}}))})));
  defs.push_back(def("number",
                     "the fractional part takes at least one digit, so the dots of\n"
                     "`0..10` belong to the range and not to the number; `1.0` is the\n"
                     "spelling of one as a Real, and `1.` is not a literal",
                     number_token()));
  defs.push_back(
      def("string", "",
          label(token(seq({"\"",
                           label(repeat(choice({not_class("\"\\\n"), backslash_escape()})),
                                 "the rest of the text"),
                           label("\"", "a closing `\"`")})),
                "a string")));
  defs.push_back(def("triple_string",
                     "`\"\"\"…\"\"\"` — the multi-line literal (spec §2.1). Three quotes win\n"
                     "over two as the longer match, so `\"\"` is still the empty string.\n"
                     "The contents are raw, and run to the first `\"\"\"`. They have a node\n"
                     "of their own so that `injections.scm` can render the prose as\n"
                     "markdown.",
                     seq({triple_quote, optional(field("text", sym("triple_string_content"))),
                          immediate(triple_quote)})));
  defs.push_back(def("triple_string_content", "", immediate(raw_text(not_class("\"")))));
  defs.push_back(def("boolean", "", choice({"true", "false"})));
  defs.push_back(def("none",
                     "`none` — the None unit kind's sole value (R:absence-value): the\n"
                     "literal a hover writes at the pointer's leaving, and the one a\n"
                     "durable absent port carries in its text.",
                     "none"));
}

}  // namespace

void add_literals(Defs& defs) {
  add_tagged_literals(defs);
  add_plain_literals(defs);
}

}  // namespace sorvel::grammar
