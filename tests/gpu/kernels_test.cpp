#include <gmock/gmock.h>

#include <set>

#include "sorvel-jit/gpu/field.h"
#include "sorvel-jit/gpu/launch.h"
#include "sorvel-jit/host/kernels.h"
#include "sorvel/value/home.h"
#include "tests/support/document.h"
#include "tests/support/vulkan_validation.h"

namespace sorvel_jit::host {
namespace {

/// Steps the updates of a document on the device, or on another engine, at f32.
struct OnDevice : test::Document {
  explicit OnDevice(std::string_view source, Engine engine = Target::Wgsl)
      : Document(source, "device.sorv", at_f32()),
        kernels(engine, Width::F32, elaborated.agents.size()) {
    EXPECT_THAT(messages, testing::IsEmpty());
  }

  static Evaluator at_f32() {
    Evaluator evaluator;
    evaluator.width = Width::F32;
    return evaluator;
  }

  Result<Step> step(std::size_t update = 0) {
    return kernels.step(graph, elaborated.symbols, elaborated.agents, evaluator, update);
  }

  Kernels kernels;
};

TEST(DeviceKernels, StepUnderTheValidationLayers) {
  test::VulkanValidation validation;
  OnDevice run(
      "state u = for i in 0..400 { if i == 3 or i == 300 then 5.0 else 0.5 * mod(i, 7) }\n"
      "state best = -1\n"
      "state v = for i in 0..8 { 1.0 * i }\n"
      "every none {\n"
      "  u <- for i in 0..400 { if i == 0 or i == 399 then u[i] else 0.5 * (u[i - 1] + u[i + 1]) "
      "}\n"
      "  best <- argmax(u)\n"
      "}\n"
      "every none { v <- for i in 0..8 { v[i + 1] } }\n");
  ASSERT_EQ(run.step(), Step::Fired);
  // Of two equal best samples, the first.
  EXPECT_EQ(run.value("best").as_int(), 3);
  const Plane& u = run.value("u").as_array().plane();
  EXPECT_EQ(u.real(1), 0.5 * (0.0 + 1.0));
  EXPECT_EQ(u.real(2), 0.5 * (0.5 + 5.0));
  EXPECT_EQ(u.real(399), 0.5 * (399 % 7));

  Result<Step> failed = run.step(1);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), testing::HasSubstr("inside the field's own box"));
  EXPECT_EQ(run.value("v").as_array().plane().real(7), 7.0);
  EXPECT_THAT(run.kernels.batches(run.elaborated.agents, {}).at(0).compiled->target, "wgsl");
}

TEST(DeviceKernels, AFailedCheckIsWordedByTheEvaluatorAtItsFirstSite) {
  test::VulkanValidation validation;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"if i > 102 then v[i + 1] else 0.0",
       "site 500 is outside this field's box 100..500 — a subscript is a global coordinate, and "
       "`rel` counts from an axis's own ends (`rel(-1)` is the last site)"},
      {"if v[i] > 105.0 and i < 400 then refuse(\"too big\") else v[i]", "line 2: too big"},
  };
  for (auto [body, words] : cases) {
    OnDevice run(
        base::format("state v = for i in 100..500 {{ 1.0 * i }}\nevery none {{ v <- for i in "
                     "100..500 {{ {} }} }}\n",
                     body));
    Result<Step> failed = run.step();
    ASSERT_FALSE(failed) << body;
    EXPECT_THAT(failed.error(),
                testing::AllOf(testing::StartsWith("line 2: "), testing::EndsWith(words)));
    EXPECT_EQ(run.value("v").as_array().plane().real(7), 107.0);
  }
}

TEST(DeviceKernels, FieldsStayOnTheDeviceBetweenSteps) {
  test::VulkanValidation validation;
  constexpr std::string_view source = R"(n = 40
state u = for (i, j) in [n, n] { sin(0.05 * i) * cos(0.03 * j) }
state k = for i in 0..5 { i }
state b = for i in 0..5 { i == 2 }
every none {
  u <- for (i, j) in [n, n] {
    if i == 0 or j == 0 or i == n - 1 or j == n - 1 then u[i, j]
    else u[i, j] + 0.2 * (u[i - 1, j] + u[i + 1, j] + u[i, j - 1] + u[i, j + 1] - 4.0 * u[i, j])
  }
  k <- for i in 0..5 { k[i] + i }
  b <- for i in 0..5 { not b[i] }
}
)";
  namespace copies = value::home::copies;
  OnDevice device(source);
  OnDevice host(source, Target::Evaluator);
  const std::uint64_t to_host = copies::to_host;
  const std::uint64_t to_device = copies::to_device;
  for (int step = 0; step < 25; ++step) {
    ASSERT_EQ(device.step(), Step::Fired);
    ASSERT_EQ(host.step(), Step::Fired);
  }
  EXPECT_EQ(copies::to_host, to_host);
  EXPECT_EQ(copies::to_device, to_device + 3);

  const ArrayData& got = device.evaluator.port("u")->as_array();
  const ArrayData& wanted = host.evaluator.port("u")->as_array();
  ASSERT_TRUE(got.home());
  ASSERT_TRUE(got.same_box(wanted));
  for (std::size_t site = 0; site < wanted.count(); ++site) {
    EXPECT_NEAR(got.plane().real(site), wanted.plane().real(site), 1e-6) << site;
  }
  EXPECT_EQ(copies::to_host, to_host + 1);
  EXPECT_EQ(device.show("k"), host.show("k"));
  EXPECT_EQ(device.show("b"), host.show("b"));
  EXPECT_EQ(copies::to_host, to_host + 3);
}

TEST(DeviceKernels, ReusesTwoBuffersButNeverOneThatIsHeld) {
  test::VulkanValidation validation;
  OnDevice run("state u = for i in 0..4 { 8.0 * i }\nwhile true { u <- 0.5 * u }\n");
  auto buffer = [&] {
    const auto* field = run.evaluator.port("u")->as_array().home()->handle<gpu::DeviceField>();
    return field->buffer(0).get();
  };
  ASSERT_EQ(run.step(), Step::Fired);
  Value kept = *run.evaluator.port("u");
  std::set<const void*> buffers;
  for (int step = 0; step < 4; ++step) {
    ASSERT_EQ(run.step(), Step::Fired);
    EXPECT_NE(buffer(), kept.as_array().home()->handle<gpu::DeviceField>()->buffer(0).get());
    buffers.insert(buffer());
  }
  EXPECT_EQ(buffers.size(), 2);
  EXPECT_EQ(kept.fmt(), "[0.0, 4.0, 8.0, 12.0]");
  EXPECT_EQ(run.show("u"), "[0.0, 0.25, 0.5, 0.75]");
}

TEST(DeviceKernels, WordsEveryCodeThatAShaderRecords) {
  const std::string refusals[] = {"too big"};
  const std::pair<sorvel::kernel::wgsl::FailureRecord, std::string_view> cases[] = {
      {{10, 0, 7, 1}, "carrier holds (R:int-fiber), at site 7 of its loop"},
      {{129, 1, 3, 4},
       "whose message is not in this unit's table (row 1), at site 3 of its loop and 3 more"},
      {{128, 0, 4294967295, 1}, "too big"},
      // The words that an exhausted heap wanted are no site.
      {{1, 0, 70000, 1}, "out of memory"},
      {{50, 2, 9, 1}, "an unnamed failure (50), at site 9 of its loop"},
  };
  for (const auto& [record, words] : cases) {
    EXPECT_THAT(gpu::failure_sentence(record, refusals), testing::EndsWith(words)) << record.code;
  }
}

}  // namespace
}  // namespace sorvel_jit::host
