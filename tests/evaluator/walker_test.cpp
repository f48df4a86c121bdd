#include "sorvel-eval/eval/walker.h"

#include <gmock/gmock.h>

#include <semaphore>

#include "tests/support/document.h"

namespace sorvel_eval::eval::agent {
namespace {

using testing::ElementsAre;

class WalkerTest : public testing::Test {
 protected:
  void submit(const test::Document& document, std::vector<NodeId> nodes, StopFlag stop = {}) {
    walker_.submit({Snapshot::of(document.evaluator), std::move(nodes),
                    std::make_shared<Graph>(document.graph), std::move(stop)});
  }

  template <class Form>
  Form next() {
    woken_.acquire();
    return std::get<Form>(walker_.poll().value().form);
  }

  /// Walks `main`, and takes over all that was found.
  void land(test::Document& document) {
    submit(document, {document.node("main")});
    for (MemoRecord& record : next<WalkNews::Node>().memos) {
      document.evaluator.install(std::move(record));
    }
    auto done = next<WalkNews::Done>();
    document.evaluator.adopt_instances(std::move(done.seeded));
    document.evaluator.sweep_instances(done.instances);
  }

  std::counting_semaphore<> woken_{0};
  Walker walker_{[this] { woken_.release(); }};
};

TEST_F(WalkerTest, SendsEachNewEntryOnceAndItsReadsStillCount) {
  test::Document document("port k = 2\nknown = k + k\na = known * k\nb = -a");
  document.value("known");
  submit(document, {document.node("a"), document.node("b")});
  for (std::string_view name : {"a", "b"}) {
    auto news = next<WalkNews::Node>();
    EXPECT_THAT(news.reads, ElementsAre("k"));
    ASSERT_EQ(news.memos.size(), 1);
    EXPECT_EQ(news.memos[0].node, document.node(name));
    document.evaluator.install(std::move(news.memos[0]));
  }
  EXPECT_FALSE(next<WalkNews::Done>().stopped);
  EXPECT_EQ(test::shown(*document.evaluator.current(document.node("b"))), "-8");
  document.write("k", Value::integer(3));
  EXPECT_EQ(document.show("b"), "-18");
}

TEST_F(WalkerTest, AStopEndsAnEndlessWalk) {
  test::Document document(
      "main = reduce x := 0.0 while x >= 0.0 : { max_iter: 9223372036854775807 } { x + 1.0 }");
  auto stop = std::make_shared<std::atomic<bool>>(false);
  submit(document, {document.node("main")}, stop);
  EXPECT_FALSE(woken_.try_acquire_for(std::chrono::milliseconds(20)));
  *stop = true;
  EXPECT_TRUE(is_stopped(next<WalkNews::Node>().result));
  EXPECT_TRUE(next<WalkNews::Done>().stopped);
}

TEST_F(WalkerTest, InstancesFollowTheirElementsAndGoWithThem) {
  test::Document document("port xs = [5, 5, 7]\nmain = each x in xs {\n state n := 0\n n + x\n}");
  auto list = [](auto... items) { return Value::list({Value::integer(items)...}); };
  land(document);
  PortValues ports = document.evaluator.port_values();
  ASSERT_EQ(ports.size(), 4);
  auto second_five = std::next(ports.begin());
  EXPECT_TRUE(second_five->first.ends_with("[i5;@1]"));
  document.write(second_five->first, Value::integer(100));
  EXPECT_EQ(document.show("main"), "[5, 105, 7]");

  document.write("xs", list(9, 5, 5));
  land(document);
  EXPECT_EQ(document.show("main"), "[9, 5, 105]");
  document.write("xs", list(5));
  land(document);
  EXPECT_EQ(document.evaluator.port_values().size(), 2);
  document.write("xs", list(5, 5));
  EXPECT_EQ(document.show("main"), "[5, 5]");
}

TEST(Snapshot, HoldsWritesToTheStatedFibers) {
  test::Document document("state x: Real = 0.5");
  Evaluator copy = Snapshot::of(document.evaluator).evaluator(nullptr);
  ASSERT_TRUE(copy.commit({{"x", Value::integer(2)}}));
  EXPECT_EQ(*copy.port("x"), Value::real(2));
  EXPECT_EQ(document.show("x"), "0.5");
}

}  // namespace
}  // namespace sorvel_eval::eval::agent
