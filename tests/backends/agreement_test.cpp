// Each unit here must come to the same outcome on every back end.

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "base/text.h"
#include "sorvel/kernel/wgsl/emit.h"
#include "tests/backends/engines.h"
#include "tests/support/wgsl_validator.h"

namespace sorvel::kernel::lower {
namespace {

using enum BOp;
using spec::Width;
using value::ArrayData;
using value::Elem;

void expect_on_cpu(const Sketch& k, std::string_view expected) {
  for (Width width : {Width::F64, Width::F32}) {
    EXPECT_EQ(on_bytecode(k, width), expected) << spec::name(width);
    EXPECT_EQ(in_c(k, width), expected) << spec::name(width);
  }
}

void expect_valid_shader(const Sketch& k) {
  Unit unit = k.finish(spec::Target::Wgsl, Width::F32);
  auto module = unit.answer ? wgsl::emit_channel(unit) : wgsl::emit_step(unit);
  EXPECT_EQ(test::validate_wgsl(module.value().text), "");
}

void expect_everywhere(const Sketch& k, std::string_view expected) {
  expect_on_cpu(k, expected);
  expect_valid_shader(k);
  std::string_view samples = base::trim(expected.substr(0, expected.find('@')));
  EXPECT_EQ(on_device(k, base::words(samples).size()), samples);
}

/// A value that no back end can take for a constant.
Ex input(Sketch& k, double value, Elem fiber = {}) {
  Slot slot =
      k.add_port(base::format("x{}", k.inputs.size()), ArrayData::rank0(std::move(fiber), {value}));
  return k.let("x", k.port(slot, PortPart::Scalar));
}

TEST(BackEnds, StencilOverABoxAwayFromTheOrigin) {
  ArrayData u = field({3, 4}, {1, 2, 3, 4, 5, 60, 7, 8, 9, 10, 11, 12}, {-1, 5});
  Sketch runs;
  heat_step(runs, u);
  expect_everywhere(runs, "1 2 3 4 5 -156 61 8 9 10 11 12");
  Sketch stops;
  heat_step(stops, u, 1);
  expect_everywhere(stops, "guard false");
}

TEST(BackEnds, FieldAnswerIsInterleavedWithItsBox) {
  Sketch k;
  val::Field u = k.read_field(k.add_port("u", field({2, 2}, {1, 2, 3, 4}, {3, -2})));
  Ex columns = k.alloc("m", Ty::RealPlane, u.count);
  Ex squares = k.alloc("m", Ty::RealPlane, u.count);
  k.map_box(u.box, [&](const std::vector<Ex>& at, Ex site) {
    k.emit(stmt::Store{columns, site, k.conv(at[1], Ty::Real)});
  });
  k.map_for(u.count, [&](Ex site) {
    Ex sample = k.load(u.planes[0], site);
    k.emit(stmt::Store{squares, site, k.bin(Mul, sample, sample)});
  });
  k.answer(val::Field{{u.planes[0], columns, squares}, u.count, u.box}, Elem::vec_of({}, 3));
  expect_everywhere(k, "1 -2 1 2 -1 4 3 -2 9 4 -1 16 @ 3 -2 2 2");
  EXPECT_EQ(on_device(k, 11), "the realization reported code 64");
}

TEST(BackEnds, TrajectoryIsCutToItsCountAndMayBeNamedTwice) {
  Sketch k;
  Ex x = input(k, 1, Elem::integer());
  Ex path = k.alloc("t", Ty::IntPlane, k.integer(100));
  Ex steps = k.let("k", k.integer(0));
  k.emit(stmt::Loop{k.block([&] {
    k.emit(stmt::Store{path, steps, x});
    k.assign(steps, k.bin(IAdd, steps, k.integer(1)));
    k.break_if(k.bin(IGt, x, k.integer(8)));
    k.assign(x, k.ring(RingOp::Mul, x, k.integer(-3)));
  })});
  k.answer(val::Field{{path, path}, steps, {{k.integer(0), steps}}}, Elem::site(2));
  expect_everywhere(k, "1 1 -3 -3 9 9 @ 0 3");
}

TEST(BackEnds, ReductionsAcrossInvocations) {
  std::vector<double> samples(600, 5);
  samples[3] = samples[300] = -1;
  samples[500] = 9;
  std::vector<double> holed = samples;
  holed[500 - 256] = NAN;
  Sketch k;
  val::Field ints = k.read_field(k.add_port("a", field({600}, samples, {}, Elem::integer())));
  val::Field reals = k.read_field(k.add_port("b", field({600}, samples)));
  val::Field nans = k.read_field(k.add_port("c", field({600}, holed)));
  Ex n = ints.count;
  Ex total = k.reduce(Reduction::Sum, reals.planes[0], n, k.real(0));
  k.emit(stmt::If{k.bin(Lt, total, k.real(0)), {stmt::Return{}}});
  k.write({total, k.reduce(Reduction::Sum, ints.planes[0], n, k.integer(0)),
           k.reduce(Reduction::Min, ints.planes[0], n, k.greatest_int()),
           k.reduce(Reduction::Max, ints.planes[0], n, k.least_int()),
           k.reduce(Reduction::Max, reals.planes[0], n, k.real(-INFINITY)),
           k.reduce(Reduction::Min, nans.planes[0], n, k.real(INFINITY)),
           k.arg_best(true, ints.planes[0], n), k.arg_best(false, nans.planes[0], n)});
  expect_everywhere(k, "2992 2992 -1 9 9 nan 3 500");
}

TEST(BackEnds, FoldThatAllocatesAndReducesEndsAtItsCap) {
  for (int cap : {5, 2}) {
    Sketch k;
    val::Field u = k.read_field(k.add_port("u", field({3}, {1, 2, 3})));
    Ex x = k.let("acc", k.real(1));
    Ex steps = k.let("k", k.integer(0));
    k.emit(stmt::Loop{k.block([&] {
      k.break_if(k.logical_not(k.bin(Lt, x, k.real(100))));
      k.check(FailCode::MaxIterReached, k.bin(INe, steps, k.integer(cap)));
      Ex scaled = k.alloc("m", Ty::RealPlane, u.count);
      k.map_for(u.count, [&](Ex i) {
        k.emit(stmt::Store{scaled, i, k.bin(Mul, x, k.load(u.planes[0], i))});
      });
      k.assign(x, k.reduce(Reduction::Sum, scaled, u.count, k.real(0)));
      k.emit(stmt::Free{k.reg_of(scaled)});
      k.assign(steps, k.bin(IAdd, steps, k.integer(1)));
    })});
    k.write({x, steps});
    expect_everywhere(k, cap == 5 ? "216 3" : sentence(FailCode::MaxIterReached));
  }
}

TEST(BackEnds, ScratchAndReductionsInsideASite) {
  Sketch k;
  Slot slot = k.add_port("u", field({3}, {0, 0, 0}, {}, Elem::integer()), true);
  Reg table = k.reg("a", Ty::IntPlane);
  k.emit(stmt::IntTable{table, {4, -7, 2, 9}});
  Ex out = k.let("o", k.port(slot, PortPart::OutPlane));
  k.map_for(k.integer(3), [&](Ex i) {
    Ex two = k.integer(2);
    Ex window = k.alloc("t", Ty::IntPlane, two);
    k.emit(stmt::Copy{window, k.r(table), i, two});
    Ex total = k.reduce(Reduction::Sum, window, two, k.integer(0));
    Ex tens = k.bin(IMul, total, k.integer(10));
    k.emit(stmt::Store{out, i, k.bin(IAdd, tens, k.arg_best(false, window, two))});
    k.emit(stmt::Free{k.reg_of(window)});
  });
  expect_everywhere(k, "-30 -49 111");
}

TEST(BackEnds, SerialLoopOfSiteWiseArithmetic) {
  Sketch k;
  Slot slot = k.add_port("u", field({2}, {1, 2}), true);
  val::Field u = k.read_field(slot);
  Ex out = k.let("o", k.port(slot, PortPart::OutPlane));
  k.emit(stmt::Copy{out, u.planes[0], k.integer(0), u.count});
  Ex rounds = k.conv(k.load(u.planes[0], k.integer(1)), Ty::Int);
  Block round = k.block([&] {
    for (BOp op : {Add, Mul, Sub, Div}) {
      k.map_for(u.count, [&](Ex i) {
        k.emit(stmt::Store{out, i, k.bin(op, k.load(out, i), k.load(u.planes[0], i))});
      });
    }
  });
  k.emit(stmt::For{k.reg("j", Ty::Int), k.integer(0), rounds, round});
  expect_everywhere(k, "1 4");
}

TEST(BackEnds, ChosenPlanesSiteWritesAndTruths) {
  Sketch k;
  Slot mask = k.add_port("int", field({3}, {1, 0, 1}, {}, Elem::boolean()), true);
  Slot flag = k.add_port("int_n", ArrayData::rank0(Elem::boolean(), {1}), true);
  Slot pair = k.add_port("scratch", ArrayData::rank0(Elem::complex(), {2, 3}), true);
  val::Field truths = k.read_field(mask);
  Reg table = k.reg("a", Ty::RealPlane);
  k.emit(stmt::RealTable{table, {0, 0, 0}});
  Ex chosen = k.alloc("t", Ty::RealPlane, truths.count);
  Ex source = k.sel(k.port(flag, PortPart::Bool), truths.planes[0], k.r(table));
  k.emit(stmt::Copy{chosen, source, k.integer(0), truths.count});
  k.emit(stmt::Store{chosen, k.integer(1), k.real(0)});
  k.emit(stmt::Store{chosen, k.integer(1), k.real(2.5)});
  k.emit(stmt::Store{chosen, k.integer(2), k.real(0)});
  k.map_for(truths.count, [&](Ex i) { k.emit(stmt::OutStore{mask, 0, i, k.load(chosen, i)}); });
  Ex re = k.let("w", k.port(pair, PortPart::Comp, 0));
  k.emit(stmt::PortSet{pair, PortPart::Comp, 0, k.port(pair, PortPart::Comp, 1)});
  k.emit(stmt::PortSet{pair, PortPart::Comp, 1, re});
  k.emit(stmt::PortSet{flag, PortPart::Scalar, 0, k.real(0)});
  expect_everywhere(k, "1 1 0 0 3 2");
}

TEST(BackEnds, AbsentPortsAndAnswers) {
  for (bool as_step : {true, false}) {
    Sketch k;
    Slot slot = k.add_port("u", field({1}, {7}), as_step);
    k.draft.ports[0].optional = true;
    k.inputs[0].value.reset();
    val::Field u = k.read_field(slot);
    k.let("t", k.load(u.planes[0], k.integer(0)));
    Ex present = k.port(slot, PortPart::Present);
    if (as_step) {
      k.emit(stmt::PortSet{slot, PortPart::OutPresent, 0, present});
    } else {
      k.answer(u, Elem::real());
      k.draft.present = present;
    }
    expect_everywhere(k, "none");
  }
}

TEST(BackEnds, AnExpressionIsComputedAgainOnceWhatItReadsHasChanged) {
  // `x * y` stands before and after `x` is given another value in its own block, and `y * y` in a
  // branch that does not run and after it.
  Sketch k;
  Ex x = k.let("x", input(k, 3, Elem::integer()));
  Ex y = input(k, 5, Elem::integer());
  Ex before = k.let("before", k.bin(IMul, x, y));
  k.assign(x, k.bin(IAdd, x, k.integer(1)));
  Ex after = k.let("after", k.bin(IMul, x, y));
  Ex skipped = k.let("skipped", k.integer(0));
  Block never = k.block([&] { k.assign(skipped, k.bin(IMul, y, y)); });
  k.emit(stmt::If{k.bin(ILt, y, k.integer(0)), std::move(never), {}});
  k.write({before, after, skipped, k.bin(IMul, y, y)});
  expect_everywhere(k, "15 20 0 25");
}

TEST(BackEnds, NoValueOperationTraps) {
  Sketch k;
  Ex zero = input(k, 0, Elem::integer());
  Ex minus_one = input(k, -1, Elem::integer());
  Ex never = k.bin(INe, zero, zero);
  Ex nan = k.real(NAN);
  k.write({k.bin(IDiv, minus_one, zero), k.bin(IRem, minus_one, k.integer(0)),
           k.bin(IDiv, k.least_int(), minus_one), k.bin(IRem, k.least_int(), minus_one),
           k.cvt(Cv::FToI, nan), k.cvt(Cv::FToI, k.real(1e300)), k.call(Fun::ILog2, zero),
           k.ring(RingOp::Add, k.greatest_int(), k.integer(1), never), k.floor(nan, never),
           k.bin(IMul, k.integer(100000), k.integer(100000)), k.bin(Div, k.real(1), k.real(0)),
           k.call(Fun::Log, k.real(0)), k.neg(k.neg(k.integer(-1))),
           k.cvt(Cv::BToF, k.logical_not(k.boolean(true)))});
  expect_on_cpu(k,
                "0 0 -9223372036854775808 0 0 9223372036854775807 0 -9223372036854775808 0 "
                "10000000000 inf -inf -1 0");
  expect_valid_shader(k);
}

TEST(BackEnds, OperatorsKeepTheirGroupingAndTheirTies) {
  Sketch k;
  Ex a = input(k, 7, Elem::integer());
  Ex b = input(k, -2, Elem::integer());
  Ex x = input(k, -2.5);
  Ex zero = input(k, 0);
  k.write({k.bin(ISub, a, k.bin(ISub, b, a)), k.bin(IDiv, a, b), k.bin(IRem, k.neg(a), b),
           k.bin(IEq, k.bin(IAnd, a, k.bin(IOr, b, a)), k.bin(IXor, a, k.integer(0))),
           k.sel(k.bin(Or, k.bin(Ge, x, zero), k.call(Fun::IsNan, x)), a,
                 k.sel(k.conv(x, Ty::Bool), b, a)),
           k.floor(x), k.conv(x, Ty::Int), k.call(Fun::ILog2, a),
           k.call(Fun::Pow, k.real(-2), k.real(3)), k.call(Fun::Max, x, k.real(NAN)),
           k.call(Fun::Abs, x)});
  expect_everywhere(k, "16 -3 -1 1 -2 -3 -2 2 -8 nan 2.5");
  Sketch zeros;
  Ex plus = input(zeros, 0);
  zeros.write({zeros.call(Fun::Min, plus, zeros.neg(plus)),
               zeros.call(Fun::Min, zeros.neg(plus), plus),
               zeros.call(Fun::Max, plus, zeros.real(-0.0))});
  expect_on_cpu(zeros, "-0 0 -0");
}

TEST(BackEnds, FunctionsAndColoursHaveTheSameBits) {
  Sketch k;
  Ex x = input(k, 0.3);
  Ex y = k.real(0.7);
  std::vector<Ex> values{k.real(1 + 0x1p-24), k.real(1e-60), k.real(1e-45), k.real(1e300)};
  for (int fun = 0; fun < std::to_underlying(Fun::ILog2); ++fun) {
    values.push_back(info(Fun(fun)).arity == 1 ? k.call(Fun(fun), x) : k.call(Fun(fun), x, y));
  }
  stmt::Color color{y, x, k.real(123), {}};
  for (Reg& channel : color.channels) values.push_back(k.r(channel = k.reg("c", Ty::Real)));
  k.emit(color);
  std::vector<Ex> reals;
  for (Ex value : values) reals.push_back(k.conv(value, Ty::Real));
  k.write(reals);
  for (Width width : {Width::F64, Width::F32}) EXPECT_EQ(in_c(k, width), on_bytecode(k, width));
  expect_valid_shader(k);

  std::string exact = on_bytecode(k, Width::F32);
  std::string device = on_device(k, 0);
  ASSERT_EQ(base::words(device).size(), values.size()) << device;
  for (std::size_t i = 4; i < values.size(); ++i) {
    EXPECT_NEAR(*base::parse_real(base::words(device)[i]), *base::parse_real(base::words(exact)[i]),
                1e-3);
  }
}

TEST(BackEnds, FailuresReportTheirSentences) {
  Sketch outside;
  val::Field u = outside.read_field(outside.add_port("u", field({3}, {1, 2, 3})));
  outside.map_for(u.count, [&](Ex i) {
    outside.site_read(u, {outside.ring(RingOp::Add, i, outside.integer(1))});
  });
  expect_everywhere(outside, sentence(FailCode::SiteRead));

  Sketch overflow;
  overflow.ring(RingOp::Mul, overflow.least_int(), input(overflow, -1, Elem::integer()));
  expect_everywhere(overflow, sentence(FailCode::IntRange));

  Sketch floor;
  floor.floor(input(floor, 1e30));
  expect_everywhere(floor, sentence(FailCode::FloorRange));

  Sketch refusal;
  refusal.draft.refusals = {"untaken", "a \"b\" \\\n\t?\?/ c"};
  Ex negative = refusal.bin(Lt, input(refusal, 1), refusal.real(0));
  refusal.check(refused(0), refusal.boolean(false), negative);
  refusal.check(refused(1), refusal.boolean(false), refusal.logical_not(negative));
  expect_everywhere(refusal, refusal.draft.refusals[1]);

  Sketch huge;
  huge.alloc("m", Ty::IntPlane, huge.greatest_int());
  expect_everywhere(huge, "out of memory");
}

}  // namespace
}  // namespace sorvel::kernel::lower
