#include <gmock/gmock.h>

#include "base/text.h"
#include "sorvel-eval/plan/json.h"
#include "sorvel-eval/plan/read.h"
#include "tests/support/scratch.h"

namespace sorvel_eval::plan {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using Words = std::vector<std::string>;

TEST(Plan, LaterSourcesWinAndEachIsNamed) {
  test::Scratch scratch;
  Words files = {
      scratch.write("a.json", R"({"pace": 2, "pace": 3, "ports": {"gain": 1, "é": "s\""},
        "strategy": {"engine": "device", "precision": "f32"}, "until": "t=1", "print": ["x", "y"],
        "record": [{"cadence": 1, "out": "x.h5", "names": "x"},
                   {"cadence": "stop", "out": "-", "names": ["x", "y"]}]})"),
      scratch.write("b.sorv",
                    "rate = 30\npace = 4 * rate / 2\nports = { gain: 0.5, xs: [1, 2] }\n"
                    "until = [\"n=2\"]\nguard = \"ok\"\n"
                    "record = { clock: \"t\", cadence: 0.00012, out: \"x.h5\", names: \"u\" }\n"
                    "checkpoint = { cadence: 120 / 2, out: \"c.h5\" }\n")};
  Result<Plan> from_files = read(files);
  ASSERT_TRUE(from_files) << from_files.error();
  Plan words = strategy_overrides(Words{"engine=auto", " engine = wasm "}).value();
  EXPECT_EQ(base::replace_all(Plan::merge(*from_files, words).effective(), scratch.path(""), ""),
            R"(plan:
  strategy.engine     "wasm"            --strategy
  strategy.precision  "f32"             a.json
  pace                60.0              b.sorv
  ports.gain          0.5               b.sorv
  ports.é             "s""              a.json
  ports.xs            List (n=2)        b.sorv
  until[0]            t=1               a.json
  until[1]            n=2               b.sorv
  guard[0]            ok                b.sorv
  record[0]           t:0.00012 x.h5 u  b.sorv
  record[1]           stop - x y        a.json
  checkpoint[0]       60.0 c.h5         b.sorv
  print               x, y              a.json)");
  EXPECT_EQ(read({})->effective(), "plan: every key unstated — the run takes its defaults");
}

TEST(Plan, ACadenceReadsBackFromItsWord) {
  for (Cadence cadence : {Cadence::stop(), Cadence::every(0.00012), Cadence::every(1.0 / 3)}) {
    EXPECT_EQ(Cadence::read(" " + cadence.word() + " "), cadence);
  }
  for (std::string_view word : {"Stop", "", "0x10"}) EXPECT_EQ(Cadence::read(word), std::nullopt);
}

TEST(Plan, ARefusalNamesTheFileAndTheKey) {
  test::Scratch scratch;
  for (auto [text, why] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"[]", "a JSON plan must be one object"},
           {"\xff", "not valid UTF-8"},
           {R"({"Pace": 1})", "`Pace` is not a key it takes"},
           {R"({"pace": 0})", "firings a second; this plan gives 0.0"},
           {R"({"pace": "60"})", "this plan gives Str"},
           {R"({"ports": 1})",
            "`ports` must be a Map (`ports = { … }`); the plan's `ports` is Int"},
           {R"({"until": ["a", 1]})", "this list contains Int"},
           {R"({"record": 1})", "`record` takes a list of watches, each a Map"},
           {R"({"record": {"cadence": "2"}})", "`\"stop\"`; the plan's `record[0].cadence` is Str"},
           {R"({"record": {"out": 1}})", "`record[0].out` must be a Str (a destination)"},
           {R"({"record": {"cadence": 1, "out": ""}})", "`names` it samples; `record[0]` states"},
           {R"({"checkpoint": [{"names": []}]})", "`cadence` and `out`; `names` is not a key"},
           {R"({"checkpoint": {"cadence": 1}})", "a checkpoint must state its `out`"},
           {R"({"strategy": {"engine": 1}})", "`strategy.engine` takes a literal word: \"auto\""},
           {R"({"strategy": {"engine": "wgsl"}})", "write `device`"},
           {R"({"strategy": {"engine": "f32"}})", "\"bytecode\"; this plan gives \"f32\""},
       }) {
    std::string path = scratch.write("p.json", text);
    EXPECT_THAT(read(Words{path}).error(), AllOf(StartsWith("`" + path + "`: "), HasSubstr(why)));
  }
  auto refusal = [&](std::string_view text) {
    return read(Words{scratch.write("p.JSON", text)}).error();
  };
  EXPECT_THAT(refusal("\npace = nowhere"), HasSubstr("p.JSON` did not elaborate — line 2: "));
  EXPECT_THAT(refusal("pace = reduce s := 0 for i in 0..9000000 { s + i }"),
              HasSubstr("p.JSON`: `pace`: "));
  EXPECT_THAT(strategy_overrides(Words{"engine"}).error(), HasSubstr("has no `=`"));
  EXPECT_THAT(strategy_overrides(Words{"=wasm"}).error(), HasSubstr("does not state both"));
  EXPECT_THAT(strategy_overrides(Words{"tile=4"}).error(),
              StartsWith("`--strategy`: `strategy` takes `engine` and `precision`; `tile` is not"));
}

TEST(PlanJson, ValuesAndRefusals) {
  for (const auto& [text, shown] : std::initializer_list<std::pair<std::string, std::string_view>>{
           {"[+5, .5, 5., 1e3, -0, 1e16, 1e400]", "[5, 0.5, 5, 1000, 0, 1.0e16, inf]"},
           {" [true, null, []] ", "[true, none, []]"},
           {R"("\u0041\/\ud83d\ude00\ud83d\u0042\ude00")", "\"A/😀�B�\""},
           {" ", "unreadable value at byte 1"},
           {"[1, 2,]", "unreadable value at byte 6"},
           {"tru", "unreadable value at byte 0"},
           {"1.2.3", "unreadable value at byte 0"},
           {"[1 2]", "expected `]` at byte 3"},
           {R"({"a" 1})", "expected `:` at byte 5"},
           {"{a: 1}", "expected `\"` at byte 1"},
           {"{} {}", "trailing text at byte 3"},
           {R"("\é")", "an unknown escape `\\é`"},
           {R"("\u+041")", "a \\u escape"},
           {R"("\u12)", "a short \\u escape"},
           {"\"a\\", "unclosed escape"},
           {"\"a\n", "unclosed string"},
       }) {
    Result<Value> value = json_value(text);
    EXPECT_EQ(value ? value->fmt() : value.error(), shown) << text;
  }
  EXPECT_THAT(json_value(std::string(1'000'000, '[')).error(), HasSubstr("this JSON value"));
}

TEST(PlanJson, EveryTruncationIsRefused) {
  std::string text = R"({"a": [1.5e3, "\ud83d\ude00\n", {"b": null}], "a": false})";
  ASSERT_TRUE(json_value(text));
  for (std::size_t size = 0; size < text.size(); ++size) {
    std::vector<char> exact(text.begin(), text.begin() + size);
    EXPECT_FALSE(json_value({exact.data(), size})) << size;
  }
}

}  // namespace
}  // namespace sorvel_eval::plan
