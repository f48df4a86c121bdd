#include "sorvel-jit/nodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "sorvel-eval/eval/walker.h"
#include "tests/support/document.h"

namespace sorvel_jit::nodes {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

struct Hosting : test::Document {
  explicit Hosting(std::string_view source,
                   sorvel::strategy::Engine engine = sorvel::kernel::spec::Target::Bytecode,
                   Width width = Width::F64)
      : Document(source) {
    EXPECT_THAT(messages, testing::IsEmpty());
    nodes = std::make_shared<Nodes>(engine, elaborated.symbols);
    evaluator = {};
    evaluator.width = width;
    evaluator.realizer = nodes;
    evaluator.step_ceiling = 1000;
    seed();
  }

  std::vector<std::string> labels() const {
    std::vector<std::string> texts;
    for (const Report& report : nodes->report()) texts.push_back(report.label);
    return texts;
  }

  std::shared_ptr<Nodes> nodes;
};

TEST(Nodes, ALargeInitialFieldEscapesTheStepCeiling) {
  Hosting run("state u = for i in 0..5000 { 2.0 * i }\nsmall = for i in 0..4 { u[i] }\n");
  EXPECT_THAT(run.seeding_failures, testing::IsEmpty());
  EXPECT_EQ(run.value("small").as_array().plane().real(3), 6.0);
  EXPECT_THAT(run.labels(), ElementsAre("`u`"));
  EXPECT_THAT(run.nodes->drain_news(), ElementsAre(HasSubstr("`u` runs compiled — 5000 sites")));
  EXPECT_THAT(run.nodes->drain_news(), testing::IsEmpty());
}

TEST(Nodes, OneKernelFollowsItsPortsAndThoseOfItsCuts) {
  Hosting run(R"(port n = 4
port word = "ab"
port other = 0
main = sum(for i in 0..n { if word == "ab" then 2.0 else 3.0 })
)");
  EXPECT_EQ(run.show("main"), "8.0");
  EXPECT_THAT(run.labels(), testing::IsEmpty());
  run.write("n", Value::integer(1000));
  EXPECT_EQ(run.show("main"), "2000.0");
  run.write("word", Value::str("abc"));
  EXPECT_EQ(run.show("main"), "3000.0");
  run.write("other", Value::integer(1));
  EXPECT_EQ(run.show("main"), "3000.0");

  Report report = run.nodes->report().at(0);
  EXPECT_EQ(report.label, "field `for` in `main`");
  EXPECT_EQ(report.builds, 1);
  EXPECT_EQ(report.launches, 2);
  EXPECT_THAT(report.output_shape, ElementsAre(1000));
}

TEST(Nodes, UnderAutoASmallNodeIsHostedOnceItsRunsRepayTheCompile) {
  Hosting run("port k = 1\nmain = for i in 0..100 { k * i + 0.5 * i }\n",
              sorvel::strategy::automatic);
  std::vector<std::size_t> hosted;
  for (int k = 1; k <= 4; ++k) {
    run.write("k", Value::integer(k));
    EXPECT_EQ(run.value("main").as_array().plane().real(3), 3.0 * k + 1.5);
    hosted.push_back(run.labels().size());
  }
  EXPECT_THAT(hosted, ElementsAre(0, 0, 1, 1));
}

TEST(Nodes, WhatLiesUnderACutIsHostedToo) {
  Hosting run("wave = for i in 0..512 { cos(0.5 * i) }\npower = abs(dft(wave)) ^ 2\n");
  EXPECT_EQ(run.value("power").as_array().count(), 512);
  EXPECT_THAT(run.labels(), ElementsAre("`wave`", "`power`"));
  EXPECT_THAT(run.nodes->refusals(), ElementsAre(testing::Pair(testing::_, HasSubstr("dft"))));
}

TEST(Nodes, ACutOfAnotherFiberGetsAnotherKernel) {
  Hosting run(R"(port which = "a"
table = { a: 2, b: 0.5 }
main = for i in 0..1000 { table[which] * i }
)");
  EXPECT_EQ(run.value("main").as_array().plane().real(3), 6.0);
  run.write("which", Value::str("b"));
  EXPECT_EQ(run.value("main").as_array().plane().real(3), 1.5);
}

TEST(Nodes, TheEvaluatorWordsTheFailureOfAKernel) {
  constexpr std::string_view source =
      "port n = 1000\nu = for i in 0..1000 { 1.0 * i }\nmain = for i in 0..1000 { u[i + n] }\n";
  Hosting run(source);
  EXPECT_EQ(run.show("main"), test::Document(source).show("main"));
  run.write("n", Value::integer(0));
  EXPECT_TRUE(run.eval("main"));
  EXPECT_EQ(run.nodes->report().back().launches, 2);
  EXPECT_EQ(run.nodes->report().back().successful_runs, 1);
}

TEST(Nodes, UnderTheDeviceANodeRunsOnTheModuleAtF64) {
  constexpr std::string_view source =
      "wave = for i in 0..4096 { cos(0.001 * i) }\npower = abs(dft(wave)) ^ 2\n";
  Hosting run(source, sorvel::kernel::spec::Target::Wgsl, Width::F32);
  EXPECT_EQ(run.value("power").as_array().count(), 4096);
  EXPECT_EQ(run.value("wave"), test::Document(source).value("wave"));
  Report wave = run.nodes->report().at(0);
  EXPECT_EQ(wave.label, "`wave`");
  EXPECT_EQ(wave.hosted().engine, "wasm f64");
  EXPECT_THAT(run.nodes->refusals(), ElementsAre(testing::Pair(testing::_, HasSubstr("dft"))));
}

TEST(Nodes, ThreadsShareAKernelAndKeepTheirOwnPorts) {
  Hosting run("port k = 0\nmain = sum(for i in 0..1000 { k + 0 * i })\n");
  std::vector<std::jthread> threads;
  for (int first : {0, 1000, 2000}) {
    threads.emplace_back([&, first] {
      auto own = sorvel_eval::eval::agent::Snapshot::of(run.evaluator).evaluator(nullptr);
      for (int k = first; k < first + 50; ++k) {
        ASSERT_TRUE(own.commit({{"k", Value::integer(k)}}));
        EXPECT_EQ(test::shown(own.eval(run.graph, run.node("main"))), std::to_string(1000 * k));
      }
    });
  }
}

}  // namespace
}  // namespace sorvel_jit::nodes
