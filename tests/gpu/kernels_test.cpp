#include <gmock/gmock.h>

#include "sorvel-jit/host.h"
#include "tests/support/document.h"
#include "tests/support/vulkan_validation.h"

namespace sorvel_jit::host {
namespace {

/// Steps the first update of a document on the device, at f32.
struct OnDevice : test::Document {
  explicit OnDevice(std::string_view source)
      : Document(source, "device.sorv", at_f32()),
        kernels(Engine::Device, Width::F32, elaborated.agents.size()) {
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

}  // namespace
}  // namespace sorvel_jit::host
