// Values written back into documents.
#include "sorvel/present/literal.h"

#include <cmath>

#include "sorvel/syntax/parser.h"
#include "tests/value/samples.h"

namespace sorvel::value {
namespace {

std::string rewritten(std::string_view source, std::vector<literal::Write> writes) {
  Result<std::string> saved = literal::rewrite(source, writes);
  return saved ? *saved : "refused: " + saved.error();
}

TEST(Literals, AreExactAndParse) {
  Elem instant = Elem::affine_over(Elem::real(), "Instant", "Instant");
  const std::pair<Value, std::string_view> cases[] = {
      {real(0.1 + 0.2), "0.30000000000000004"},
      {whole(INT64_MIN), "(-9223372036854775807 - 1)"},
      {Value::range(INT64_MIN, -1, true), "(-9223372036854775807 - 1)..=-1"},
      {Value::array(ArrayData::rank0_rat(INT64_MIN, 3)), "(-9223372036854775807 - 1)/3"},
      {list({Value::none(), Value::boolean(true), Value::frame(0, 1e16)}),
       "[none, true, [0.0, 1e16]]"},
      {Value::str("a\t\"\\"), "\"a\t\\\"\\\\\""},
      {Value::str("a\n\\b"), "\"\"\"\na\n\\b\"\"\""},
      {Value::str("a\nb\""), R"("a\nb\"")"},
      {Value::str("\ta\n\tb"), R"("\ta\n\tb")"},
      {Value::str("a\r\nb"), R"("a\u{d}\nb")"},
      {map({{"a b", whole(1)},
            {"in", whole(2)},
            {"", whole(3)},
            {"_x1", map({})},
            {"_", whole(4)}}),
       R"({("a b"): 1, ("in"): 2, (""): 3, _x1: {}, _: 4})"},
      {site(Elem::so2(), {0, 1}), "rot(1.5708)"},
      {site(Elem::site(2), {2, -3}), "(2, -3)"},
      {site(point(), {1, 1e-5}), "Point(1.0, 1e-5)"},
      {site(point(""), {1, 2}), "(x: 1.0, y: 2.0)"},
      {site(patch(), {1, 0, 2, 3}), "Patch(Box: vec(2.0, 3.0))"},
      {site(instant, {1234567.891}), "Instant(1234567.891)"},
      {site(Elem::affine_over(point(), "P", "P"), {1e-7, 2}), "P(1e-7, 2.0)"},
      {field({2}, Elem::complex(), {1, -1, 0, 2}),
       "array([complex(1.0, -1.0), complex(0.0, 2.0)])"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(literal::value_literal(value), text);
    EXPECT_TRUE(parser::parse_expr(text)) << text;
  }
}

TEST(Literals, SpellTheCharactersThatCommandATerminalAsEscapes) {
  using namespace std::string_literals;
  const std::string texts[] = {"\x1b[2J\x1b]0;title\x07", "a\rb\x7f\u009b1m", "\0 and \x01"s,
                               "two\nlines\x1b[31m", "tab\tand\nfeed stay"};
  for (const std::string& text : texts) {
    std::string spelled = *literal::value_literal(Value::str(text));
    EXPECT_EQ(spelled.find_first_of("\x1b\r\x07\x7f\x01"s + '\0'), std::string::npos) << spelled;
    EXPECT_EQ(spelled.find("\u009b"), std::string::npos) << spelled;
    auto read = parser::parse_expr(spelled);
    ASSERT_TRUE(read) << spelled;
    ASSERT_TRUE((*read)->is<ast::Expr::String>()) << spelled;
    EXPECT_EQ((*read)->as<ast::Expr::String>()->text, text);
  }
}

TEST(Literals, SomeValuesHaveNone) {
  for (const Value& value :
       {list({real(NAN)}), map({{"k", Value::absent()}}), Value::frame(0, INFINITY), canvas(),
        Value::color(1, 0, 0), Value::series({1}), field({0}, reals(2), {}),
        field({1}, reals(1), {1}, {1}), site(point(), {1, NAN}), site(patch(), {2, 0, 0, 0}),
        site(patch(), {-1, 0, 0, 0})}) {
    EXPECT_EQ(literal::value_literal(value), std::nullopt) << value.debug();
  }
  EXPECT_THAT(*literal::durable_refusal("c", Value::color(1, 0, 0)),
              testing::EndsWith("`c` holds Color, which has none — declare it `state c = …`"));
}

TEST(Literals, RoundToAControlsScale) {
  const std::array<double, 3> cases[] = {{0.123456789, 1, 0.1235},
                                         {37.123456, 100, 37.12},
                                         {12345.678, 10000, 12346},
                                         {0.00123456, 1, 0.001235},
                                         {0.123456789, 0, 0.123456789}};
  for (auto [x, scale, rounded] : cases) EXPECT_EQ(literal::round_display(x, scale), rounded);
}

TEST(Rewrite, ReplacesTheWholeValueAndKeepsWhatSurroundsIt) {
  EXPECT_EQ(rewritten("port x=1", {{1, "2"}}), "port x= 2");
  EXPECT_EQ(rewritten("# a = b\r\nport s = \"a#=\"  # note\r\n", {{2, "1"}, {2, "2"}}),
            "# a = b\nport s = 2   # note\n");
  EXPECT_EQ(rewritten("port t: Real =\n  1.0\n  + 2.0 # sum", {{1, "3.0"}}),
            "port t: Real = 3.0   # sum");

  std::string once = rewritten("port xs = [\n  1, # one\n  2] # xs\nport k = 1\nmain = k\n",
                               {{4, "5"}, {1, "\"\"\"\na\nb\"\"\""}});
  EXPECT_EQ(once, "port xs = \"\"\"\na\nb\"\"\"   # xs\nport k = 5\nmain = k\n");
  EXPECT_EQ(rewritten(once, {{1, "[3]"}}), "port xs = [3]   # xs\nport k = 5\nmain = k\n");
  EXPECT_EQ(rewritten("port  d   =\n  x # d\n", {{1, "M(R: 4.5)", "M<3>"}}),
            "port  d: M<3> = M(R: 4.5)   # d\n");
}

TEST(Rewrite, StatesAFiberOnlyInAHeadThatStatesNone) {
  EXPECT_EQ(rewritten("port d: M = x\n", {{1, "M(R: 4.5)", "M<3>"}}),
            "refused: line 1 states its port's fiber already");
}

TEST(Rewrite, RefusesWhatWouldBreakTheDocument) {
  std::string_view source = "a = 1 2\n# note\nport x = [\n  1 == 1]\nb = 2\n";
  const std::pair<literal::Write, std::string_view> cases[] = {
      {{0, "1"}, "refused: bad line number"},
      {{6, "1"}, "refused: declaration line out of range"},
      {{2, "1"}, "refused: no '=' on the declaring line"},
      {{4, "1"}, "refused: line 4 starts no `port` declaration"},
      {{5, "1"}, "refused: line 5 starts no `port` declaration"},
      {{3, "1 )"}, "refused: the saved text would not parse — line 3: "},
      {{3, "1", "Int"}, "a = 1 2\n# note\nport x: Int = 1\nb = 2\n"},
      {{3, "1"}, "a = 1 2\n# note\nport x = 1\nb = 2\n"},
  };
  for (const auto& [write, expected] : cases) {
    EXPECT_THAT(rewritten(source, {write}), testing::StartsWith(expected));
  }
}

}  // namespace
}  // namespace sorvel::value
