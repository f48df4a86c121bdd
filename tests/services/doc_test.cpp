#include <gmock/gmock.h>

#include "sorvel/language/api.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

using test::run_sorvel;
using testing::HasSubstr;
using testing::StartsWith;

TEST(Doc, DescribesEachSortOfName) {
  const std::pair<std::string, std::string> cases[] = {
      {"block",
       "block : { gap = 0, pad = 0, color = absent, border = absent,\n"
       "          width = absent, height = absent, align = \"stretch\",\n"
       "          justify = \"stretch\" } { rows }\n    answers "},
      {"sin", "sin(x)\n    answers "},
      {"sq", "sq(x)    # tier-1, prelude.sorv\n    "},
      {"engine", "strategy = { engine: \"…\" }    # the run's word, stated by the runner\n"},
  };
  for (const auto& [name, start] : cases) {
    EXPECT_THAT(run_sorvel({"doc", name}).out, StartsWith(start));
  }
  EXPECT_THAT(run_sorvel({"doc", "line"}).out, HasSubstr("\n\nline("));

  test::Outcome unknown = run_sorvel({"doc", "nope"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "sorvel: `nope` names no builtin, no constant and no tier-1 binding\n");
}

TEST(Doc, MarkdownKeepsSignaturesOnOneLineAndBreaksProseAtEmptyLines) {
  using Part = sorvel::api::DocPart;
  const std::pair<std::vector<Part>, std::string_view> cases[] = {
      {{Part::Sig{"f(x)", {"a = 1", "b = 2"}, " { rows }"}, Part::Line{" one "}, Part::Line{"two"}},
       "```sorv\nf(x) : { a = 1, b = 2 } { rows }\n```\n\none\ntwo"},
      {{Part::Line{"one"}, Part::Line{"  "}, Part::Line{"two"}}, "one\n\ntwo"},
      {{Part::Line{"one"}, Part::Entry{"k", " why "}, Part::Entry{"j", "how"}, Part::Line{"two"}},
       "one\n\n- `k`: why\n- `j`: how\n\ntwo"},
      {{Part::Sig{"a"}, Part::Sig{"b"}}, "```sorv\na\n```\n\n```sorv\nb\n```"},
  };
  for (const auto& [parts, markdown] : cases) {
    EXPECT_EQ(sorvel::language::describe_markdown(parts), markdown);
  }
}

TEST(Doc, SummarisesADocument) {
  test::Scratch scratch;
  std::string path = scratch.write(
      "a.sorv", "\"\"\"Whole.\"\"\"\n(a, b) = (1, 2)\n\"\"\"Twice.\"\"\"\nf(x) =\n  2 * x\n");
  EXPECT_EQ(run_sorvel({"doc", path}).out, "Whole.\n\n(a, b) = (1, 2)\n\nf(x) =\n    Twice.\n");
}

TEST(Doc, TheDumpIsJsonInItsFixedLayout) {
  std::string dump = run_sorvel({"doc", "--json"}).out;
  EXPECT_THAT(dump, HasSubstr("\n  ]\n,\n  \"strategy\": {\n    \"sources\": [\"header\", "));
  EXPECT_THAT(dump, HasSubstr("\"zone\": true, \"words\": [\n        { \"word\": "));
  EXPECT_THAT(dump, HasSubstr("\n          \"params\": [\n            { \"name\": \"x\", "));
  const char* counts =
      "import json, sys; dump = json.load(sys.stdin)\n"
      "print(*(len(dump[key]) for key in ('signatures', 'builtin_fns', 'std')))";
  EXPECT_EQ(test::run_python(counts, {.input = dump}).out, "66 111 8\n");
}

}  // namespace
