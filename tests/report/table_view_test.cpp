#include "sorvel-eval/report/table_view.h"

#include <gmock/gmock.h>

#include "base/text.h"
#include "sorvel-eval/report/units.h"

namespace sorvel_eval::table {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

std::vector<std::string> names_of(std::span<const Row> rows) {
  std::vector<std::string> names;
  for (const Row& row : rows)
    names.push_back(row.name.value_or(base::format("#{}", row.node.index)));
  return names;
}

TEST(RunTableView, SortsFilterAndAlignsTheRows) {
  Table table{{
      {.node = NodeId(4), .name = "b", .head = "literal", .sites = 120, .cone = 2},
      {.node = NodeId(2), .head = "+", .sites = 99, .cone = 9},
      {.node = NodeId(3), .name = "a", .head = "+", .sites = 99, .cone = 1, .compile = 1ms},
      {.node = NodeId(3), .batch = 0, .name = "b", .head = "literal", .sites = 5, .time = 2ms},
  }};
  EXPECT_THAT(names_of(table.view({}, Sort::Cost)), ElementsAre("b", "a", "b", "#2"));
  EXPECT_THAT(names_of(table.view({}, Sort::Name)), ElementsAre("a", "b", "b", "#2"));
  EXPECT_EQ(table.view({}, Sort::Name)[1].batch, 0U);
  EXPECT_THAT(names_of(table.view({}, Sort::Node)), ElementsAre("#2", "a", "b", "b"));
  EXPECT_THAT(names_of(table.view({Filter::Computed}, Sort::Node)), ElementsAre("#2", "a", "b"));
  EXPECT_THAT(names_of(table.view({.kind = Filter::Sites, .sites = 100}, Sort::Node)),
              ElementsAre("b"));

  std::vector<Row> shown = {
      {.node = NodeId(1), .name = std::string(22, 'n'), .runs = 7, .sites = 5, .compile = 12300us},
      {.node = NodeId(2),
       .name = "0123456789abcdefghijklm",
       .realization = "wasm f64",
       .runs = 12,
       .sites = 120},
      {.node = NodeId(3)},
  };
  // The numbers are right-aligned among themselves, at the left of their wider heads.
  std::string text = render(shown).plain(), drawn;
  for (std::string_view line : base::lines(text)) {
    drawn.append(base::trim_end(line)).append("\n");
  }
  EXPECT_EQ(
      drawn,
      R"(node                    head  class     status    realization   sites  cone  readers  compile  note
nnnnnnnnnnnnnnnnnnnnnn        faithful  deferred  ×7              5    0     0        12.3 ms
…23456789abcdefghijklm        faithful  deferred  wasm f64 ×12  120    0     0
#3                            faithful  deferred                       0     0
)");
}

TEST(RunTableView, WritesDurationsAndCounts) {
  const std::pair<double, std::string_view> spans[] = {
      {2.5, "2.50 s"}, {0.0125, "12.5 ms"}, {0.0000125, "12.50 µs"}, {-0.5, "-500000.00 µs"}};
  for (auto [seconds, text] : spans) EXPECT_EQ(span(seconds), text) << seconds;
  const std::pair<double, std::string_view> counts[] = {
      {5, "5.00"},       {50, "50.0"},      {500, "500"},       {1500, "1.50 k"},
      {15000, "15.0 k"}, {2.5e6, "2.50 M"}, {1.23e11, "123 G"}, {-2500, "-2500.00"}};
  for (auto [amount, text] : counts) EXPECT_EQ(si(amount), text) << amount;
  Batch compiled{.compiled = Compiled{.target = "WASM", .bytes = 2048}};
  EXPECT_EQ(compiled.note(), "2048 bytes");
  EXPECT_EQ(compiled.compiled->engine(), "wasm");
  compiled.compiled->refits = 2;
  EXPECT_EQ(compiled.note(), "2048 bytes, laid out again 2 time(s)");
  EXPECT_EQ(Batch{.reason = "no kernel"}.note(), "no kernel");
}

}  // namespace
}  // namespace sorvel_eval::table
