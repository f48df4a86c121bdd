#include "norlith/parse.h"

#include <gmock/gmock.h>

#include <random>

#include "base/format.h"
#include "base/text.h"
#include "tests/norlith/calculator.h"

namespace norlith::parse {
namespace {

using testing::ElementsAre;
using tree::Diag;
using tree::Node;

/// Tokens, and the nodes that only wrap one, show as their kind's text.
std::string outline(Node node) {
  if (node.is("ERROR")) return base::format("<{}>", node.text());
  if (!node.named()) return std::string(node.kind());
  if (node.children().size() == 1 && !node.children()[0].named()) return std::string(node.text());
  return base::format("({} {})", node.kind(), base::join(node.children(), " ", outline));
}

std::string in_full(Node node) {
  return base::format("{}:{}@{}-{}/{}{}[{}]", node.field().value_or(""), node.kind(), node.start(),
                      node.end(), node.named(), node.extra(),
                      base::join(node.children(), " ", in_full));
}

/// Also holds the quick pass to the recording one.
Parse parsed(std::string_view text, std::string_view start = "file") {
  static const CompiledGrammar grammar(calculator());
  Parse quick = parse(grammar, text, start);
  Parse recorded = parse(grammar, text, start, Passes::RecordingOnly);
  EXPECT_EQ(in_full(quick.tree), in_full(recorded.tree)) << text;
  EXPECT_EQ(quick.diags, recorded.diags) << text;
  return quick;
}

TEST(Parse, OperatorsNestByLevelAndAssociativity) {
  const std::pair<const char*, const char*> cases[] = {
      {"a - b - c", "(binary (binary a - b) - c)"},
      {"2 ^ 3 ^ 2", "(binary 2 ^ (binary 3 ^ 2))"},
      {"not a and b", "(binary (unary not a) and b)"},
      {"-a ^ b", "(unary - (binary a ^ b))"},
      {"a ^ not b - c", "(binary a ^ (unary not (binary b - c)))"},
      {"a[1.5][2]?", "(mark (index (index a [ 1.5 ]) [ 2 ]) ?)"},
      {"a\n\n+ b", "(binary a + b)"},
      {"notable and android", "(binary notable and android)"},
      {"for a + b[]", "(loop for (binary a + b) [ ])"},
      {"for (a[1])[]", "(loop for (group ( (index a [ 1 ]) )) [ ])"},
  };
  for (auto [text, expected] : cases) {
    Parse result = parsed(text, "_expr");
    EXPECT_THAT(result.diags, ElementsAre()) << text;
    EXPECT_EQ(outline(result.tree.children().front()), expected);
  }
}

TEST(Parse, AnOperatorKindTakesTheLongestNodeOfThatKind) {
  EXPECT_EQ(outline(parsed("a[1][2] + 2", "index").tree),
            "(index (index (index a [ 1 ]) [ 2 ]) <+ 2>)");
  EXPECT_EQ(outline(parsed("1 + 2", "index").tree), "(index <1 + 2>)");
}

TEST(Parse, NodesCarryFieldsSpansAndComments) {
  Parse result = parsed(std::string("x = comment - 1 # one\n\ny = 2 # two"));
  const Parse moved = std::move(result);
  EXPECT_EQ(outline(moved.tree),
            "(file (file (binding x = (binary comment - 1)) # one \n \n (binding y = 2)) # two)");
  Node file = moved.tree.children().front();
  EXPECT_TRUE(file.children()[1].extra());

  Node value = *file.children().front().child("value");
  EXPECT_EQ(value.start(), 4);
  EXPECT_EQ(value.text(), "comment - 1");
  EXPECT_EQ(value.child("operator")->kind(), "-");
  EXPECT_EQ(value.child("right")->kind(), "number");
  EXPECT_FALSE(value.child("left")->children().front().is("comment"));
  EXPECT_FALSE(value.child("name"));
}

TEST(Parse, ARememberedRunTakesEachCallersFieldAndAlias) {
  using namespace rule;
  const std::string_view kinds[] = {"unused", "pair"};
  const CompiledGrammar grammar(
      {.defs = {def("pair", "",
                    choice({seq({field("first", alias(sym("_two"), "z")), "!"}),
                            field("second", sym("_two"))})),
                def("_two", "", seq({"a", field("inner", "b")}))}},
      kinds);
  Parse result = parse(grammar, "ab", "pair");
  EXPECT_EQ(result.tree.kind_id(), tree::KindId{1});
  EXPECT_EQ(result.tree.child("second")->kind(), "a");
  EXPECT_EQ(result.tree.child(*grammar.field_id("inner"))->kind(), "b");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(parse(grammar, "ab", "z"), "the grammar names no rule `z`");
}

TEST(Parse, DiagnosticsSayWhatWasWantedAndFound) {
  const std::pair<const char*, Diag> cases[] = {
      {"x 1é_(", {"`x` {{x}} {other} wants `=`, not `1é_`", 2, false}},
      {"x  ", {"`x` {{x}} {other} wants `=`, not `end of input`", 3, true}},
      {"x\nyz = 1", {"`x` {{x}} {other} wants `=`, not `\\nyz`", 1, false}},
      {"x = and", {"no value", 4, false}},
      {"x = 1?", {"stray `?`", 5, false}},
      {"x = a [1]", {"stray `[1`", 6, false}},
      {"and = 1", {"expected line feed or name, found `and`", 0, false}},
      // Each alternative once, in the order tried, in place of the expectation further back.
      {"x = (a ,", {"expected `and`, `+`, `-`, `^`, `?` or `)`, found `,`", 7, false}},
      {"x = 1.", {"expected /[0-9]+/, found `end of input`", 6, true}},
      // The fraction got further, but a refusal stands.
      {"x = 1.key", {"no .key", 5, false}},
  };
  for (const auto& [text, expected] : cases) {
    std::vector<Diag> diags = parsed(text).diags;
    ASSERT_EQ(diags.size(), 1) << text;
    EXPECT_EQ(diags[0].message, expected.message);
    EXPECT_EQ(std::pair(diags[0].offset, diags[0].at_end),
              std::pair(expected.offset, expected.at_end))
        << text;
  }
  EXPECT_THAT(parsed("a b", "name").diags, ElementsAre(Diag{"unexpected `b`", 2}));
}

/// Alternatives that begin with one rule value read it once, and must still mean what they say in
/// order: the same grammar with a fresh value in each place is the reference.
TEST(Parse, AlternativesThatShareABeginningKeepTheirOrder) {
  using namespace rule;
  auto grammar = [](auto head) {
    return Grammar{
        .extras = {pattern::ch(' ')},
        .defs = {def("call", "",
                     choice({seq({head(), "!"}), seq({"(", head(), ")"}), seq({"ab", "#"}),
                             seq({head(), "'", expect("(", "`{name}'` wants `(`")}),
                             seq({head(), "?", head()}), seq({head()})})),
                 def("word", "", pattern::plus(pattern::class_of("", {{'a', 'z'}})))}};
  };
  Rule shared = field("name", sym("word"));
  const CompiledGrammar factored(grammar([&] { return shared; }));
  const CompiledGrammar apart(grammar([] { return field("name", sym("word")); }));
  for (std::string_view text : {"a!", "(a)", "ab#", "ab !", "a '(", "a'", "a'x", "a?b", "a ? ", "a",
                                "(a", "!", "", "ab#!"}) {
    for (Passes passes : {Passes::QuickFirst, Passes::RecordingOnly}) {
      Parse one = parse(factored, text, "call", passes);
      Parse other = parse(apart, text, "call", passes);
      EXPECT_EQ(in_full(one.tree), in_full(other.tree)) << text;
      EXPECT_EQ(one.diags, other.diags) << text;
    }
  }
  EXPECT_THAT(parse(factored, "xy'", "call").diags, ElementsAre(Diag{"`xy'` wants `(`", 3, true}));
  EXPECT_EQ(outline(parse(factored, "ab#", "call").tree), "(call ab #)");
}

TEST(Parse, EachBadLineCostsOnlyItself) {
  Parse result = parsed("a = 1\nb c\nd = 2\ne = , (\n) # (\nf = 3\n, \"\"\"(\n\"\"\"\ng = 4\n");
  EXPECT_EQ(result.diags.size(), 3);
  EXPECT_EQ(outline(result.tree),
            "(file (binding a = 1) \n <b c> \n (binding d = 2) \n <e = , (\n) # (> \n "
            "(binding f = 3) \n <, \"\"\"(\n\"\"\"> \n (binding g = 4) \n)");
  EXPECT_EQ(outline(parsed("a = )\nb = (1\nc = 2").tree), "(file <a = )> \n <b = (1\nc = 2>)");
}

TEST(Parse, AnExtraThatFailsHardLeavesTheItemsFailureStanding) {
  rule::Grammar grammar = calculator();
  grammar.extras.push_back(rule::sym("note"));
  grammar.defs.push_back(
      rule::def("note", "", rule::seq({pattern::ch('_'), rule::expect("_", "a note is `__`")})));
  const CompiledGrammar compiled(grammar);
  for (Passes passes : {Passes::QuickFirst, Passes::RecordingOnly}) {
    Parse result = parse(compiled, "a = 1\n_b c\nd = 2\n", "file", passes);
    EXPECT_THAT(result.diags, ElementsAre(Diag{"`_b` {{x}} {other} wants `=`, not `c`", 9}));
    EXPECT_EQ(outline(result.tree), "(file (binding a = 1) \n <_b c> \n (binding d = 2) \n)");
  }
}

TEST(Parse, TooDeepATextCostsOneItem) {
  auto forms = [](std::size_t n) {
    return std::vector{base::repeat("(", n) + "1" + base::repeat(")", n),
                       base::repeat("a[", n) + "0" + base::repeat("]", n)};
  };
  for (const std::string& text : forms(1000)) EXPECT_EQ(parsed("x = " + text).diags.size(), 0);
  for (const std::string& text : forms(10'000)) {
    Parse result = parsed("x = " + text + "\ny = 1");
    ASSERT_EQ(result.diags.size(), 1);
    EXPECT_THAT(result.diags[0].message, testing::HasSubstr("nested too deeply"));
    EXPECT_EQ(outline(result.tree.children().back()), "(binding y = 1)");
  }
  for (std::size_t depth = max_height - 3; depth <= max_height; ++depth) {
    EXPECT_EQ(outline(parsed("x = " + forms(depth)[0] + "\ny = 1").tree.children().back()),
              "(binding y = 1)");
  }
}

TEST(Parse, AChainOfOneLevelIsNoNesting) {
  // `+` and `-` share a level, so however long the chain, only its brackets nest; so does a chain
  // of one postfix operator, one of `^`, which groups to the right, and a run of one prefix.
  const std::string chain = "1" + base::repeat(" + 1 - 1", 2 * max_height);
  const CompiledGrammar grammar(calculator());
  for (Passes passes : {Passes::QuickFirst, Passes::RecordingOnly}) {
    for (const std::string& flat :
         {chain, "a" + base::repeat("[0]", 2 * max_height),
          "1" + base::repeat(" ^ 1", 2 * max_height), base::repeat("-", 2 * max_height) + "1"})
      EXPECT_THAT(parse(grammar, "x = " + flat, "file", passes).diags, testing::IsEmpty());
  }
  Parse nested = parsed("x = " + base::repeat("(", max_height) + chain +
                        base::repeat(")", max_height) + "\ny = 1");
  ASSERT_EQ(nested.diags.size(), 1);
  EXPECT_THAT(nested.diags[0].message, testing::HasSubstr("nested too deeply"));
  EXPECT_EQ(outline(nested.tree.children().back()), "(binding y = 1)");
}

TEST(Parse, BothPassesAgreeOnAnyText) {
  const char* pieces[] = {"a", "1", " ",   "\n",  "+",   "-",    "^",     "(",      ")", "[", "]",
                          "?", ".", "not", "for", "#\n", "\xC3", "\nb=c", "\"\"\"", " ", "a", "1"};
  std::mt19937 random(2);
  for (int round = 0; round < 4000; ++round) {
    std::string text = "x =";
    for (int count = random() % 7; count >= 0; --count)
      text += pieces[random() % std::size(pieces)];
    parsed(text);
  }
}

TEST(Grammar, KeywordsAreTheWordsOutsideTokens) {
  rule::Grammar grammar = calculator();
  grammar.defs.push_back(rule::def("unit", "", rule::token("px")));
  EXPECT_THAT(grammar.keywords(), ElementsAre("and", "for", "not", "true"));
  grammar.word = "number";
  EXPECT_THAT(grammar.keywords(), ElementsAre());
}

TEST(Lines, TheTableAgreesWithCounting) {
  const std::string_view text = "\nab\n\nc";
  const tree::LineTable table(text);
  const std::size_t lines[] = {1, 2, 2, 2, 3, 4, 4, 4};
  for (std::size_t offset = 0; offset < std::size(lines); ++offset) {
    EXPECT_EQ(tree::line_of(text, offset), lines[offset]);
    EXPECT_EQ(table.line_of(offset), lines[offset]);
    for (std::size_t near = 0; near <= table.line_count() + 1; ++near) {
      EXPECT_EQ(table.line_of(offset, near), lines[offset]) << offset << " near " << near;
    }
  }
}

}  // namespace
}  // namespace norlith::parse
