#include "sorvel/graph/chain.h"

#include <gmock/gmock.h>

#include <algorithm>

#include "tests/graph/builder.h"

namespace sorvel::graph::chain {
namespace {

using builtins::BuiltinId;
using testing::ElementsAre;

class Chains : public testing::Test, public Builder {
 protected:
  /// Plans `nodes` as fields, but for `singles`, and needs the last of them.
  std::vector<Pass> plan_of(std::vector<NodeId> nodes, std::vector<NodeId> singles = {}) {
    return plan(*this, nodes,
                {.rank = [&](NodeId node) { return std::ranges::count(singles, node) ? 0 : 1; },
                 .standalone = [](NodeId) { return false; },
                 .needed = [&](NodeId node) { return node == nodes.back(); }});
  }

  static Pass whole(NodeId node) { return {{node}, {node}, false}; }

  NodeId a = port("a");
  NodeId b = port("b");
  NodeId product = binary(a, BinOp::Mul, b);
};

TEST_F(Chains, SitewiseNodesFuseAndStoreOnlyWhatIsNeeded) {
  NodeId sum = add(product, port("c"));
  EXPECT_THAT(plan_of({product, sum}), ElementsAre(Pass{{product, sum}, {sum}, true}));
}

TEST_F(Chains, AnOperandReadWholeIsWrittenOutFirst) {
  NodeId query = call(BuiltinId::Sin, {a});
  NodeId looked_up = call(BuiltinId::Step, {b, product, query});
  EXPECT_THAT(plan_of({product, query, looked_up}),
              ElementsAre(Pass{{product}, {product}, true}, Pass{{query}, {query}, true},
                          Pass{{looked_up}, {looked_up}, true}));
}

TEST_F(Chains, AReductionSplitsAChainAndRunsBetweenItsHalves) {
  NodeId other = call(BuiltinId::Cos, {b});
  NodeId total = call(BuiltinId::Min, {product});
  NodeId scaled = binary(product, BinOp::Div, total);
  NodeId result = add(scaled, other);
  EXPECT_THAT(plan_of({product, other, total, scaled, result}, {total}),
              ElementsAre(Pass{{product}, {product}, true}, Pass{{other}, {other}, true},
                          whole(total), Pass{{scaled, result}, {result}, true}));
}

TEST_F(Chains, AHoldStandsForItsOperand) {
  NodeId held = hold(hold(product));
  NodeId inner = as<Op::Hold>(held)->operand;
  EXPECT_THAT(plan_of({product, inner, held}),
              ElementsAre(Pass{{product, inner, held}, {product}, true}));
  NodeId flat = call(BuiltinId::Flatten, {a});
  NodeId held_flat = hold(flat);
  EXPECT_THAT(plan_of({flat, held_flat}), ElementsAre(whole(flat), Pass{{held_flat}, {}, false}));
}

TEST_F(Chains, WhatABodyOrADomainReadsIsStoredBeforeTheComprehension) {
  NodeId sine = call(BuiltinId::Sin, {a});
  NodeId body = intern(Op::Subscript{product, {SelOp::Index{element(0)}}});
  NodeId built = comprehension(0, call(BuiltinId::Space, {sine}), body);
  EXPECT_THAT(
      plan_of({product, sine, built}),
      ElementsAre(Pass{{product}, {product}, true}, Pass{{sine}, {sine}, true}, whole(built)));
  EXPECT_EQ(sitewise_len(*this, built, 10), 3);
  EXPECT_EQ(sitewise_len(*this, built, 2), 2);
  EXPECT_EQ(sitewise_len(*this, built, 0), 1);
}

TEST_F(Chains, SomeCallsAreSitewiseOnlyAtSomeCounts) {
  EXPECT_TRUE(site_reads(*this, call(Called::Product{"(rows)"}, {a})));
  EXPECT_FALSE(site_reads(*this, call(Called::MemberRows{}, {a, a, a, a})));
  EXPECT_TRUE(site_reads(*this, call(BuiltinId::Extent, {a, b})));
  EXPECT_FALSE(site_reads(*this, call(BuiltinId::Extent, {a})));
  EXPECT_THAT(*site_reads(*this, call(BuiltinId::Clamp, {a, b})), ElementsAre(true, false));
}

}  // namespace
}  // namespace sorvel::graph::chain
