#include "platform/wasm/runtime.h"

#include <gmock/gmock.h>

#include <bit>
#include <cmath>

#include "platform/wasm/encoder.h"
#include "platform/wasm/memory.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace platform::wasm {
namespace {

double twice(double x) { return 2 * x; }

const HostFunction host[] = {{"twice", reinterpret_cast<void*>(&twice), true}};

/// The stop of a compile that nothing stops.
const std::atomic<bool> running = false;

Result<std::unique_ptr<Instance>> compile(const Bytes& module) {
  return TRY(Runtime::shared())->compile(module, host, running);
}

/// total(plane, count): the sum of twice the positive numbers of a plane, which it zeroes.
Bytes summing_module() {
  Module module;
  Import doubling = module.import("twice", {{Type::F64}, Type::F64});
  Function code({{Type::I64, Type::I64}, Type::F64});
  Local plane(0), count(1);
  Local total = code.add_local(Type::F64), sample = code.add_local(Type::F64);

  Label done = code.open(Op::Block);
  Label again = code.open(Op::Loop);
  code.get(count), code.op(Op::I64Eqz), code.br_if(done);
  code.get(plane), code.access(Op::F64Load, 0, Region(1)), code.tee(sample);
  code.f64(0.0), code.op(Op::F64Gt), code.open(Op::If);
  code.get(total), code.get(sample), code.call(doubling), code.op(Op::F64Add), code.set(total);
  code.get(plane), code.f64(0.0), code.access(Op::F64Store, 0, Region(1));
  code.close();
  code.get(plane), code.i64(8), code.op(Op::I64Add), code.set(plane);
  code.get(count), code.i64(-1), code.op(Op::I64Add), code.set(count);
  code.br(again);
  code.close(), code.close();
  code.get(total);

  module.add("total", std::move(code));
  return module.encode();
}

TEST(Runtime, RunsAModuleOverTheSharedMemory) {
  Memory& memory = *Memory::shared().value();
  Address block = memory.allocate(3 * sizeof(double)).value();
  auto* plane = reinterpret_cast<double*>(memory.base() + block);
  std::ranges::copy(std::array{1.5, -4.0, 2.0}, plane);

  auto instance = compile(summing_module());
  ASSERT_TRUE(instance) << instance.error();
  auto total = (*instance)->function<double, Address, std::int64_t>("total");
  EXPECT_EQ(total(memory.base(), block, 3), 7.0);
  EXPECT_THAT(std::vector(plane, plane + 3), testing::ElementsAre(0.0, -4.0, 0.0));
}

/// keep_and_scale(plane, count): copies the plane's first `count` numbers after them, then takes
/// each of the first to 0.1 times it less 6, in a loop that vectorises over its two constants.
Bytes keeping_module() {
  Module module;
  Function code({{Type::I64, Type::I64}, Type::I64});
  Local plane(0), count(1);
  Local end = code.add_local(Type::I64);
  code.get(plane), code.get(count), code.i64(8), code.op(Op::I64Mul), code.op(Op::I64Add);
  code.tee(end), code.get(plane), code.get(count), code.i64(8), code.op(Op::I64Mul);
  code.memory_copy();

  Label done = code.open(Op::Block);
  Label again = code.open(Op::Loop);
  code.get(plane), code.get(end), code.op(Op::I64GeU), code.br_if(done);
  code.get(plane), code.get(plane), code.access(Op::F64Load, 0, Region(1));
  code.f64(0.1), code.op(Op::F64Mul), code.f64(6.0), code.op(Op::F64Sub);
  code.access(Op::F64Store, 0, Region(1));
  code.get(plane), code.i64(8), code.op(Op::I64Add), code.set(plane);
  code.br(again);
  code.close(), code.close();
  code.get(end);

  module.add("keep_and_scale", std::move(code));
  return module.encode();
}

// The code reaches what lies outside it (the copy is a call of the C library) and reads its
// constants, wherever the linker has placed it.
TEST(Runtime, CallsOutOfItsCodeAndReadsItsConstantsInAVectorLoop) {
  constexpr std::int64_t count = 1001;
  Memory& memory = *Memory::shared().value();
  Address block = memory.allocate(2 * count * sizeof(double)).value();
  auto* plane = reinterpret_cast<double*>(memory.base() + block);
  std::vector<double> numbers(count);
  for (std::int64_t i = 0; i < count; ++i) numbers[i] = std::sin(0.37 * double(i));
  std::ranges::copy(numbers, plane);

  auto instance = compile(keeping_module());
  ASSERT_TRUE(instance) << instance.error();
  auto keep_and_scale = (*instance)->function<Address, Address, std::int64_t>("keep_and_scale");
  EXPECT_EQ(keep_and_scale(memory.base(), block, count), block + count * sizeof(double));

  std::vector<double> scaled;
  for (double number : numbers) scaled.push_back(number * 0.1 - 6.0);
  EXPECT_EQ(std::vector(plane, plane + count), scaled);
  EXPECT_EQ(std::vector(plane + count, plane + 2 * count), numbers);
  memory.release(block);
}

/// choose(plane, count, half): writes 2 at each of the first `count` numbers of the plane below
/// `half` and 0.5 at the others, a choice between two constants that the code generator may read
/// from a table of both at the index of the comparison.
Bytes choosing_module() {
  Module module;
  Function code({{Type::I64, Type::I64, Type::I64}, Type::I64});
  Local plane(0), count(1), half(2);
  Local site = code.add_local(Type::I64);
  Label done = code.open(Op::Block);
  Label again = code.open(Op::Loop);
  code.get(site), code.get(count), code.op(Op::I64GeS), code.br_if(done);
  code.get(plane), code.get(site), code.i64(8), code.op(Op::I64Mul), code.op(Op::I64Add);
  code.f64(2.0), code.f64(0.5), code.get(site), code.get(half), code.op(Op::I64LtS);
  code.op(Op::Select), code.access(Op::F64Store, 0, Region(1));
  code.get(site), code.i64(1), code.op(Op::I64Add), code.set(site);
  code.br(again);
  code.close(), code.close();
  code.get(site);

  module.add("choose", std::move(code));
  return module.encode();
}

// However high the code lies in memory, it reaches a table of its constants.
TEST(Runtime, ChoosesBetweenTwoConstantsAtEachSite) {
  constexpr std::int64_t count = 1003;
  Memory& memory = *Memory::shared().value();
  Address block = memory.allocate(count * sizeof(double)).value();
  auto* plane = reinterpret_cast<double*>(memory.base() + block);

  auto instance = compile(choosing_module());
  ASSERT_TRUE(instance) << instance.error();
  auto choose = (*instance)->function<std::int64_t, Address, std::int64_t, std::int64_t>("choose");
  EXPECT_EQ(choose(memory.base(), block, count, 400), count);

  std::vector<double> chosen(count, 0.5);
  std::fill_n(chosen.begin(), 400, 2.0);
  EXPECT_EQ(std::vector(plane, plane + count), chosen);
  memory.release(block);
}

/// Every numeric instruction, applied to operands read from 64-bit words and giving such a word.
struct Instruction {
  Op op;
  Type operand;
  int arity;
  Type result;
};

std::vector<Instruction> numeric_instructions() {
  using enum Type;
  std::vector<Instruction> all;
  auto add_run = [&](Op first, Op last, Type operand, int arity, Type result) {
    for (int op = int(first); op <= int(last); ++op)
      all.push_back({Op(op), operand, arity, result});
  };
  add_run(Op::I32Eq, Op::I32GeU, I32, 2, I32);
  add_run(Op::I64Eq, Op::I64GeU, I64, 2, I32);
  add_run(Op::F32Eq, Op::F32Ge, F32, 2, I32);
  add_run(Op::F64Eq, Op::F64Ge, F64, 2, I32);
  add_run(Op::I32Clz, Op::I32Popcnt, I32, 1, I32);
  add_run(Op::I32Add, Op::I32ShrU, I32, 2, I32);
  add_run(Op::I64Clz, Op::I64Popcnt, I64, 1, I64);
  add_run(Op::I64Add, Op::I64ShrU, I64, 2, I64);
  add_run(Op::F32Abs, Op::F32Sqrt, F32, 1, F32);
  add_run(Op::F32Add, Op::F32Div, F32, 2, F32);
  add_run(Op::F64Abs, Op::F64Sqrt, F64, 1, F64);
  add_run(Op::F64Add, Op::F64Div, F64, 2, F64);
  all.insert(all.end(), {{Op::F64Copysign, F64, 2, F64},
                         {Op::I64TruncF64S, F64, 1, I64},
                         {Op::I64TruncSatF32S, F32, 1, I64},
                         {Op::I64ExtendI32S, I32, 1, I64},
                         {Op::F32ConvertI64S, I64, 1, F32},
                         {Op::F64ConvertI32U, I32, 1, F64}});
  return all;
}

Function applying(const Instruction& instruction) {
  Function code({{Type::I64, Type::I64}, Type::I64});
  for (int i = 0; i < instruction.arity; ++i) {
    code.get(Local(i));
    if (instruction.operand == Type::I32) code.op(Op::I32WrapI64);
    if (instruction.operand == Type::F64 || instruction.operand == Type::F32) {
      code.op(Op::F64ReinterpretI64);
    }
    if (instruction.operand == Type::F32) code.op(Op::F32DemoteF64);
  }
  code.op(instruction.op);
  if (instruction.result == Type::I32) code.op(Op::I64ExtendI32U);
  if (instruction.result == Type::F32) code.op(Op::F64PromoteF32);
  if (instruction.result == Type::F64 || instruction.result == Type::F32) {
    code.op(Op::I64ReinterpretF64);
  }
  return code;
}

TEST(Runtime, AgreesWithNodeOnEveryNumericInstruction) {
  const auto a = std::bit_cast<std::int64_t>(1234.567), b = std::bit_cast<std::int64_t>(-0.3);
  std::vector<Instruction> instructions = numeric_instructions();
  Module module;
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    module.add(base::format("f{}", i), applying(instructions[i]));
  }
  Bytes bytes = module.encode();
  auto instance = compile(bytes);
  ASSERT_TRUE(instance) << instance.error();
  std::string ours;
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    auto apply =
        (*instance)->function<std::int64_t, std::int64_t, std::int64_t>(base::format("f{}", i));
    base::append(ours, "f{} {} {}\n", i, apply(nullptr, a, b), apply(nullptr, a, a));
  }

  test::Scratch scratch;
  std::string path = scratch.write("all.wasm", std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(test::run({"wasm-validate", "--enable-memory64", path}).status, 0);
  std::string script = base::format(R"(
      const module = new WebAssembly.Module(require('fs').readFileSync('{0}'));
      for (const [name, f] of Object.entries(new WebAssembly.Instance(module).exports))
        if (name != 'memory') console.log(`${{name}} ${{f({1}n, {2}n)}} ${{f({1}n, {1}n)}}`);)",
                                    path, a, b);
  test::Outcome node = test::run({"node", "--experimental-wasm-memory64", "-e", script});
  EXPECT_EQ(ours, node.out) << node.err;
}

/// The calls of `turn`, a function of a complex number in the C convention, at either width.
int turns = 0;

__extension__ typedef __complex__ double ComplexDouble;
__extension__ typedef __complex__ float ComplexFloat;

template <class Complex>
Complex turn(Complex z) {
  ++turns;
  Complex turned = z;
  __real__ turned = 2 * __real__ z;
  __imag__ turned = __imag__ z + 1;
  return turned;
}

/// parts(x, y): the real part of `turn` of x + iy less its imaginary part, at the width of `real`,
/// each part from an import of its own.
Bytes parting_module(Type real) {
  Module module;
  Import real_part = module.import("turn_re", {{real, real}, real});
  Import imaginary_part = module.import("turn_im", {{real, real}, real});
  Function code({{real, real}, real});
  Local x(0), y(1);
  code.get(x), code.get(y), code.call(real_part);
  code.get(x), code.get(y), code.call(imaginary_part);
  code.op(real == Type::F64 ? Op::F64Sub : Op::F32Sub);
  module.add("parts", std::move(code));
  return module.encode();
}

// Both parts come from one call of the function, which takes and gives a complex number as C does:
// two doubles in two registers, or two floats packed in one.
TEST(Runtime, TakesBothPartsOfAFunctionOfAComplexNumberFromOneCall) {
  auto parts_at = [](auto real, Type type) {
    using Real = decltype(real);
    using Complex = std::conditional_t<sizeof(Real) == 8, ComplexDouble, ComplexFloat>;
    void* address = reinterpret_cast<void*>(&turn<Complex>);
    const HostFunction parting[] = {{"turn_re", address, true, 0}, {"turn_im", address, true, 1}};
    auto instance = Runtime::shared().value()->compile(parting_module(type), parting, running);
    if (!instance) ADD_FAILURE() << instance.error();
    turns = 0;
    Real value = (*instance)->template function<Real, Real, Real>("parts")(
        Memory::shared().value()->base(), 1.5, -4);
    return std::pair{value, turns};
  };
  EXPECT_EQ(parts_at(0.0, Type::F64), std::pair(3.0 - -3.0, 1));
  EXPECT_EQ(parts_at(0.0f, Type::F32), std::pair(3.0f - -3.0f, 1));
}

TEST(Runtime, RefusesWhatItCannotRun) {
  Bytes cut = summing_module();
  cut.resize(cut.size() / 2);
  EXPECT_EQ(compile(cut).error(), "the WebAssembly module is malformed");
  EXPECT_EQ(Runtime::shared().value()->compile(summing_module(), {}, running).error(),
            "the host has no function `twice`");
  const std::atomic<bool> stopped = true;
  EXPECT_EQ(Runtime::shared().value()->compile(summing_module(), host, stopped).error(),
            Runtime::stopped_sentence);

  // A byte that names no opcode of ours.
  Module unknown;
  Function code({{}, Type::I64});
  code.op(static_cast<Op>(0x06));
  unknown.add("f", std::move(code));
  EXPECT_EQ(compile(unknown.encode()).error(),
            "the WebAssembly runtime does not run the opcode 0x6");
}

TEST(Memory, JoinsReleasedNeighboursAndRefusesTooMuch) {
  Memory& memory = *Memory::shared().value();
  std::vector<Address> blocks;
  for (int i = 0; i < 4; ++i) blocks.push_back(memory.allocate(1000).value());
  for (int i : {0, 2, 1}) memory.release(blocks[i]);
  EXPECT_EQ(memory.allocate(3000), blocks[0]);
  EXPECT_EQ(memory.address_of(memory.base() + blocks[3]), blocks[3]);
  EXPECT_FALSE(memory.address_of(&blocks));
  EXPECT_FALSE(memory.allocate(SIZE_MAX));
}

}  // namespace
}  // namespace platform::wasm
