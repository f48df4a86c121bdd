#include <gmock/gmock.h>

#include "sorvel/graph/function_table.h"
#include "sorvel/graph/strategy.h"
#include "sorvel/graph/view_table.h"

namespace sorvel {
namespace {

using kernel::table::fn_sig;
using testing::EndsWith;

TEST(FunctionTable, RowsDescribeThemselves) {
  struct Row {
    const char *name, *head, *arities, *words;
  };
  const Row rows[] = {
      {"sin", "sin(x)", "1", "its arguments' fiber over ℝ or ℂ at its arguments' rank"},
      {"log10", "log10(x)", "1", "its arguments' fiber over ℝ at its arguments' rank"},
      {"fmt", "fmt(value, digits, notation)", "1 or 2 or 3", "the display text of argument 0"},
      {"site", "site(i, …)", "1 to 8", "Site<k> at its arguments' rank"},
      {"metric", "metric(g, g, g, …)", "1 or 3 and up", "no stated kind — the value decides"},
      {"clamp", "clamp(x, range)", "2", "those arguments' fiber at argument 0's rank"},
      {"interp", "interp(stops, values, at)", "3", "argument 1's fiber at argument 2's rank"},
      {"argsort", "argsort(k)", "1", "Int at rank 1"},
      {"ticks", "ticks(range, count)", "2", "Real at rank 1"},
      {"rot", "rot(v)", "1", "the rotation its argument names at its arguments' rank"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(fn_sig(row.name)->head(), row.head);
    EXPECT_EQ(fn_sig(row.name)->arities(), row.arities);
    EXPECT_EQ(fn_sig(row.name)->res.words(), row.words);
  }
  EXPECT_FALSE(fn_sig("metric")->accepts(2));
  EXPECT_TRUE(fn_sig("metric")->accepts(6));
  EXPECT_FALSE(fn_sig("site")->accepts(9));
  EXPECT_EQ(fn_sig("min")->slot(5, 4).name, "b");
  EXPECT_EQ(fn_sig("Sin"), nullptr);
}

// The index by name hands out spans, and the kind pass looks every element up in both tables.
TEST(ViewTable, RowsOfOneNameStandTogetherAndElementsAreFunctionsToo) {
  for (const builtins::BuiltinSig& row : builtins::view_sigs()) {
    for (const auto& namesake : builtins::view_sigs(row.name)) EXPECT_EQ(namesake.name, row.name);
    if (!builtins::is_element(row.kind)) continue;
    EXPECT_TRUE(fn_sig(row.name)->res.is<kernel::table::Res::View>()) << row.name;
  }
}

// A function that answers a view takes its parameters and keys from its element rows; without one,
// its calls reach the handler without their configuration.
TEST(ViewTable, EveryViewFunctionHasARow) {
  for (const kernel::table::FnSig& function : kernel::table::fn_sigs()) {
    if (!function.res.is<kernel::table::Res::View>()) continue;
    std::span<const builtins::BuiltinSig> rows = builtins::view_sigs(function.name);
    EXPECT_FALSE(rows.empty()) << function.name;
    for (const builtins::BuiltinSig& row : rows) {
      EXPECT_TRUE(builtins::is_element(row.kind)) << function.name;
    }
  }
}

// A builtin that both tables list is described by the view table, whose names documentation
// shows. The function table names the arguments as a call hands them on, a configured `count` of
// `ticks` among them, so its names may differ.
TEST(ViewTable, ABuiltinInBothTablesIsDescribedOnce) {
  for (const builtins::BuiltinSig& row : builtins::view_sigs()) {
    if (const kernel::table::FnSig* function = fn_sig(row.name)) {
      EXPECT_EQ(function->doc, "") << row.name;
    }
  }
}

TEST(ViewTable, ACallBindsTheFirstRowThatFits) {
  auto sources = [](std::string_view name, std::size_t count, bool payload) {
    std::string letters;
    auto bound = resolve_cons(*builtins::view_sig_at(name, count, payload), count, payload);
    for (const builtins::Bound& one : bound.value()) letters += "APD-"[one.source];
    return letters;
  };
  EXPECT_EQ(sources("labels", 1, false), "AD");
  EXPECT_EQ(sources("labels", 3, false), "AAA");
  EXPECT_EQ(sources("canvas2d", 1, true), "A-P");
  EXPECT_EQ(sources("block", 0, false), "D");
  EXPECT_EQ(sources("extent", 3, false), "AAA");

  const std::string keys[] = {"interp", "color", "interp"};
  auto bound = resolve_config(*builtins::view_sig_at("line", 2, false), keys).value();
  EXPECT_EQ(bound[0].key, 1);
  EXPECT_EQ(bound[1].key, std::nullopt);
  EXPECT_EQ(bound[2].key, 0);
}

TEST(ViewTable, RefusalsPointTheWay) {
  struct Call {
    const char* name;
    std::size_t count;
    const char* key;
    const char* ending;
  };
  const Call calls[] = {
      {"area", 2, "", "`area`: `y1` is required — the other boundary curve"},
      {"block", 1, "", "at most 0 arguments in place, got 1 — its parens take nothing"},
      {"site", 9, "", "is at most 8 (R:site-value) — a quantity of more components is a `vec`"},
      {"points", 3, "", "`points(vec(x, y, z))` — whose fiber width selects the space"},
      {"key", 2, "", "`key(\"left\") { p <- e, … }`, the key it claims stated in the head"},
      {"line", 1, "interp", "note that `line(x, y)` does accept `interp`"},
      {"line", 2, "per", "note that `faces` and `edges` do accept `per`"},
      {"ticks", 1, "color", "`line`, `area` and `points`, among others do accept `color`"},
      {"fmt", 1, "value", "constitutive parameter of `fmt`: state it in the parens, in order"},
      {"text", 1, "frame", "`canvas1d` and `ticks` do take `frame`, in their parens"},
      {"span", 1, "zz", "its keyword parameters are `across` and `color`"},
      {"array", 1, "zz", "`array` has no keyword parameter `zz` — it accepts none"},
  };
  for (const Call& call : calls) {
    const builtins::BuiltinSig& row = *builtins::view_sig_at(call.name, call.count, false);
    const std::string keys[] = {call.key};
    auto bound = resolve_cons(row, call.count, false);
    EXPECT_THAT(bound ? resolve_config(row, keys).error() : bound.error(), EndsWith(call.ending));
  }
}

TEST(Strategy, WordsAndEnumeratorsAgree) {
  EXPECT_EQ(strategy::engine_named("bytecode"), sorvel::kernel::spec::Target::Bytecode);
  EXPECT_EQ(strategy::engine_named("device"), sorvel::kernel::spec::Target::Wgsl);
  EXPECT_EQ(strategy::engine_named("auto"), std::optional<strategy::Engine>(strategy::automatic));
  for (std::string_view not_an_engine : {"wgsl", "c", "evaluator", ""}) {
    EXPECT_EQ(strategy::engine_named(not_an_engine), std::nullopt) << not_an_engine;
  }
  for (const strategy::Word& word : strategy::key("engine")->words) {
    EXPECT_EQ(strategy::spelling(strategy::engine_named(word.name).value()), word.name);
  }
  for (const strategy::Word& word : strategy::key("precision")->words) {
    EXPECT_EQ(name(*strategy::precision_named(word.name)), word.name);
  }
  EXPECT_EQ(strategy::key("precision")->roster(), R"("f16", "f32", "f64")");
  EXPECT_EQ(strategy::key_roster(), "`engine` and `precision`");
  EXPECT_EQ(strategy::zone_roster(), "`precision`");
}

}  // namespace
}  // namespace sorvel
