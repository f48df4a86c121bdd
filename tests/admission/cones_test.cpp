// The analyses that the lowering and its hosts ask of a graph: what is stated, where it is cut,
// under which arms it is read, and which box a write has.

#include <gtest/gtest.h>

#include <charconv>
#include <utility>

#include "sorvel/kernel/cuts.h"
#include "sorvel/kernel/lower/arms.h"
#include "sorvel/kernel/lower/write_boxes.h"
#include "tests/support/elaboration.h"

namespace sorvel::kernel::lower {
namespace {

using graph::Document;
using Nodes = std::vector<NodeId>;

/// `b0 = first`, and then `lines` bindings that each read the one before twice.
std::string doubling(std::string_view first, std::string_view op, int lines) {
  std::string source = base::format("b0 = {}\n", first);
  for (int i = 0; i < lines; ++i) base::append(source, "b{0} = b{1} {2} b{1}\n", i + 1, i, op);
  return source;
}

TEST(Cone, AListIsStatedOnlyWhileNothingReadsItAsAValue) {
  Document document(R"(
state x = 1.0
pair = [2, 3]
boxed = for (i, j) in pair { clamp(x, pair) * sum(array(pair)) }
summed = sum(pair)
folded = reduce s := 0 for e in pair { s + e }
)");
  auto is_stated = [&](std::initializer_list<std::string_view> names) {
    Nodes roots;
    for (std::string_view name : names) roots.push_back(document.node(name));
    return classify_batch(document.graph, roots)->stated.contains(document.node("pair"));
  };
  EXPECT_TRUE(is_stated({"boxed"}));
  EXPECT_FALSE(is_stated({"folded"}));
  EXPECT_FALSE(is_stated({"summed", "boxed"}));
  EXPECT_FALSE(is_stated({"boxed", "pair"}));
}

class Host : public Held {
 public:
  Host(NodeSet held, NodeSet computable)
      : held_(std::move(held)), computable_(std::move(computable)) {}

  std::optional<Shape> in_hand(NodeId node) override { return shape_if(held_.contains(node)); }
  std::optional<Shape> materialize(NodeId node) override {
    return shape_if(computable_.contains(node));
  }

 private:
  static std::optional<Shape> shape_if(bool has) {
    return has ? std::optional(Shape{value::Elem::real(), 1}) : std::nullopt;
  }

  NodeSet held_;
  NodeSet computable_;
};

Nodes cut_nodes(const Document& document, std::string_view root, Host host) {
  Nodes nodes;
  for (const Cut& cut : cut_cone(document.graph, document.node(root), host)) {
    nodes.push_back(cut.node);
  }
  return nodes;
}

TEST(Cuts, TheHighestValueInHandIsCutAndTheHostComputesWhatNoKernelCan) {
  Document document(R"(
state u = array([1.0, 2.0])
low = sin(u)
high = low * 2.0
sorted = sort(u)
above = low + sorted
a = high + high * (1 / 3)
b = above * 3.0
c = for i in 0..2 { high[i] * (1.0 + i) }
)");
  auto n = [&](std::string_view name) { return document.node(name); };
  NodeSet all;
  for (std::size_t i = 0; i < document.graph.size(); ++i) all.insert(NodeId(i));

  EXPECT_EQ(cut_nodes(document, "a", {{n("low"), n("high"), n("a")}, {}}), Nodes{n("high")});
  EXPECT_EQ(cut_nodes(document, "a", {{}, all}), Nodes{});
  EXPECT_EQ(cut_nodes(document, "c", {all, all}), Nodes{n("high")});
  EXPECT_EQ(cut_nodes(document, "b", {{n("low")}, all}), (Nodes{n("low"), n("sorted")}));
  EXPECT_EQ(cut_nodes(document, "b", {{n("low")}, {n("above")}}), Nodes{n("above")});
  EXPECT_EQ(cut_nodes(document, "b", {{n("low")}, {}}), Nodes{});
}

TEST(Walks, SharedNodesAreVisitedOnce) {
  Document sums("state u = array([1.0])\n" + doubling("sin(u)", "+", 60));
  EXPECT_EQ(cut_nodes(sums, "b60", {{sums.node("b0")}, {}}), Nodes{sums.node("b0")});
  BoxPlans plans;
  EXPECT_EQ(plans[*write_box_node(sums.graph, sums.node("b60"), plans)],
            BoxPlan(box_plan::Node{sums.node("u")}));

  Document truths("state p = true\nstate q = true\n" + doubling("q and p", "and", 60));
  EXPECT_EQ(conjuncts(truths.graph, truths.node("b60")),
            (Nodes{truths.node("q"), truths.node("p")}));
}

TEST(Arms, OppositeLiteralsMergeAndTooManyWiden) {
  NodeId shared(0);
  NodeId split(1);
  Arms base = Arms().and_lit(shared, true);
  EXPECT_EQ(Arms().and_lit(split, true).either(Arms().and_lit(split, false)), Arms());
  EXPECT_EQ(base.and_lit(split, false).either(base.and_lit(split, true)), base);
  EXPECT_EQ(base.and_lit(split, true).either(base), base);

  Arms many = base.and_lit(split, true);
  for (std::size_t i = 2; i <= 8; ++i) many = many.either(base.and_lit(NodeId(i), true));
  EXPECT_EQ(many.conjunctions.size(), 8u);
  EXPECT_EQ(many.either(base.and_lit(NodeId(9), true)), (Arms{base.conjunctions, false}));
}

TEST(Arms, ANodeIsGuardedByTheConditionsOfItsOwnLevel) {
  Document document(R"(
state n = 4
state d = 0
state gap: Int|None = none
safe = d != 0
quotient = div(n, d)
rest = mod(n, d)
guarded = if safe then quotient else 0
looped = for i in 0..n { if safe then (if i > 0 then rest else 0) else 0 }
missing = gap == none
defaulted = if missing then 0 else gap + 1
)");
  auto n = [&](std::string_view name) { return document.node(name); };
  auto guards = [&](Nodes roots) {
    return arm_guards(document.graph, classify_batch(document.graph, roots)->nodes, roots);
  };
  Arms when_safe = Arms().and_lit(n("safe"), true);
  EXPECT_EQ(guards({n("guarded")}).at(n("quotient")), when_safe);
  EXPECT_EQ(guards({n("guarded"), n("quotient")}).at(n("quotient")), Arms());
  EXPECT_EQ(guards({n("looped")}).at(n("rest")), when_safe);

  Nodes nodes = classify(document.graph, n("defaulted"))->nodes;
  EXPECT_EQ(demand_arms(document.graph, nodes, guards({n("defaulted")})).at(n("gap")),
            Arms().and_lit(n("missing"), false));
}

TEST(WriteBoxes, AWriteIsSizedFromTheFieldsThatItReadsSiteBySiteOrJoins) {
  // The nodes whose sites size the write where `c` holds, and where it does not; a series of
  // several, or of a stated count, lies at the origin, and a colour over the box of the most.
  struct Case {
    std::string_view written, when_true, when_false;
  };
  for (auto [written, when_true, when_false] : {
           Case{"dt * u + w", "u", "u"},
           Case{"interp(w, w, u)", "u", "u"},
           Case{"sum(w) * u", "u", "u"},
           Case{"for (i, j) in axes { dt }", "axes", "axes"},
           Case{"if c then u else w", "u", "w"},
           Case{"if c then joined else u", "u w", "u"},
           Case{"if c then refuse(\"no\") else -u", "u", "u"},
           Case{"joined", "u w", "u w"},
           Case{"rgb(u, dt, w)", "w", "w"},
           Case{"flatten(-u)", "u", "u"},
           Case{"array([dt, 2.0 * dt])", "2", "2"},
           Case{"fold x := dt for p in picks { x * 2.0 }", "1 picks", "1 picks"},
           Case{"w[picks]", "picks", "picks"},
           Case{"each i in 0..2 { dt }", "2", "2"},
           Case{"each i in [3, 1, 2] { dt * i }", "3", "3"},
           Case{"each i in 0..c_count { dt }", "", ""},
           Case{"each x in xs { x * dt }", "1000 xs", "1000 xs"},
           Case{"if c then each x in xs { x } else [dt]", "1000 xs", "1"},
           Case{"fold x := dt while x < 1.0 { x * 2.0 }", "", ""},
       }) {
    SCOPED_TRACE(written);
    Document document(base::format(
        "state dt = 0.1\nstate c = true\nstate u = array([1.0])\nstate w = array([2.0])\n"
        "state picks = array([0])\nstate c_count = 2\nstate xs = [1.0, 2.0]\n"
        "axes = [0..2, 0..3]\njoined = concat(u, w)\na = {}",
        written));
    BoxPlans plans;
    std::optional<BoxPlanId> plan = write_box_node(document.graph, document.node("a"), plans);
    ASSERT_EQ(plan.has_value(), !when_true.empty());
    if (!plan) continue;
    // Each node measures one site more than its id, and each List walked 1000 items more.
    auto measure = [&](NodeId node) -> Result<value::IndexSpace> {
      return value::IndexSpace::with_shape({node.index + 1});
    };
    auto sites = [&](std::string_view names) {
      std::size_t count = 0;
      for (std::string_view name : base::split(names, " ")) {
        std::size_t stated = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), stated).ec == std::errc()) {
          count += stated;
        } else {
          count += document.node(name).index + 1;
        }
      }
      return count;
    };
    for (bool holds : {true, false}) {
      auto box = box_now(
          plans, *plan, "u", [&](NodeId) { return Result<bool>(holds); }, measure,
          [](NodeId node) -> Result<std::size_t> { return node.index + 1001; });
      ASSERT_TRUE(box) << box.error();
      EXPECT_EQ(box->count(), sites(holds ? when_true : when_false));
    }
  }
}

TEST(WriteBoxes, OnlyABoxWrittenFromZeroIsAtTheOrigin) {
  Document document(R"(
state p = for i in 0..3 { 1.0 }
zero = sin(for i in 0..3 { 1.0 }) + 1.0
one = zero + for i in 1..4 { 1.0 }
moved = for i in space(p) { 1.0 }
)");
  EXPECT_TRUE(origin_box(document.graph, document.node("zero")));
  EXPECT_FALSE(origin_box(document.graph, document.node("one")));
  EXPECT_FALSE(origin_box(document.graph, document.node("moved")));
}

TEST(WriteBoxes, AWriteInPlaceIsCheckedOnceBeforeItsFirstPlane) {
  Unit unit;
  unit.ports.emplace_back("u", value::Elem::complex(), 1).written = true;
  Builder builder(unit);
  Ex count = builder.integer(4);
  Reg other = builder.reg("other", Ty::RealPlane);
  Reg planes[] = {builder.reg("re", Ty::RealPlane), builder.reg("im", Ty::RealPlane)};
  Block body = {stmt::Alloc{other, count}, stmt::Alloc{planes[1], count},
                stmt::Alloc{planes[0], count}};
  write_through(builder, body, planes, count, Slot(0));

  ASSERT_EQ(body.size(), 4u);
  EXPECT_TRUE(body[0].as<stmt::Alloc>() && body[1].as<stmt::Check>());
  EXPECT_EQ(body[2].as<stmt::Let>()->value, builder.port(Slot(0), PortPart::OutPlane, 1));
  EXPECT_EQ(body[3].as<stmt::Let>()->value, builder.port(Slot(0), PortPart::OutPlane, 0));
}

}  // namespace
}  // namespace sorvel::kernel::lower
