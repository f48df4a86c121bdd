// What the passes and the spellers make of a unit, where running it cannot tell.

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "sorvel/kernel/bytecode/compiler.h"
#include "sorvel/kernel/c/emit.h"
#include "sorvel/kernel/c/literals.h"
#include "sorvel/kernel/c/names.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/identifiers.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "sorvel/kernel/wgsl/emit.h"
#include "sorvel/kernel/wgsl/speller.h"
#include "tests/backends/engines.h"
#include "tests/support/c_compiler.h"
#include "tests/support/wgsl_validator.h"

namespace sorvel::kernel::lower {
namespace {

using enum BOp;
using spec::Target;
using spec::Width;
using testing::HasSubstr;
using testing::Not;

const value::ArrayData grid = field({3, 3}, std::vector<double>(9));

TEST(Ir, CodesAndIdentifiers) {
  for (std::uint32_t code : {0, 1, 28, 127}) EXPECT_FALSE(from_code(code));
  EXPECT_EQ(from_code(19), FailCode::InexactQuotient);
  EXPECT_EQ(reported_sentence(300, {}),
            "a stated refusal, whose message is not in this unit's table (row 172)");
  for (auto [name, spelled] : {std::pair{"int", "zr_int"},
                               {"_x", "zr__x"},
                               {"zr_a", "zr_zr_a"},
                               {"zr", "zr"},
                               {"exp2", "exp2"},
                               {"#n7", "zr_n7"},
                               {"#load:/é.npy", "zr_load_____npy"}}) {
    EXPECT_EQ(cid(name), spelled);
  }
}

/// The prefix of the names of a unit called `name`: a cone defines a function of the bare name
/// as well, a step does not.
std::string c_prefix(std::string_view name, bool cone) {
  Unit unit;
  unit.cname = cid(name);
  if (cone) unit.answer = val::Num{};
  return c::Names(unit).prefix;
}

TEST(Ir, NamesThatCOrItsHeadersHoldArePrefixed) {
  struct Case {
    std::string_view name, spelled, cone, step;
  };
  for (auto [name, spelled, cone, step] : {
           Case{"while", "zr_while", "zr_while", "zr_while"},  // a keyword
           {"NAN", "zr_NAN", "zr_NAN", "zr_NAN"},              // a macro that emitted C spells
           {"printf", "zr_printf", "zr_printf", "zr_printf"},  // a function that it calls
           {"floorf", "zr_floorf", "zr_floorf", "zr_floorf"},  // a mathematical one, for floats
           {"floorl", "floorl", "zr_floorl", "floorl"},        // declared, never called
           {"sinh", "sinh", "zr_sinh", "sinh"},
           {"exp2f", "exp2f", "zr_exp2f", "exp2f"},
           {"qsort", "qsort", "zr_qsort", "qsort"},
           {"intl", "intl", "intl", "intl"},  // only a mathematical function has suffixed forms
           {"sincos", "sincos", "zr_sincos", "sincos"},
           {"heat", "heat", "heat", "heat"},
       }) {
    EXPECT_EQ(cid(name), spelled) << name;
    EXPECT_EQ(c_prefix(name, true), cone) << name;
    EXPECT_EQ(c_prefix(name, false), step) << name;
  }
}

TEST(Ir, NestingBeyondTheLimitIsRefused) {
  Sketch k;
  Ex deep = k.real(1);
  for (int i = 0; i < 100'000; ++i) deep = k.neg(deep);
  k.answer(val::Num{deep}, {});
  EXPECT_FALSE(c::emit(k.draft));
}

TEST(RangeChecks, MoveToTheCornersOfALoopThatHasSites) {
  Sketch k;
  val::Field u = k.read_field(k.add_port("u", field({3}, {1, 2, 3})));
  k.map_for(k.integer(0), [&](Ex i) { k.site_read(u, {k.ring(RingOp::Add, i, k.integer(9))}); });
  Unit unit = k.finish(Target::C, Width::F64);
  EXPECT_THAT(dump(unit, unit.body), testing::EndsWith(R"(If Bin(IGt, I(0), I(0))
  Ring(Add) rk0_z#10 I(0) I(9)
  Check(15) Bin(And, Bin(IGe, R(10), R(1)), Bin(ILe, R(10), Bin(ISub, Bin(IAdd, R(1), R(2)), I(1))))
  Ring(Add) rk2_z#11 Bin(ISub, I(0), I(1)) I(9)
  Check(15) Bin(And, Bin(IGe, R(11), R(1)), Bin(ILe, R(11), Bin(ISub, Bin(IAdd, R(1), R(2)), I(1))))
MapFor i#4 I(0)
  Let z#5 Bin(IAdd, R(4), I(9))
  Let q#6 I(0)
  Let c#7 R(5)
  Let h#8 Bin(ISub, Bin(IAdd, R(1), R(2)), I(1))
  Assign q#6 Bin(IAdd, Bin(IMul, R(6), R(2)), Bin(ISub, R(7), R(1)))
  Let t#9 Load(R(3), R(6))
)"));
  EXPECT_EQ(on_bytecode(k, Width::F64), "");
}

TEST(RangeChecks, StayWhereTheCornersProveNothing) {
  using At = const std::vector<Ex>&;
  struct Case {
    const char* name;
    bool stays;
    void (*body)(Sketch&, At, Ex site);
  };
  const Case cases[] = {
      {"product of two axes", false, [](Sketch& k, At x, Ex) { k.ring(RingOp::Mul, x[0], x[1]); }},
      {"square", true, [](Sketch& k, At x, Ex) { k.ring(RingOp::Mul, x[0], x[0]); }},
      {"site counter", true, [](Sketch& k, At x, Ex site) { k.ring(RingOp::Add, x[0], site); }},
      {"guarded", true,
       [](Sketch& k, At x, Ex) { k.ring(RingOp::Add, x[0], x[1], k.bin(ILt, x[0], x[1])); }},
      {"reassigned", true,
       [](Sketch& k, At x, Ex) {
         Ex y = k.let("y", x[0]);
         k.assign(y, k.bin(IMul, y, y));
         k.ring(RingOp::Add, y, x[1]);
       }},
      {"beside a break", true,
       [](Sketch& k, At x, Ex) {
         k.ring(RingOp::Add, x[0], x[1]);
         k.emit(stmt::Loop{{stmt::Break{}}});
       }},
      {"five axes", true,
       [](Sketch& k, At x, Ex) {
         for (Ex coordinate : x) k.ring(RingOp::Add, coordinate, coordinate);
       }},
  };
  for (const Case& test : cases) {
    Sketch k;
    k.map_box(std::vector(5, Axis{k.integer(-1), k.integer(3)}),
              [&](At x, Ex site) { test.body(k, x, site); });
    EXPECT_EQ(holds<stmt::Ring>(k.finish(Target::C, Width::F64).body.back()), test.stays)
        << test.name;
  }
}

TEST(CText, Literals) {
  EXPECT_EQ(c::c_lit(0.1, Width::F64), "1.00000000000000006e-1");
  EXPECT_EQ(c::c_lit(1, Width::F32), "1.00000000000000000e0f");
  EXPECT_EQ(c::c_int(2147483648), "2147483648LL");
}

TEST(CText, StencilAllocatesNothingAndVectorises) {
  Sketch k;
  heat_step(k, grid);
  std::string text = c::emit_step(k.finish(Target::C, Width::F64)).value();
  EXPECT_THAT(text, Not(HasSubstr("malloc")));
  EXPECT_THAT(test::compile_c(text, {"-O3", "-fopt-info-vec"}).err, HasSubstr("loop vectorized"));
}

TEST(CText, ScratchIsSizedOnlyWhereThatCanBeReplayed) {
  struct Case {
    const char* name;
    bool sized;
    Ex (*count)(Sketch&, Slot);
  };
  const Case cases[] = {
      {"branch on a chain of registers", true,
       [](Sketch& k, Slot u) {
         Ex n = k.let("n", k.integer(1));
         Ex big = k.let("big", k.bin(IGt, k.let("m", k.port(u, PortPart::Count)), n));
         k.emit(stmt::If{big, k.block([&] { k.assign(n, k.integer(40)); })});
         return n;
       }},
      {"sample of scratch", false,
       [](Sketch& k, Slot) {
         Ex plane = k.alloc("a", Ty::IntPlane, k.integer(1));
         k.emit(stmt::Store{plane, k.integer(0), k.integer(40)});
         Ex n = k.let("n", k.load(k.let("alias", plane), k.integer(0)));
         k.emit(stmt::Free{k.reg_of(plane)});
         return n;
       }},
      {"sample of an output", false,
       [](Sketch& k, Slot u) {
         Ex plane = k.let("a", k.port(u, PortPart::OutPlane));
         return k.bin(IAdd, k.conv(k.load(plane, k.integer(0)), Ty::Int), k.integer(40));
       }},
      {"result of a loop", false,
       [](Sketch& k, Slot) {
         Ex n = k.let("n", k.integer(0));
         k.emit(stmt::Loop{k.block([&] {
           k.assign(n, k.integer(40));
           k.emit(stmt::Break{});
         })});
         return n;
       }},
  };
  for (const Case& test : cases) {
    Sketch k;
    Ex plane =
        k.alloc("m", Ty::RealPlane, test.count(k, k.add_port("u", field({2}, {0, 0}), true)));
    k.emit(stmt::Store{plane, k.integer(39), k.real(1)});
    k.emit(stmt::Free{k.reg_of(plane)});
    EXPECT_EQ(c::emit_step(k.finish(Target::C, Width::F64))->contains("k_scratch"), test.sized)
        << test.name;
    EXPECT_EQ(in_c(k, Width::F64), "0 0") << test.name;
  }
}

TEST(CText, ConeNamedLikeALibraryFunction) {
  for (const char* name : {"y1", "gammaf", "index", "aligned"}) {
    Sketch k;
    k.draft.name = k.draft.cname = name;
    k.add_port("x", value::ArrayData::rank0({}, {0}));
    k.answer(val::Num{k.let("r", k.integer(4))}, value::Elem::integer());
    EXPECT_EQ(in_c(k, Width::F64), "4") << name;
  }
}

TEST(WgslText, Literals) {
  for (auto [value, text] : {std::pair{0.1f, "0.1f"},
                             {123.25f, "123.25f"},
                             {1e-4f, "0.0001f"},
                             {2.5e-7f, "2.5e-7f"},
                             {1e16f, "1e16f"},
                             {1200.0f, "1200.0f"},
                             {-0.0f, "-0.0f"},
                             {std::numeric_limits<float>::max(), "3.40282346e38f"},
                             {-std::numeric_limits<float>::max(), "-3.40282346e38f"},
                             {std::numeric_limits<float>::denorm_min(), "1e-45f"}}) {
    EXPECT_EQ(wgsl::float_literal(value), text);
  }
}

TEST(WgslText, ValidatorTakesEveryFiniteLiteral) {
  for (float value :
       {std::numeric_limits<float>::max(), std::nextafter(std::numeric_limits<float>::max(), 0.0f),
        -std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
        std::numeric_limits<float>::denorm_min()}) {
    std::string literal = wgsl::float_literal(value);
    EXPECT_EQ(test::validate_wgsl("const c: f32 = " + literal + ";"), "") << literal;
    EXPECT_EQ(std::strtof(literal.c_str(), nullptr), value) << literal;
  }
}

TEST(WgslText, ValidatorRejectsABarrierThatOnlySomeReach) {
  EXPECT_THAT(
      test::validate_wgsl("@compute @workgroup_size(2) fn f(@builtin(local_invocation_index) "
                          "i: u32) { if (i == 0u) { storageBarrier(); } }"),
      HasSubstr("uniform control flow"));
}

TEST(WgslText, StatedWholeNumbersAreNeverNarrowed) {
  Sketch constant;
  constant.let("t", constant.integer(INT64_MAX));
  Sketch table;
  table.emit(stmt::IntTable{table.reg("a", Ty::IntPlane), {1, INT64_MAX}});
  for (const Sketch* k : {&constant, &table}) {
    EXPECT_THAT(wgsl::emit_step(k->finish(Target::Wgsl, Width::F32)).error(),
                HasSubstr("states the whole number 9223372036854775807, outside the i32"));
  }
}

TEST(WgslText, ChannelSpansWorkgroupsUnlessItReadsItsOwnPlanes) {
  for (bool reads_back : {false, true}) {
    Sketch k;
    val::Field u = k.read_field(k.add_port("#n4", field({700}, std::vector<double>(700, 2))));
    Ex total = k.reduce(Reduction::Sum, u.planes[0], u.count, k.real(0));
    Ex plane = k.alloc("m", Ty::RealPlane, u.count);
    k.map_for(u.count, [&](Ex i) { k.emit(stmt::Store{plane, i, total}); });
    if (reads_back) k.let("t", k.load(plane, k.integer(0)));
    k.answer(val::Field{{plane}, u.count, u.box}, {});
    wgsl::Layout layout = wgsl::emit_channel(k.finish(Target::Wgsl, Width::F32))->layout;
    EXPECT_EQ(layout.spans_workgroups, !reads_back);
    EXPECT_EQ(layout.planes[0].name, "#n4");
    EXPECT_EQ(on_device(k, 700) + " @ 0 700", on_bytecode(k, Width::F32));
  }
}

TEST(Bytecode, InvariantsLeaveBothLoopsAndOnlyValuesAreSwept) {
  using bytecode::Op;
  Sketch k;
  val::Field u = k.read_field(k.add_port("u", grid));
  Ex plane = k.alloc("m", Ty::IntPlane, u.count);
  k.map_box(u.box, [&](const std::vector<Ex>& at, Ex site) {
    k.let("unread", k.bin(IOr, k.let("feeds", k.bin(IOr, at[0], at[1])), site));
    k.check(FailCode::Absent, k.bin(ILe, site, u.count));
    k.emit(stmt::Store{plane, site, k.bin(IXor, u.count, k.integer(5))});
  });
  bytecode::Program program = bytecode::compile(k.finish(Target::Bytecode, Width::F64)).value();
  auto first = [&](Op op) { return std::ranges::find(program.code, op, &bytecode::Ins::op); };
  EXPECT_EQ(first(Op::IOr), program.code.end());
  EXPECT_LT(first(Op::IXor), first(Op::JgeI));
  EXPECT_LT(first(Op::Check), first(Op::Store));
  EXPECT_EQ(first(Op::Store) + 1, first(Op::Next2));
}

TEST(Bytecode, WhatNoStepChangesIsWorkedOutBeforeTheFirstStep) {
  using bytecode::Op;
  Sketch k;
  Slot rate = k.add_port("rate", value::ArrayData::rank0({}, {0.5}));
  Slot x = k.add_port("x", value::ArrayData::rank0({}, {1.0}), true);
  Slot divisor = k.add_port("divisor", value::ArrayData::rank0({}, {2.0}));
  // The product of a port and a quotient of constants is the same at every step, and so is the
  // check of a port, which stays in the step so that it fails at the first.
  Ex scaled = k.bin(Mul, k.port(rate, PortPart::Scalar), k.bin(Div, k.real(8), k.real(3)));
  Ex by = k.port(divisor, PortPart::Scalar);
  k.check(FailCode::Absent, k.bin(Gt, by, k.real(0)));
  k.emit(stmt::PortSet{
      x, PortPart::Scalar, 0,
      k.bin(Add, k.bin(Mul, k.port(x, PortPart::Scalar), scaled), k.bin(Div, k.real(1), by))});
  bytecode::Program program = bytecode::compile(k.finish(Target::Bytecode, Width::F64)).value();
  const std::vector<bytecode::Ins>& code = program.steps.code;
  std::vector<Op> ops;
  for (const bytecode::Ins& ins : code) ops.push_back(ins.op);
  // The state's load, then what moved, then the step.
  EXPECT_EQ(ops, (std::vector{Op::Port, Op::Mov, Op::Port, Op::FGt, Op::Port, Op::FDiv, Op::FMul,
                              Op::FDiv, Op::Check, Op::FMul, Op::FAdd, Op::NextStep}));
  EXPECT_EQ(code.back().a, 8);
}

TEST(Bytecode, ARunCountsEachTurnOfALoopAsItsBody) {
  // A turn of the inner loop counts its body, and one of the outer loop only what lies outside the
  // inner one: the starts of the rows that the inner one reads and writes, and not its body again.
  auto instructions = [](std::size_t rows, std::size_t columns) {
    Sketch k;
    heat_step(k, field({rows, columns}, std::vector<double>(rows * columns)));
    return bytecode_instructions(k.finish(Target::Bytecode, Width::F64), k.inputs);
  };
  std::uint64_t none = instructions(2, 2);
  std::uint64_t square = instructions(66, 66);
  std::uint64_t wide = instructions(66, 130);
  std::uint64_t tall = instructions(130, 66);
  ASSERT_EQ((wide - square) % (64 * 64), 0);
  std::uint64_t inner = (wide - square) / (64 * 64);
  std::uint64_t outer = (tall - square) / 64 - 64 * inner;
  EXPECT_GT(inner, 10);
  EXPECT_GT(outer, 0);
  EXPECT_LT(outer, 2 * inner);
  EXPECT_EQ(square - none, 64 * (outer + 64 * inner));
}

TEST(Pipeline, EachTargetRunsItsPassesInOrder) {
  for (auto [target, expected] :
       {std::pair{Target::Bytecode,
                  "drop_unread_planes close_folds read_truths fuse_fold_readers settle_folds "
                  "carry_to_next_pass view_copies unswitch_early "
                  "sink_into_arms reduce_samples_in_place gather_folds fuse_sites unroll_loops "
                  "fold_constants fuse_rows join_loops "
                  "unswitch split_ranges tabulate_axes prove_rings make_serial add_sums_in_place "
                  "join_folds_to_maps keep_state_ranges "
                  "split_rows split_rows_at_bounds index_ranges drop_idle_copies carry_keys "
                  "walk_scans_with_readers join_exact_folds define_once write_in_place "
                  "store_in_one_share fold_once "},
        {Target::Wasm,
         "drop_unread_planes close_folds read_truths fuse_fold_readers settle_folds "
         "carry_to_next_pass "
         "view_copies unswitch_early sink_into_arms reduce_samples_in_place gather_folds "
         "fuse_sites unroll_loops fold_constants fuse_rows join_loops update_in_place unswitch "
         "split_ranges "
         "tabulate_axes prove_rings make_serial add_sums_in_place join_folds_to_maps "
         "keep_state_ranges split_rows "
         "split_rows_at_bounds jam_sites index_ranges drop_idle_copies carry_keys "
         "walk_scans_with_readers join_exact_folds write_in_place store_in_one_share fold_once "
         "plain_extremes add_tiles_where_made tell_written_spans flag_failures "},
        {Target::C,
         "drop_unread_planes close_folds read_truths fuse_fold_readers settle_folds "
         "carry_to_next_pass "
         "unswitch_early sink_into_arms reduce_samples_in_place gather_folds fuse_sites "
         "unroll_loops fold_constants fuse_rows join_loops unswitch split_ranges tabulate_axes "
         "prove_rings "
         "make_serial add_sums_in_place join_folds_to_maps split_rows split_rows_at_bounds "
         "index_ranges carry_keys "},
        {Target::Wgsl, "drop_unread_planes settle_folds index_ranges "}}) {
    Sketch k;
    heat_step(k, grid);
    Unit unit = k.finish(target, Width::F32);
    std::string passes;
    ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit&) {
      passes += std::string(pass) + " ";
    }));
    EXPECT_EQ(passes, expected) << spec::target_name(target);
  }
}

TEST(Pipeline, ShowsTheUnitAfterEachPass) {
  Sketch k;
  val::Field u = k.read_field(k.add_port("u", field({3}, {1, 2, 3})));
  Ex doubled = k.alloc("m", Ty::RealPlane, u.count);
  k.map_for(u.count, [&](Ex i) {
    k.emit(stmt::Store{doubled, i, k.bin(Mul, k.load(u.planes[0], i), k.real(2))});
  });
  k.write({k.reduce(Reduction::Sum, doubled, u.count, k.real(0))});
  Unit unit = k.finish(Target::Bytecode, Width::F64);
  std::string before = dump(unit, unit.body);
  std::string fused;
  ASSERT_TRUE(prepare(unit, Target::Bytecode, [&](std::string_view pass, const Unit& seen) {
    if (pass == "fuse_sites") fused = dump(seen, seen.body);
  }));
  const std::string ports = R"(Let n#0 Port(0, Count)
Let s#1 Port(0, Start(0))
Let e#2 Port(0, Ext(0))
Let p#3 Port(0, Plane(0))
)";
  EXPECT_EQ(before, ports + R"(Alloc m#4 R(0)
MapFor i#5 R(0)
  Store R(4) R(5) Bin(Mul, Load(R(3), R(5)), F(2.0))
Let acc#6 F(0.0)
MapReduce(Sum) i#7 acc#6 R(0) Load(R(4), R(7))
PortSet(1, Scalar) R(6)
)");
  // The fused loop makes no plane, but checks that one of its size could have been held, by a
  // limit that depends on the machine.
  EXPECT_THAT(fused, testing::StartsWith(ports + "Check(24) Bin(ILe, R(0), I("));
  EXPECT_THAT(fused, testing::EndsWith(R"())
Let acc#6 F(0.0)
For i#5 I(0) R(0)
  Assign acc#6 Bin(Add, R(6), Bin(Mul, Load(R(3), R(5)), F(2.0)))
PortSet(1, Scalar) R(6)
)"));
  EXPECT_EQ(on_bytecode(k, Width::F64), "12");
}

/// The unit as `fuse_sites` leaves it.
std::string after_fusion(Unit unit) {
  std::string fused;
  Result<> prepared = prepare(unit, Target::Bytecode, [&](std::string_view pass, const Unit& seen) {
    if (pass == "fuse_sites") fused = dump(seen, seen.body);
  });
  return prepared ? fused : prepared.error();
}

TEST(Pipeline, ClausesThatPaintAFieldDoTheWorkOfTheLoopThatReadsIt) {
  Sketch k;
  val::Field u = k.read_field(k.add_port("u", field({4}, {1, 2, 3, 4}, {1})));
  Ex painted = k.alloc("p", Ty::RealPlane, u.count);
  Ex total = k.alloc("s", Ty::RealPlane, u.count);
  for (auto [start, extent] : {std::pair{1, 1}, {2, 3}}) {
    k.map_box({{k.integer(start), k.integer(extent)}}, [&](const std::vector<Ex>& at, Ex) {
      Ex position = k.let("q", k.bin(ISub, at[0], u.box[0].start));
      Ex value = start == 1 ? k.real(10) : k.bin(Mul, k.real(2), k.load(u.planes[0], position));
      k.emit(stmt::Store{painted, position, value});
    });
  }
  k.map_for(u.count, [&](Ex i) {
    k.emit(stmt::Store{total, i, k.bin(Add, k.load(u.planes[0], i), k.load(painted, i))});
  });
  k.emit(stmt::Free{k.reg_of(painted)});
  k.answer(val::Field{{total}, u.count, u.box, true}, value::Elem::real());
  std::string fused = after_fusion(k.finish(Target::Bytecode, Width::F64));
  // The painted plane is never made: each clause's loop adds its own sites to the port's.
  EXPECT_THAT(fused, testing::EndsWith(R"())
Alloc s#5 R(0)
Let n#6 I(1)
MapBox o#7 x#8 b#9 R(6) I(1) I(1)
  Let q#10 Bin(ISub, R(9), R(1))
  Store R(5) R(10) Bin(Add, Load(R(3), R(10)), F(10.0))
Let n#11 I(3)
MapBox o#12 x#13 b#14 R(11) I(2) I(3)
  Let q#15 Bin(ISub, R(14), R(1))
  Store R(5) R(15) Bin(Add, Load(R(3), R(15)), Bin(Mul, F(2.0), Load(R(3), R(15))))
)"));
  EXPECT_EQ(on_bytecode(k, Width::F64), "11 6 9 12 @ 1 4");
  EXPECT_EQ(in_c(k, Width::F64), on_bytecode(k, Width::F64));
}

TEST(Pipeline, AProducerFailsBeforeTheChecksThatComeBeforeItsFusedConsumer) {
  Sketch k;
  Slot slot = k.add_port("u", field({3}, {1, 2, 3}));
  val::Field u = k.read_field(slot);
  Slot limit = k.add_port("limit", value::ArrayData::rank0(value::Elem::real(), {2.0}));
  Ex doubled = k.alloc("m", Ty::RealPlane, u.count);
  Ex wide_enough = k.bin(Lt, k.port(limit, PortPart::Scalar), k.real(1));
  k.map_for(u.count, [&](Ex i) {
    k.emit(stmt::If{k.bin(IGt, u.count, k.integer(0)),
                    {stmt::Check{FailCode::SiteRead, wide_enough, std::nullopt, "site"}}});
    k.emit(stmt::Store{doubled, i, k.bin(Mul, k.load(u.planes[0], i), k.real(2))});
  });
  k.check(FailCode::FieldsDiffer, k.bin(IEq, u.box[0].start, k.integer(1)));
  Ex total = k.alloc("s", Ty::RealPlane, u.count);
  k.map_for(u.count, [&](Ex i) {
    k.emit(stmt::Store{total, i, k.bin(Add, k.load(u.planes[0], i), k.load(doubled, i))});
  });
  k.emit(stmt::Free{k.reg_of(doubled)});
  k.answer(val::Field{{total}, u.count, u.box, true}, value::Elem::real());
  std::string fused = after_fusion(k.finish(Target::Bytecode, Width::F64));
  EXPECT_THAT(fused, testing::EndsWith(R"())
If Bin(IGt, R(0), I(0))
  If Bin(IGt, R(0), I(0))
    Check(15) Bin(Lt, Port(1, Scalar), F(1.0))
Check(2) Bin(IEq, R(1), I(1))
Alloc s#6 R(0)
MapFor i#5 R(0)
  Store R(6) R(5) Bin(Add, Load(R(3), R(5)), Bin(Mul, Load(R(3), R(5)), F(2.0)))
)"));
  // Both checks fail, and the producer's is the first, as it was before the two loops were one.
  EXPECT_EQ(on_bytecode(k, Width::F64), sentence(FailCode::SiteRead));
}

}  // namespace
}  // namespace sorvel::kernel::lower
