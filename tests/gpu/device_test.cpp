#include <thread>

#include "tests/gpu/gpu_fixture.h"

namespace platform::gpu {
namespace {

constexpr std::string_view multiply_add = R"(
    struct Step { factor: u32, term: u32 }
    @group(0) @binding(0) var<uniform> step: Step;
    @group(0) @binding(2) var<storage, read_write> values: array<u32>;
    @compute @workgroup_size(2) fn main(@builtin(global_invocation_id) id: vec3u) {
        values[id.x] = values[id.x] * step.factor + step.term;
    })";

TEST(GpuDeathTest, WithoutADriverIsASentence) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto open_without_driver = [] {
    setenv("VK_ICD_FILENAMES", "/dev/null/none.json", 1);
    setenv("VK_DRIVER_FILES", "/dev/null/none.json", 1);
    std::fputs(open_device().error().c_str(), stderr);
    std::exit(0);
  };
  EXPECT_EXIT(open_without_driver(), testing::ExitedWithCode(0),
              "could not open a GPU: no Vulkan driver is installed");
}

TEST_F(Gpu, RunsCommandsInOrderOnDroppedHandles) {
  const auto commands = device_.begin_commands().value();
  Readback before;
  const BufferRef result = device_.create_buffer(17).value();
  {
    Words steps(66);
    steps[0] = 2, steps[1] = 1, steps[64] = 10, steps[65] = 3;
    const ShaderRef shader = device_.create_shader(multiply_add).value();
    const PipelineRef pipeline = device_.create_compute_pipeline(shader, "main").value();
    const BufferRef values = buffer_of(Words{1, 2, 3, 4}).value();
    const Resource resources[] = {buffer_of(steps).value(), {}, values};
    const BindingsRef bindings = device_.create_bindings(shader, resources).value();
    commands->zero(values, 4, 4);
    before = commands->read(values, 4, 8);
    commands->dispatch(pipeline, bindings, 2);
    commands->dispatch(pipeline, bindings, 1, uniform_alignment);
    commands->copy(values, result, 16);
  }
  EXPECT_THAT(finish(*commands, commands->read(result, 0, 20)), Gives(Words{33, 13, 7, 9, 0}));
  EXPECT_THAT(finish(*commands, before), Gives(Words{0, 3}));
  EXPECT_TRUE(commands->finished());
}

TEST_F(Gpu, ServesSeveralThreads) {
  std::vector<std::jthread> threads;
  for (std::uint32_t seed = 0; seed < 4; ++seed) {
    threads.emplace_back([this, seed] {
      for (const std::size_t count : {1, 100'000, 7, 300'000}) {
        EXPECT_THAT(compute("@group(0) @binding(0) var<storage, read_write> a: array<u32>;"
                            "@compute @workgroup_size(1) fn main() { a[0] = a[0]; }",
                            Words(count, seed)),
                    Gives(Words(count, seed)));
      }
    });
  }
}

TEST_F(Gpu, NeverCutsALoopShortInSilence) {
  constexpr std::string_view count = R"(
      @group(0) @binding(0) var<storage, read_write> a: array<u32>;
      @compute @workgroup_size(64) fn main(@builtin(local_invocation_index) lane: u32) {
          var sum = 0u;
          if lane == 41 { for (var i = 0u; i < a[0]; i++) { sum += a[1]; } }
          workgroupBarrier();
          if lane != 41 { return; }
          a[2] = sum;
      })";
  EXPECT_THAT(compute(count, {60'000, 1, 0}), Gives(Words{60'000, 1, 60'000}));
  EXPECT_THAT(compute(count, {70'000, 1, 0}),
              testing::AnyOf(Gives(Words{70'000, 1, 70'000}), FailsWith("this shader needs more")));
}

TEST_F(Gpu, RefusesWhatItCannotDo) {
  EXPECT_THAT(device_.create_buffer(SIZE_MAX), FailsWith("allows"));
  EXPECT_THAT(device_.create_image(ImageKind::Color, {1, 1 << 20}), FailsWith("on a side"));

  const ShaderRef shader = device_.create_shader(multiply_add).value();
  const BufferRef word = device_.create_buffer(0).value();
  const Resource too_small[] = {word, word, word};
  EXPECT_THAT(device_.create_bindings(shader, too_small), FailsWith("at least 8 bytes"));
  EXPECT_THAT(device_.create_compute_pipeline(shader, "other"),
              FailsWith("no compute entry point"));

  std::string greedy;
  for (std::uint32_t i = 0; i <= device_.info().max_storage_bindings && i < 1000; ++i) {
    base::append(greedy, "@group(0) @binding({0}) var<storage> b{0}: u32;", i);
  }
  EXPECT_EQ(device_.create_shader(greedy).has_value(), device_.info().max_storage_bindings >= 1000);

  const auto commands = device_.begin_commands().value();
  commands->zero(word, 4, 4);
  commands->zero(word, 0, 4);
  EXPECT_THAT(commands->wait(), FailsWith("not whole words of a buffer of 4 bytes"));
}

TEST_F(Gpu, DrawsWithDepthScissorAndBlending) {
  constexpr std::string_view source = R"(
      struct Params { transform: mat4x4<f32>, first: u32 }
      struct Quad { low: vec2f, high: vec2f, color: vec4f, depth: f32, holed: f32 }
      @group(0) @binding(0) var<uniform> params: Params;
      @group(0) @binding(1) var<storage, read> quads: array<Quad>;

      struct Corner {
          @builtin(position) at: vec4<f32>,
          @location(0) world: vec2<f32>,
          @location(1) @interpolate(flat) quad: u32,
      }
      @vertex fn place(@builtin(vertex_index) v: u32, @builtin(instance_index) i: u32) -> Corner {
          let quad = quads[params.first + i];
          let world = mix(quad.low, quad.high, vec2f(f32(v & 1u), f32(v >> 1u)));
          return Corner(params.transform * vec4(world, quad.depth, 1), world, params.first + i);
      }
      @fragment fn shade(in: Corner) -> @location(0) vec4<f32> {
          let quad = quads[in.quad];
          if quad.holed > 0 && in.at.x < 1 { discard; }
          return quad.color * dpdx(in.world.x) * -dpdy(in.world.y);
      })";
  // The world is 4 by 2 pixels, with y upwards.
  const std::vector<float> params = {0.5, 0, 0,  0,  0, 1, 0, 0, 0, 0,
                                     1,   0, -1, -1, 0, 1, 0, 0, 0, 0};
  const std::vector<float> quads = {0, 1, 2, 2, 1, 0, 0, 1, 0.2, 1, 0, 0,   // near, red, holed
                                    0, 0, 4, 2, 0, 1, 0, 1, 0.8, 0, 0, 0};  // far, green
  const ShaderRef shader = device_.create_shader(source).value();
  const RenderState state{"place", "shade", Topology::TriangleStrip, DepthTest::Less, true};
  const Resource resources[] = {buffer_of(params).value(), buffer_of(quads).value()};
  const Draw draw{.pipeline = device_.create_render_pipeline(shader, state).value(),
                  .bindings = device_.create_bindings(shader, resources).value(),
                  .vertices = 4,
                  .instances = 2,
                  .scissor = {.width = 3}};

  constexpr std::uint32_t red = 0xffff0000, green = 0xff00ff00, blue = 0xff0000ff;
  const ImageRef frame = device_.create_image(ImageKind::Color, {4, 2}).value();
  const ImageRef overlay = device_.create_image(ImageKind::Color, {4, 2}).value();
  const auto commands = device_.begin_commands().value();
  commands->write(frame, Words(8, blue));
  commands->draw(frame, device_.create_image(ImageKind::Depth, {4, 2}).value(), {&draw, 1});
  commands->blend(frame, overlay);
  commands->write(overlay, Words{0, 0, 0, 0, 0, 0, 0, 0x80800000});
  commands->blend(frame, overlay);
  EXPECT_THAT(finish(*commands, commands->read(frame)),
              Gives(Words{green, red, green, blue, green, green, green, 0xff80007f}));
}

}  // namespace
}  // namespace platform::gpu
