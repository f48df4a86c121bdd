#include "sorvel-eval/report/table.h"

#include <gmock/gmock.h>

#include "sorvel-eval/report/table_view.h"
#include "tests/support/document.h"

namespace sorvel_eval::table {
namespace {

constexpr std::string_view two_updates = R"(state a = 0
state b = for i in 0..8 { 1.0 * i }
"""Count."""
every none while a < 3 { a <- a + 1 }
"""Spread."""
every none { b <- b * 0.5 }
total = sum(b)
)";

TEST(RunTable, UpdatesFollowTheNodesAndAHeldOneIsListedOnce) {
  test::Document document(two_updates);
  document.value("total");
  Batch counted{.index = 0,
                .title = "Count",
                .cadence = "every",
                .line = 4,
                .runs = 3,
                .compiled = Compiled{.target = "bytecode", .bytes = 96}};
  Batch spread{.index = 1, .title = "Spread", .cadence = "every", .line = 6};
  auto table_of = [&](const Facts& facts) {
    return build(document.graph, document.elaborated.symbols, document.elaborated.agents,
                 document.evaluator, facts);
  };

  Table held = table_of({.batches = {counted, spread}, .held = {{1, "`b` has no value"}}});
  ASSERT_GE(held.rows.size(), 2U);
  const Row& last = held.rows.back();
  EXPECT_EQ(last.batch, 1U);
  EXPECT_EQ(last.status, Status::Held);
  EXPECT_EQ(last.note, "`b` has no value");
  EXPECT_EQ(held.rows[held.rows.size() - 2].status, Status::Compiled);
  EXPECT_EQ(std::ranges::count(held.rows, std::optional<std::size_t>(1), &Row::batch), 1);
  std::size_t nodes = held.rows.size() - 2;
  EXPECT_EQ(summary(7, held),
            base::format("7 of {} live nodes and 2 update batches shown — 1 compiled, 0 hosted, "
                         "0 refused, {} deferred",
                         nodes, std::ranges::count(held.rows, Status::Deferred, &Row::status)));

  Table unrealized = table_of({.batches = {counted}, .held = {{1, "`b` has no value"}}});
  EXPECT_EQ(unrealized.rows.back().batch, 1U);
  EXPECT_EQ(unrealized.rows.back().name, "Spread");
  EXPECT_EQ(unrealized.rows.back().status, Status::Held);
  EXPECT_EQ(unrealized.rows.back().sites, 8U);
}

TEST(RunTable, NodesTakeTheirStatusFromTheMemoAndTheFacts) {
  test::Document document(R"(port p = 4
q = p * 3
same = q
twice = q + q
big = 9223372036854775807 + p
later = p - 1
)");
  for (std::string_view name : {"twice", "big"}) document.eval(name);
  NodeId q = document.node("q"), later = document.node("later");
  auto row_of = [](const Table& table, NodeId node) {
    return *std::ranges::find(table.rows, node, &Row::node);
  };
  auto table_of = [&](Facts facts) {
    facts.refusals = {{q, "a Map"}, {later, "a List"}};
    return build(document.graph, document.elaborated.symbols, document.elaborated.agents,
                 document.evaluator, facts);
  };

  Table plain = table_of({});
  Row product = row_of(plain, q);
  EXPECT_EQ(product.name, "q");
  EXPECT_EQ(product.status, Status::Landed);
  EXPECT_EQ(product.note, std::nullopt);
  EXPECT_EQ(product.readers, 1U);  // `twice` reads it twice; `same` is the node itself.
  EXPECT_EQ(product.cone, 2U);     // `p` and the literal 3.
  EXPECT_EQ(row_of(plain, document.node("p")).status, Status::Landed);
  EXPECT_EQ(row_of(plain, document.node("big")).status, Status::Refused);
  EXPECT_EQ(row_of(plain, later).status, Status::Deferred);
  EXPECT_EQ(row_of(plain, later).note, "a List");

  Table hosting = table_of({.hosted = {{document.node("twice"), {.engine = "wasm f64", .runs = 3}}},
                            .running = {q},
                            .hosting = true});
  EXPECT_EQ(row_of(hosting, q).status, Status::Running);
  EXPECT_EQ(row_of(hosting, document.node("twice")).status, Status::Hosted);
  EXPECT_EQ(row_of(hosting, document.node("twice")).realization, "wasm f64");
  EXPECT_EQ(row_of(hosting, document.node("p")).status, Status::Interpreted);
}

}  // namespace
}  // namespace sorvel_eval::table
