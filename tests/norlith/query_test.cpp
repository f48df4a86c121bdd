#include "norlith/query.h"

#include <gmock/gmock.h>

#include "base/format.h"
#include "base/text.h"
#include "norlith/roster.h"
#include "tests/norlith/calculator.h"

namespace norlith::query {
namespace {

using testing::ElementsAre;

std::string problems(std::string_view query) {
  return base::join(check_query(calculator(), query), "\n", [](const QueryProblem& problem) {
    return base::format("{}:{}: {}", problem.line, problem.column, problem.message);
  });
}

TEST(Roster, InlinesHiddenRulesAndLeavesOutRefusals) {
  Roster found = roster(calculator());
  EXPECT_THAT(found.nodes["file"].children, ElementsAre("binding"));
  EXPECT_THAT(found.nodes["mark"].fields["target"], ElementsAre("index", "name"));
  EXPECT_THAT(found.nodes["binary"].fields["operator"], ElementsAre("+", "-", "^", "and"));
  EXPECT_TRUE(found.nodes["loop"].fields["head"].contains("mark"));
  EXPECT_FALSE(found.nodes["loop"].fields["head"].contains("index"));
  EXPECT_FALSE(found.types.contains("dot"));
  EXPECT_FALSE(found.tokens.contains("#"));
  EXPECT_THAT(found.extras, ElementsAre("comment"));
}

TEST(Query, SoundPatternsGiveNoProblem) {
  EXPECT_EQ(problems(R"q(; a comment (
    (binding name: (name) @n.def . value: [(number) (comment)]+ !left) @b
    ((binary (number) "+" (comment) (ERROR) right: _) (#match? @a "\")" ; )
      (nested)))
    (_ anything: (name))? (mark target: [_ "^"]) (MISSING))q"),
            "");
}

TEST(Query, ProblemsAreAllReportedWithTheirPlaces) {
  const std::pair<const char*, const char*> cases[] = {
      {"(nope x: (gone))\n(binding left: (name))",
       "1:1: a query pattern must name a node type the grammar states; `nope` names none\n"
       "1:10: a query pattern must name a node type the grammar states; `gone` names none\n"
       "2:10: a `binding` pattern must name a field `binding` states (`name`, `value`); this "
       "pattern names `left`"},
      {"\"é\" (ERROR a: _ !b)",
       "1:1: a query pattern must name a token the grammar's rules produce; `\"é\"` names none\n"
       "1:12: a `ERROR` pattern names no field; `ERROR` states none, and this pattern names `a`\n"
       "1:17: a negated field must name a field the grammar states; `b` names none"},
      {"(binary left: ((file)))",
       "1:16: a query pattern must name a node type its position holds (`binary`, `group`, "
       "`index`, `loop`, `mark`, `name` and 4 more); this pattern names `file`"},
      {"(binding name: \"=\" name: [(number)])",
       "1:16: a query pattern must name a node type its position holds (`name`); this pattern "
       "names `\"=\"`\n"
       "1:26: an alternation must state one node type its position holds (`name`); this "
       "alternation states none of them"},
      {"(!a b: (nope))",
       "1:2: a negated field must stand inside a node pattern; `!a` stands in a group, which names "
       "no node\n"
       "1:5: a field must stand inside a node pattern; `b:` stands in a group, which names no "
       "node"},
  };
  for (auto [query, expected] : cases) EXPECT_EQ(problems(query), expected);
}

TEST(Query, AnUnreadableTextGivesOneProblem) {
  const std::pair<std::string, const char*> cases[] = {
      {"]", "2:1: a query closes each bracket it opens; this file closes a `]`"},
      {"a: _", "2:1: a field must stand inside a node pattern"},
      {"(a ! )", "2:4: a negated field must name a field"},
      {"#eq?", "2:1: a predicate must stand in parens"},
      {"(a b : _)", "2:4: a node type must stand in parens, as `(b)`; this query writes `b` bare"},
      {" (a (b)", "2:2: a pattern must close its `(`"},
      {"\"a\\", "2:1: a string must close"},
      {"[_", "2:1: an alternation must close"},
      {"[!a]", "2:2: an alternation states patterns alone"},
      {"(a b: ", "2:7: a query must state a pattern here"},
      {"(#a ()", "2:1: a predicate must close"},
      {"[é", "2:2: a pattern must open with `(`, `[`, `\"` or `_`; this pattern opens with `é`"},
      {base::repeat("(", 100'000), "2:1001: this pattern is nested too deeply"},
  };
  for (const auto& [query, expected] : cases) {
    std::string reported = problems("(nope)\n" + query);
    EXPECT_THAT(reported, testing::StartsWith(expected));
    EXPECT_FALSE(reported.contains('\n')) << reported;
  }
}

}  // namespace
}  // namespace norlith::query
