#include "base/text.h"
#include "tests/gpu/gpu_fixture.h"

namespace platform::gpu {
namespace {

class Wgsl : public Gpu {
 protected:
  /// Each claim must be true on the device. `zero`, `one` and `half` are known only at run time.
  void expect_all(const std::vector<std::string_view>& claims, std::string_view declarations = "") {
    std::string source = R"(
        @group(0) @binding(0) var<storage, read_write> held: array<u32>;
        @compute @workgroup_size(1) fn main() {
            let zero = i32(held[0]); let one = zero + 1; let half = f32(one) / 2;
            let nan = bitcast<f32>(held[0] + 0x7fc00000);)";
    for (std::size_t i = 0; i < claims.size(); ++i) {
      base::append(source, "\nheld[{}] = u32(all({}));", i, claims[i]);
    }
    base::append(source, "\n}}\n{}", declarations);
    const Result<Words> held = compute(source, Words(claims.size()));
    ASSERT_TRUE(held) << held.error();
    for (std::size_t i = 0; i < claims.size(); ++i) EXPECT_EQ((*held)[i], 1u) << claims[i];
  }
};

TEST_F(Wgsl, KeepsItsMeaningWhereGlslDiffers) {
  expect_all({
      "7 / zero == 7 && 7 % zero == 0 && 7u / u32(zero) == 7u && 7u % u32(zero) == 0u",
      "(-2147483647i - 1i) / -one == -2147483648 && (-2147483647i - 1i) % -one == 0",
      "-7 * one % 3 == -1 && 7 * one % -3 == 1 && -7 * one / 2 == -3",
      "vec2(-7, 9) * one / vec2(2, zero) == vec2(-3, 9)",
      "-11 * half % 2 == -1.5",
      "one << u32(33 * one) == 2 && -8 * one >> u32(33 * one) == -4",
      "i32(1e30 * half) == 2147483520 && i32(-1e30 * half) == -2147483648 && u32(-3 * half) == 0",
      "u32(-one) == 0xffffffff && bitcast<i32>(0xffffffffu) == -1",
      "bitcast<i32>(bitcast<f32>(-one)) == -1 && bitcast<i32>(bitcast<f32>(one)) == 1",
      "round(5 * half) == 2 && round(7 * half) == 4",
      "nan != nan && !(nan < 1) && !(nan >= 1) && bool(nan)",
      "select(1.0, nan, one == 0) == 1 && select(1, 2, one == 1) == 2",
      "select(vec2(1, 2), vec2(3, 4), vec2(one == 1, false)) == vec2(3, 2)",
      "select(vec2(1., 2), vec2(3, 4), one == 1) == vec2(3, 4)",
      "!(vec2(one, 2) < vec2(2, 1)) == (vec2(true, true) & vec2(false, true))",
      "countLeadingZeros(zero) == 32 && countLeadingZeros(-one) == 0",
      "countLeadingZeros(one) == 31 && countTrailingZeros(zero) == 32",
      "firstLeadingBit(u32(8 * one)) == 3",
      "extractBits(0xabcdu, 4u, 8u) == 0xbc && countOneBits(7 * one) == 3",
      "smoothstep(1, 0, half / 2) == 0.84375 && dot(vec3(one, 2, 3), vec3(4, 5, 6)) == 32",
      "abs(atan2(half, -half) - 2.35619) < 1e-3 && abs(u32(one)) == 1",
      "array(5, 6, 7)[9 * one] == 7 && vec2(5, 6)[-one] == 6",
  });
}

TEST_F(Wgsl, KeepsInfinitiesNaNsAndSignedZerosBesideAConstantZero) {
  expect_all({
      "bitcast<u32>(-half * 0.0) == 0x80000000 && nan * 0.0 != nan * 0.0",
      "half / 0.0 == bitcast<f32>(0x7f800000u) && bitcast<u32>(0.0 / -half) == 0x80000000",
      "bitcast<u32>(0.0 - f32(zero)) == 0 && bitcast<u32>(-f32(zero) + 0.0) == 0",
      "half / f32(zero * 0) == bitcast<f32>(0x7f800000u)",
  });
}

TEST_F(Wgsl, ReducesLargeAnglesExactly) {
  expect_all({
      "abs(cos(1e20 * f32(one)) - 0.75425928) < 1e-6",
      "abs(sin(-1e6 * f32(one)) - 0.34999350) < 1e-6",
      "abs(tan(869 * f32(one)) + 2.7426512) < 1e-5",
      "abs(sin(3.4e38 * f32(one)) + 0.24408487) < 1e-6",
      "abs(tan(1.5707964 * f32(one)) + 22877332) < 3",
      "bitcast<u32>(sin(-f32(zero))) == 0x80000000",
      "cos(nan) != cos(nan) && sin(bitcast<f32>(0x7f800000u + u32(zero))) != 0",
  });
}

TEST_F(Wgsl, ReadsLiteralsAndFoldsAbstractNumbers) {
  expect_all(
      {
          "1 / 2 * half == 0 && 1 / 2. * half == 0.25",
          "(1 << 40) / (1 << 38) == 4u && 1e300 / 1e299 == 10f",
          "bitcast<u32>(3.4028235e38f) == 0x7f7fffff && bitcast<u32>(1e-45f) == 1",
          "bitcast<u32>(-0.0f) == 0x80000000 && bitcast<u32>(0.1f) == 0x3dcccccd",
          "0x1.8p1 == 3 && 0x1f == 31 && .5 == half && 2e+1 == 20",
          "2 + 3 * 4 - 6 / 2 - 1 == 10 /* a /* nested */ comment */",
          "light * half == vec3f(0.5, 1, 1.5)",
          "vec3u(light).zyx == vec3(3, 2, 1)",
          "vec4(vec2(half), 1, 2).ba == vec2(1, 2)",
          "Row()[lanes * 2 - 1] == vec2<u32>()",
      },
      R"(const light = vec3(1, 2, 3);
                alias Row = array<vec2<u32>, lanes * 2>;
                const lanes: u32 = 4;)");
}

TEST_F(Wgsl, CompilesDeepGeneratedText) {
  expect_all({base::repeat("(one + ", 1000) + "zero" + base::repeat(")", 1000) + " == 1000"});
}

TEST_F(Wgsl, MultipliesMatrices) {
  expect_all({"m * vec2(1, half) == vec3(3, 4.5, 6)", "vec3(1, 0, half) * m == vec2(2.5, 7)",
              "(transpose(m) * m)[1] == vec2(32, 77)", "(m + 2 * m)[1].z == 18",
              "determinant(mat2x2(vec2(2., 0), vec2(1, half))) == 1"},
             "const m = mat2x3f(1, 2, 3, 4, 5, 6);");
}

TEST_F(Wgsl, RunsStatements) {
  expect_all({"continuing_sees_the_body() == 1035", "no_fallthrough(one) == 10",
              "no_fallthrough(7) == 100", "starts_at_zero_each_round() == 3", "shadows(one) == 5",
              "through_pointers() == 42", "effects_happen_once() == 173"},
             R"(
      fn continuing_sees_the_body() -> i32 {
          var i = 0; var sum = 0;
          loop {
              let step = i + 1;
              switch i { case 1, 3: { continue; } default: { sum += 10; } }
              continuing { i = step; sum++; break if i == 5; }
          }
          while true { sum += 1000; break; }
          return sum;
      }
      fn no_fallthrough(k: i32) -> u32 {
          var out = 0u;
          switch (k) { case 0 { out += 1; } case 1 { out += 10; } case 2, default { out += 100; } }
          return out;
      }
      fn starts_at_zero_each_round() -> i32 {
          var sum = 0;
          for (var i = 0; i < 3; i++) { var fresh: array<i32, 2>; fresh[1]++; sum += fresh[1]; }
          return sum;
      }
      fn shadows(float: i32) -> i32 {
          { let float = float + 4; if float < 0 { return 0; } else if float == 5 { return float; } }
          return -1;
      }
      struct Pair { in: i32, out: array<array<i32, 3>, 2> }
      fn add(to: ptr<function, Pair>, amount: i32) { (*to).in += amount; to.out[1][2] = 30; }
      fn through_pointers() -> i32 {
          var pair: Pair; var i = 0;
          let cell = &pair.out[0][i];
          i = 1; *cell = 10; add(&pair, 2);
          return pair.in + pair.out[0][0] + pair.out[1][2];
      }
      var<private> calls: i32 = 1;
      fn next() -> i32 { calls++; return calls - 1; }
      fn effects_happen_once() -> i32 {
          var a = array(0, 14, 0);
          a[next()] /= 2;
          _ = false && next() > 0;
          return 100 + a[1] * 10 + next() % 5 + calls / 3;
      })");
}

TEST_F(Wgsl, SharesWorkgroupMemory) {
  constexpr std::string_view source = R"(
      struct Totals { sum: u32, least: atomic<i32>, spare: u32, lanes: array<u32> }
      @group(0) @binding(0) var<storage, read_write> totals: Totals;
      var<workgroup> partial: array<u32, 256>;
      var<workgroup> arrived: atomic<u32>;
      var<workgroup> width: u32;

      @compute @workgroup_size(256) fn main(@builtin(local_invocation_index) lane: u32) {
          partial[lane] += lane;
          atomicAdd(&arrived, 1u);
          atomicSub(&totals.least, 2);
          if lane == 0 { width = 128; }
          for (var half = workgroupUniformLoad(&width); half > 0; half /= 2) {
              if lane < half { partial[lane] += partial[lane + half]; }
              workgroupBarrier();
          }
          if lane == 255 { totals.sum = partial[0]; totals.lanes[1000000] = 9; }
          storageBarrier();
          if lane == 0 {
              totals.lanes[0] = totals.sum + atomicLoad(&arrived);
              totals.lanes[1] = arrayLength(&totals.lanes);
          }
      })";
  EXPECT_THAT(compute(source, {0, 600, 7, 0, 0}), Gives(Words{32640, 88, 7, 32896, 2}));
}

TEST_F(Wgsl, LaysBuffersOutAsWgslDoes) {
  constexpr std::string_view source = R"(
      struct Item { a: u32, b: vec3u, c: u32, d: vec2u }
      @group(0) @binding(0) var<storage, read_write> items: array<Item>;
      @compute @workgroup_size(1) fn main() { items[0] = Item(1, vec3(2), 3, vec2(4)); items[1].a = 5; })";
  Words expected = {1, 0, 0, 0, 2, 2, 2, 3, 4, 4, 0, 0, 5};
  expected.resize(24);
  EXPECT_THAT(compute(source, Words(24)), Gives(expected));
}

TEST_F(Wgsl, RefusesWithASentence) {
  const std::pair<std::string, const char*> cases[] = {
      {"fn f() {\n  let x = 1 +; }", "line 2, column 14: expected an expression before `;`"},
      {"fn f() {", "at the end"},
      {"/* /* */", "never ends"},
      {"const a = 1.5i;", "`1.5i` is not a number"},
      {"const a: u32 = -1;", "outside the range of `u32`"},
      {"const a = 1i + 1u;", "`+` does not take (i32, u32)"},
      {"const a: i32 = 1.5;", "expected `i32` and found `abstract-float`"},
      {"const a = vec3(1, 2);", "does not take"},
      {"const a = vec2(1, 2).z;", "no member `z`"},
      {"const a = b;", "no value `b`"},
      {"const a = frob(1);", "no function `frob`"},
      {"fn f() { g(); } fn g() { f(); }", "`f` depends on itself"},
      {"fn f() { let a = 1; a = 2; }", "cannot be assigned"},
      {"@group(0) @binding(0) var<storage> a: u32; fn f() { a = 1; }", "cannot be assigned"},
      {"@group(0) @binding(0) var<uniform> a: array<f32, 4>;", "cannot be laid out"},
      {"@group(1) @binding(0) var<uniform> a: f32;", "`@group` is not supported"},
      {"fn f() { break; }", "in no loop"},
      {"enable f16;", "the extension `f16` is not supported"},
      {"const a = 1; enable primitive_index;", "expected a declaration before `enable`"},
      {"@vertex fn f(a: u32) {}", "needs a fitting `@builtin`"},
      {"const a = " + base::repeat("(", 100'000), "deep"},
      {"const a = 1f" + base::repeat(" + 1f", 100'000) + ";", "deep"},
  };
  for (const auto& [source, sentence] : cases) {
    EXPECT_THAT(device_.create_shader(source), FailsWith(sentence)) << source.substr(0, 80);
  }
}

}  // namespace
}  // namespace platform::gpu
