// The states that a run of many steps carries from one step to the next in registers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "platform/os/pool.h"
#include "platform/wasm/module/decode.h"
#include "sorvel-jit/engine.h"
#include "sorvel-jit/wasm/generate.h"
#include "sorvel/kernel/lower/carried_states.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/step_counters.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"
#include "tests/lowering/optimised.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel::kernel::lower {
namespace {

namespace engine = sorvel_jit::engine;
using sorvel_jit::wasm::at_word;
using sorvel_jit::wasm::Layout;
using value::Value;

constexpr std::string_view states = R"(fiber Walk = (count: Int, at: Real)
fiber Lamp = (m: Real, on: Bool)
fiber Hop = (place: Vector<Real, 2>, landed: Bool, lamp: Lamp, hops: Int)
state x = 1.0
state t = 0
state on = false
state p = vec(1.0, 0.0, 0.0)
state w = complex(0.3, 0.1)
state k = Walk(0, 1.0)
state turn = mat(vec(0.6, -0.8), vec(0.8, 0.6))
state lamp = Lamp(1.0, true)
state hop = Hop(vec(0.0, 1.0), false, Lamp(0.5, false), 0)
state u = for i in 0..8 { 1.0 * i }
state q = for i in 0..3 { vec(1.0 * i, 0.5) }
state c = for (i, j) in [2, 2] { i + 2 * j + 1 }
state flags = for i in 0..4 { i > 1 }
state lamps = for i in 0..3 { Lamp(1.0 * i, i == 1) }
state waves = for i in 0..3 { complex(0.5 * i, 0.25) }
)";

/// The offsets of the words that a module's `run` loads as an I64 inside a loop, and outside any.
struct WordLoads {
  std::set<std::uint64_t> in_loops;
  std::set<std::uint64_t> outside;
  std::map<std::uint64_t, std::size_t> times;  ///< How many loads name each word, anywhere.
};

WordLoads word_loads(const platform::wasm::Bytes& module) {
  using platform::wasm::Op;
  WordLoads loads;
  Result<platform::wasm::Decoded> decoded = platform::wasm::decode(module);
  if (!decoded) return loads;
  for (platform::wasm::Decoded::Function& function : decoded->functions) {
    if (function.name != sorvel_jit::wasm::run_export) continue;
    platform::wasm::Reader& code = function.body;
    for (std::size_t groups = code.count(); groups > 0; --groups) {
      code.unsigned_number();
      code.byte();
    }
    std::vector<bool> loops_open;  // Whether each open block is a loop.
    while (!code.at_end() && !code.overran()) {
      Op op = code.opcode();
      auto is = [op](std::initializer_list<Op> ops) {
        return std::ranges::find(ops, op) != ops.end();
      };
      if (is({Op::Block, Op::Loop, Op::If})) {
        code.byte();
        loops_open.push_back(op == Op::Loop);
      } else if (op == Op::End && !loops_open.empty()) {
        loops_open.pop_back();
      } else if (is({Op::Br, Op::BrIf, Op::Call, Op::LocalGet, Op::LocalSet, Op::LocalTee})) {
        code.unsigned_number();
      } else if (is({Op::I32Const, Op::I64Const})) {
        code.signed_number();
      } else if (op == Op::F32Const) {
        code.little_endian(4);
      } else if (op == Op::F64Const) {
        code.little_endian(8);
      } else if (op == Op::MemoryCopy) {
        code.little_endian(2);
      } else if (op >= Op::I32Load && op <= Op::I32Store8) {
        code.unsigned_number();
        std::uint64_t offset = code.unsigned_number();
        if (op != Op::I64Load) continue;
        bool in_loop = std::ranges::find(loops_open, true) != loops_open.end();
        (in_loop ? loads.in_loops : loads.outside).insert(offset);
        ++loads.times[offset];
      }
    }
  }
  return loads;
}

std::string names_of(const Unit& unit, const std::vector<Slot>& slots) {
  return base::join(slots, " ", [&](Slot slot) { return unit.port(slot).name; });
}

/// The kernel of the first update, compiled for `target` to take the steps of a run.
Result<std::unique_ptr<engine::Kernel>> step_kernel(const Lowered& lowered, Target target) {
  return engine::compile(spec::Realization::faithful(target, Width::F64), engine::Purpose::Step,
                         [&](spec::Realization) { return lowered.batch(target); });
}

/// Gives the kernel each port as the evaluator holds it and readies the fields that it writes:
/// the slots that it writes.
std::vector<Slot> given_ports(engine::Kernel& kernel, const Lowered& lowered) {
  std::vector<Slot> written;
  for (const PortSlot& port : kernel.ports()) {
    Slot slot(&port - kernel.ports().data());
    const Value& given = *lowered.evaluator.port(port.name);
    EXPECT_TRUE(kernel.give(slot, given)) << port.name;
    if (!port.written) continue;
    written.push_back(slot);
    if (port.is_field()) {
      EXPECT_TRUE(kernel.prepare_output(slot, given.as_array().space())) << port.name;
    }
  }
  return written;
}

/// The module of the first update of `document`, whose run takes many steps and shares no loop
/// out. Its tables of constants, if any, all stand at one place past the ports.
Result<platform::wasm::Bytes> steps_module(std::string_view document) {
  Lowered lowered(document);
  Unit unit = TRY(lowered.batch(Target::Wasm));
  TRY(prepare(unit, Target::Wasm));
  if (carried_states(unit).empty()) return base::fail("the update carries no state");
  return module_of(unit);
}

TEST(CarriedStates, ASingleStateAndAFieldOfAnyFiberAreCarried) {
  struct Case {
    std::string_view update;
    std::string_view carried;
  };
  const Case cases[] = {
      {"x <- x + 0.5 * x, t <- t + 1", "x t"},
      {"p <- p + 0.01 * vec(1 of p, -(0 of p), 0.0)", "p"},
      {"w <- w * w * 0.5 + complex(0.2, 0.4)", "w"},
      {"k <- Walk(count of k + 3, at of k * 0.5), turn <- turn * turn", "k turn"},
      {"on <- not on, t <- t + 1", "t on"},
      {"lamp <- Lamp(m of lamp, not (on of lamp)), w <- w * w", "w lamp"},
      {"u <- u * 0.5", "u"},
      {"x <- x + sum(u), u <- u * 0.5", "x u"},
      {"q <- for i in 0..3 { q[i] * 0.5 }, c <- c * 2", "q c"},
      {"flags <- for i in 0..4 { not flags[i] }, x <- x * 0.5", "x flags"},
      {"lamps <- for i in 0..3 { Lamp(m of lamps[i], not (on of lamps[i])) }", "lamps"},
  };
  for (auto [update, carried] : cases) {
    SCOPED_TRACE(update);
    Lowered lowered(base::format("{}every none {{ {} }}\n", states, update));
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      Result<Unit> lowered_unit = lowered.batch(target);
      ASSERT_TRUE(lowered_unit) << lowered_unit.error();
      Unit unit = *std::move(lowered_unit);
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_EQ(names_of(unit, carried_states(unit)), carried) << dump(unit, unit.body);
    }
  }
}

TEST(CarriedStates, AnIntStateThatEachStepMovesByConstantsIsACounter) {
  struct Case {
    std::string_view update;
    /// Each as its state, what a step adds to it and what its rings reach.
    std::string_view counters;
  };
  const Case cases[] = {
      {"x <- x * 0.5, t <- t + 1", "t 0..1 1..1"},
      // Chosen by a test of another state, or kept: a step adds 0 or 3.
      {"x <- x * 0.5, t <- if x > 0.25 then t + 3 else t", "t 0..3 3..3"},
      // A leaf of a product, taken down by either of two constants or raised through a sum that
      // is not written.
      {"k <- Walk(if at of k > 1.0 then count of k - 2 else 1 + (count of k - 3), at of k * 0.5)",
       "k -2..0 -3..-2"},
      {"x <- x * 0.5, t <- if t + 5 > 9 then t - 1 else t", "t -1..0 -1..-1"},
      // A product, a sum with another Int or a constant that a step may set are no counts.
      {"x <- x * 0.5, t <- t * 2", ""},
      {"x <- x * 0.5, t <- t + t", ""},
      {"x <- x * 0.5, t <- if x > 0.25 then 0 else t + 1", ""},
  };
  for (auto [update, expected] : cases) {
    SCOPED_TRACE(update);
    Lowered lowered(base::format("{}every none {{ {} }}\n", states, update));
    Unit unit = lowered.batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    std::vector<StepCounter> counters = step_counters(unit, carried_states(unit));
    std::string found = base::join(counters, ", ", [&](const StepCounter& counter) {
      return base::format("{} {}..{} {}..{}", unit.port(counter.slot).name, counter.moved.least,
                          counter.moved.greatest, counter.reached.least, counter.reached.greatest);
    });
    EXPECT_EQ(found, expected) << dump(unit, unit.body);
  }
}

TEST(CarriedStates, AComplexStateSteppedByItsExponentialIsCarriedWithTheLibrarysTwoParts) {
  struct Case {
    std::string_view update;
    std::string_view carried;
  };
  const Case cases[] = {
      {"w <- w * exp(complex(-0.01 * (re of w), 0.3))", "w"},
      {"w <- exp(complex(0.0, 0.5) * w), x <- x + re of w", "x w"},
      {"waves <- for i in 0..3 { waves[i] * exp(complex(0.0, 0.1 * i)) }", "waves"},
  };
  for (auto [update, carried] : cases) {
    SCOPED_TRACE(update);
    Lowered lowered(base::format("{}every none {{ {} }}\n", states, update));
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Result<Unit> lowered_unit = lowered.batch(target);
      ASSERT_TRUE(lowered_unit) << lowered_unit.error();
      Unit unit = *std::move(lowered_unit);
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_EQ(names_of(unit, carried_states(unit)), carried) << dump(unit, unit.body);
      // Both parts of the library's exponential, and neither an exponential of a Real nor a sine.
      std::string text = dump(unit, unit.body);
      EXPECT_NE(text.find("Call(ExpRe, "), std::string::npos) << text;
      EXPECT_NE(text.find("Call(ExpIm, "), std::string::npos) << text;
      EXPECT_EQ(text.find("Call(Exp, "), std::string::npos) << text;
      EXPECT_EQ(text.find("Call(Sin, "), std::string::npos) << text;
    }
  }
}

TEST(CarriedStates, AListWrittenOutAndReadOnlyAtConstantsTakesNoScratch) {
  struct Case {
    std::string_view update;
    bool takes_scratch;
  };
  const Case cases[] = {
      // A half step held as a List, and a List state written whole from it.
      {"h := [l[0] * 0.5, l[1] + 1.0, l[2]]\n  l <- [h[1], h[2], h[0] + h[1]]", false},
      // The slope that a function gives as a List.
      {"s := spread(x)\n  x <- x + 0.01 * (s[0] - s[2])", false},
      // A List inside each site of a field.
      {"u <- for i in 0..8 {\n    pair := [u[i] * 2.0, u[i] + 1.0]\n    pair[0] * pair[1]\n  }",
       false},
      // Read at an index of the site, it is a plane.
      {"u <- for i in 0..8 {\n    pair := [u[i] * 2.0, u[i] + 1.0]\n    pair[mod(i, 2)]\n  }",
       true},
  };
  for (auto [update, takes_scratch] : cases) {
    SCOPED_TRACE(update);
    Lowered lowered(
        base::format("{}state l = [1.0, 2.0, 3.0]\nspread(a) = [a, 2.0 * a, 3.0 * a]\n"
                     "every none {{\n  {}\n}}\n",
                     states, update));
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Result<Unit> lowered_unit = lowered.batch(target);
      ASSERT_TRUE(lowered_unit) << lowered_unit.error();
      Unit unit = *std::move(lowered_unit);
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_EQ(holds<stmt::Alloc>(unit.body), takes_scratch) << dump(unit, unit.body);
    }
  }
}

TEST(CarriedStates, FieldsChosenWholeByATestTakeNoScratch) {
  const std::string_view updates[] = {
      // Each arm a product with a Bool leaf, written straight to the port's bytes.
      "lamps <- for i in 0..3 {\n    l := lamps[i]\n"
      "    if m of l > 1.0 then Lamp(m of l * 0.5, not (on of l)) else Lamp(m of l + 1.0, on of "
      "l)\n"
      "  }",
      "waves <- for i in 0..3 {\n    z := waves[i] * complex(0.9, 0.1)\n"
      "    if abs(z) > 1.0 then complex(0.5, 0.0) else z\n  }",
      // A field of Bools beside a field of vectors, each written where the port holds it.
      "q <- for i in 0..3 { if 0 of q[i] > 0.5 then q[i] * 0.5 else q[i] + vec(0.1, 0.0) },\n"
      "  flags <- for i in 0..4 { i == 0 or 0 of q[mod(i, 3)] > 0.25 }",
  };
  for (std::string_view update : updates) {
    SCOPED_TRACE(update);
    Lowered lowered(base::format("{}every none {{\n  {}\n}}\n", states, update));
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit unit = lowered.batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      // The only scratch is that of the Bool planes as read, which a read widens to Reals.
      bool takes_scratch = any_statement(unit.body, [&](const Stmt& statement) {
        const auto* alloc = statement.as<stmt::Alloc>();
        return statement.as<stmt::Copy>() || statement.as<stmt::OutCopy>() ||
               (alloc && !unit.reg(alloc->reg).name.starts_with("p"));
      });
      EXPECT_FALSE(takes_scratch) << spec::target_name(target) << "\n" << dump(unit, unit.body);
    }
  }
}

TEST(CarriedStates, ABoolPlaneReadAtTheSiteOfItsMapOrInAWideMapIsReadWhereThePortHoldsIt) {
  struct Case {
    std::string_view update;
    bool widened;  ///< Whether a plane of Reals is filled from the port's bytes.
    std::string_view board_box = "[2, 2]";
  };
  const Case cases[] = {
      // A product with a Bool, read whole at the site and chosen by a test.
      {"lamps <- for i in 0..3 {\n    l := lamps[i]\n"
       "    if m of l > 1.0 then Lamp(m of l * 0.5, not (on of l)) else Lamp(m of l + 1.0, on of l)"
       "\n  }",
       false},
      // A field of Bools read at the sites of two maps of different lengths.
      {"q <- for i in 0..3 { if flags[i] then q[i] * 0.5 else q[i] + vec(0.1, 0.0) },\n"
       "  flags <- for i in 0..4 { not flags[i] }",
       false},
      // Beside the site, where a step's loads of bytes would straddle what the step before stored.
      {"flags <- for i in 0..4 { flags[mod(i + 1, 4)] != flags[i] }", true},
      {"lamps <- for i in 0..3 { Lamp(m of lamps[i], on of lamps[2 - i]) }", true},
      // A board so wide that the step before stored its bytes long before a step reads them, and
      // one just too small for that.
      {"board <- for (i, j) in [128, 130] {\n"
       "    board[mod(i - 1, 128), j] != (board[i, j] or board[i, mod(j + 1, 130)])\n  }",
       false, "[128, 130]"},
      {"board <- for (i, j) in [127, 129] {\n"
       "    board[mod(i - 1, 127), j] != (board[i, j] or board[i, mod(j + 1, 129)])\n  }",
       true, "[127, 129]"},
  };
  for (auto [update, widened, board_box] : cases) {
    SCOPED_TRACE(update);
    Lowered lowered(
        base::format("{}state board = for (i, j) in {} {{ i == j }}\n"
                     "every none {{\n  {}\n}}\n",
                     states, board_box, update));
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit unit = lowered.batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      bool widens = any_statement(unit.body, [&](const Stmt& statement) {
        const auto* alloc = statement.as<stmt::Alloc>();
        return alloc && unit.reg(alloc->reg).name.starts_with("p");
      });
      EXPECT_EQ(widens, widened) << spec::target_name(target) << "\n" << dump(unit, unit.body);
    }
  }
}

TEST(CarriedStates, ARunOfManyStepsReadsTheBoxesOfItsFieldsOnceBeforeItsFirstStep) {
  // A site loop whose bound each step loaded afresh was one whose passes the optimiser would not
  // run side by side, which made all-pairs gravity by a derived field three times slower.
  const std::string_view documents[] = {
      // A derived field of vectors over a map of the state, read by two updates through a local.
      "state pos = for i in 0..37 { vec(cos(0.7 * i), sin(0.7 * i), 0.01 * i) }\n"
      "state vel = for i in 0..37 { vec(0.0, 0.0, 0.0) }\n"
      "accel = for p in pos {\n"
      "  reduce a := vec(0.0, 0.0, 0.0) for j in 0..37 {\n"
      "    d := pos[j] - p\n"
      "    r := sqrt(dot(d, d) + 0.01)\n"
      "    a + d / (r * r * r)\n"
      "  }\n"
      "}\n"
      "every none {\n"
      "  kicked := vel + 0.01 * accel\n"
      "  vel <- kicked\n"
      "  pos <- pos + 0.01 * kicked\n"
      "}\n",
      // A derived field of Reals that one update reads twice.
      "state xs = for i in 0..23 { sin(1.3 * i) }\n"
      "push = for x in xs { reduce s := 0.0 for j in 0..23 { s + 1.0 / (1.0 + (x - xs[j])^2) } }\n"
      "every none { xs <- xs + 0.005 * push + 0.005 * push }\n",
      // A plate, whose box has two axes.
      "state u = for (i, j) in [9, 7] { sin(0.1 * i) * cos(0.2 * j) }\n"
      "row = for (i, j) in [9, 7] { reduce s := 0.0 for k in 0..7 { s + u[i, k] * u[i, j] } }\n"
      "every none { u <- u + 0.001 * row }\n",
  };
  for (std::string_view document : documents) {
    SCOPED_TRACE(document);
    Lowered lowered(document);
    Unit unit = lowered.batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    ASSERT_FALSE(carried_states(unit).empty());
    Layout layout(unit);
    auto no_tables = [](const value::Plane&) -> Result<sorvel_jit::wasm::Address> {
      return base::fail("no table");
    };
    Result<platform::wasm::Bytes> module =
        sorvel_jit::wasm::generate(unit, layout, SharedLoops(), no_tables);
    ASSERT_TRUE(module) << module.error();
    WordLoads loads = word_loads(*module);
    std::size_t boxes_read = 0;
    for (std::size_t index = 0; index < unit.ports.size(); ++index) {
      const PortSlot& port = unit.port(Slot(index));
      if (!port.is_field()) continue;
      std::vector<std::pair<PortPart, std::size_t>> words = {{PortPart::Count, 0}};
      for (std::size_t axis = 0; axis < port.rank; ++axis) {
        words.emplace_back(PortPart::Start, axis);
        words.emplace_back(PortPart::Ext, axis);
      }
      for (auto [part, position] : words) {
        std::uint64_t word = at_word(layout.ports().of(Slot(index), part, position));
        EXPECT_FALSE(loads.in_loops.contains(word)) << port.name << " word " << word;
        boxes_read += loads.outside.contains(word);
      }
    }
    EXPECT_GT(boxes_read, 0u);
  }
}

TEST(CarriedStates, AFieldWrittenInPlaceIsReadAndStoredThroughThePlaneLoadedOnce) {
  // A rod drawn toward its prefix sum stored its sites one at a time: its plane was loaded for the
  // reads before the scan took its scratch and again for the stores after it, so the optimiser
  // took the two for planes that may overlap, and found them the same at run time.
  const std::string_view documents[] = {
      "state u = for i in 0..40 { 0.5 + 0.4 * sin(0.3 * i) }\n"
      "every none {\n"
      "  front := fold s := 0.0 for i in 0..40 { s + u[i] }\n"
      "  u <- for i in 0..40 { 0.9 * u[i] + 0.1 * front[i + 1] / (i + 1) }\n"
      "}\n",
      // A cube drawn toward its sums down its depth, a plane in scratch.
      "state c = for (k, i, j) in [4, 12, 12] { 0.01 * mod(k + i * j, 100) }\n"
      "every none {\n"
      "  plane := for (i, j) in [12, 12] { sum(for k in 0..4 { c[k, i, j] }) / 4 }\n"
      "  c <- for (k, i, j) in [4, 12, 12] { 0.9 * c[k, i, j] + 0.1 * plane[i, j] }\n"
      "}\n",
      // A plate of vectors, of two planes, drawn toward its rows' means through a function.
      "state w = for (i, j) in [6, 16] { vec(sin(0.2 * i + 0.1 * j), cos(0.3 * j)) }\n"
      "towards(a, b) = 0.8 * a + 0.2 * b\n"
      "every none {\n"
      "  means := for i in 0..6 { sum(for j in 0..16 { w[i, j] }) / 16.0 }\n"
      "  w <- for (i, j) in [6, 16] { towards(w[i, j], means[i]) }\n"
      "}\n",
  };
  auto no_tables = [](const value::Plane&) -> Result<sorvel_jit::wasm::Address> {
    return base::fail("no table");
  };
  for (std::string_view document : documents) {
    SCOPED_TRACE(document);
    Lowered lowered(document);
    Unit unit = lowered.batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    Layout layout(unit);
    std::vector<std::uint64_t> planes;
    for (std::size_t index = 0; index < unit.ports.size(); ++index) {
      const PortSlot& port = unit.port(Slot(index));
      for (std::size_t leaf = 0; port.in_place && leaf < port.dim(); ++leaf) {
        planes.push_back(at_word(layout.ports().of(Slot(index), PortPart::OutPlane, leaf)));
      }
    }
    ASSERT_FALSE(planes.empty());
    // A run of many steps, and a step a run whose loops are shared out.
    for (const SharedLoops& shared : {SharedLoops(), shared_loops(unit)}) {
      Result<platform::wasm::Bytes> module =
          sorvel_jit::wasm::generate(unit, layout, shared, no_tables);
      ASSERT_TRUE(module) << module.error();
      WordLoads loads = word_loads(*module);
      for (std::uint64_t word : planes) {
        EXPECT_EQ(loads.times[word], 1U) << "word " << word;
        EXPECT_FALSE(loads.in_loops.contains(word)) << "word " << word;
      }
    }
  }
}

TEST(CarriedStates, TheSecondStepOfEachPassOfARunTakesWhatTheFirstWroteFromRegisters) {
  // Three bodies pulling on each other stepped a seventh slower than their C once a pass held two
  // steps: the site loops were unrolled after the last pass that forwards stores, so the second
  // step loaded in pairs the places that the first had stored one by one and in pairs, and each
  // such load waited for both stores to reach the cache.
  constexpr std::string_view bodies =
      "origin = [vec(1.0, 0.0), vec(-0.5, 0.8), vec(-0.5, -0.8)]\n"
      "state p = for i in 0..3 { origin[i] }\n"
      "state v = for i in 0..3 { vec(-(1 of origin[i]), 0 of origin[i]) * 0.5 }\n"
      "force(i) = sum(for j in 0..3 {\n"
      "  if j == i then vec(0.0, 0.0) else (p[j] - p[i]) / (norm(p[j] - p[i]) ^ 3)\n"
      "})\n";
  const std::string documents[] = {
      // The pull as a sum of vectors, with a test of the site in each pair.
      base::format("{}every none {{\n"
                   "  v <- for i in 0..3 {{ v[i] + 0.0001 * force(i) }}\n"
                   "  p <- for i in 0..3 {{ p[i] + 0.0001 * v[i] }}\n"
                   "}}\n",
                   bodies),
      // The same kick through a local that both updates read.
      base::format("{}every none {{\n"
                   "  kicked := for i in 0..3 {{ v[i] + 0.0001 * force(i) }}\n"
                   "  v <- kicked\n"
                   "  p <- for i in 0..3 {{ p[i] + 0.0001 * kicked[i] }}\n"
                   "}}\n",
                   bodies),
      // The pull by `reduce`, which keeps its accumulator at the site itself.
      "state p = for i in 0..3 { vec(cos(2.0 * i), sin(2.0 * i)) }\n"
      "state v = for i in 0..3 { vec(0.0, 0.0) }\n"
      "every none {\n"
      "  v <- for i in 0..3 {\n"
      "    v[i] + 0.001 * (reduce a := vec(0.0, 0.0) for j in 0..3 {\n"
      "      if j != i then a + (p[j] - p[i]) / norm(p[j] - p[i]) ^ 3 else a\n"
      "    })\n"
      "  }\n"
      "  p <- for i in 0..3 { p[i] + 0.001 * v[i] }\n"
      "}\n",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    Result<platform::wasm::Bytes> module = steps_module(document);
    ASSERT_TRUE(module) << module.error();
    EXPECT_EQ(stored_words_loaded_again(*module), 0U);
  }
}

TEST(CarriedStates, AListOfAFixedLengthStaysInRegistersFromStepToStep) {
  // A List written whole is a field of a site an item. Its reads stood over the box that the host
  // gave, which the optimiser could not take for the one that the step before had written, so each
  // step loaded its items from memory again, on the chain from one step to the next.
  const std::string_view documents[] = {
      "state p = [1.0, 1.0, 1.0]\n"
      "every none {\n"
      "  p <- [p[0] + 0.01 * (p[1] - p[0]), p[1] + 0.01 * (p[0] * (28.0 - p[2]) - p[1]),\n"
      "    p[2] + 0.01 * (p[0] * p[1] - 2.5 * p[2])]\n"
      "}\n",
      // Through a List of the half step, and a function of a List.
      "state p = [1.0, 0.0]\n"
      "slope(q) = [q[1], 2.0 * (1.0 - q[0] * q[0]) * q[1] - q[0]]\n"
      "every none {\n"
      "  s := slope(p)\n"
      "  h := [p[0] + 0.005 * s[0], p[1] + 0.005 * s[1]]\n"
      "  p <- [p[0] + 0.01 * slope(h)[0], p[1] + 0.01 * slope(h)[1]]\n"
      "}\n",
      // Items of two leaves each, and an Int List beside them.
      "state w = [complex(1.0, 0.0), complex(0.0, 0.5)]\n"
      "state q = [vec(1.0, 0.0), vec(0.0, 1.0)]\n"
      "state c = [1, 2]\n"
      "every none {\n"
      "  w <- [w[0] * complex(0.99, 0.05) + 0.01 * w[1], w[1] * complex(0.98, -0.1)]\n"
      "  q <- [q[0] + 0.05 * vec(-(1 of q[1]), 0 of q[1]), q[1] * 0.99]\n"
      "  c <- [c[1], c[0]]\n"
      "}\n",
      // Lists that an `each` writes over Lists of indices, rising, falling and by twos: each item
      // is worked out from its place, with no table of the indices to load.
      "state prey = [1.0, 1.2, 0.8, 1.1]\n"
      "state hunters = [0.5, 0.4, 0.6, 0.5]\n"
      "every none {\n"
      "  prey <- each k in [0, 1, 2, 3] { prey[k] * (1.0 - 0.01 * hunters[mod(k + 3, 4)]) }\n"
      "  hunters <- each k in [6, 4, 2, 0] {\n"
      "    hunters[div(k, 2)] * (0.99 + 0.01 * prey[3 - div(k, 2)])\n"
      "  }\n"
      "}\n",
  };
  for (std::string_view document : documents) {
    SCOPED_TRACE(document);
    Result<platform::wasm::Bytes> module = steps_module(document);
    ASSERT_TRUE(module) << module.error();
    EXPECT_EQ(loads_in_loops(*module), 0U);
  }
}

TEST(CarriedStates, ItemsThatEachFoldOverTheirOwnListRunSideBySide) {
  // The walk over the List's items was bounded by its count, and the loop over the items by its
  // extent, two words that the optimiser could not take for one; in a run of many steps of items
  // of several planes it then could not see that the walk runs wherever the item loop does, and
  // took one item at a time, each fold in a scalar chain.
  const std::string_view documents[] = {
      "fiber Bird = (at: Vector<Real, 2>, speed: Vector<Real, 2>)\n"
      "state flock = [Bird(vec(0.0, 0.0), vec(1.0, 0.0)), Bird(vec(1.0, 0.2), vec(0.0, 1.0)),\n"
      "  Bird(vec(0.5, 1.0), vec(-1.0, 0.0)), Bird(vec(-0.4, 0.6), vec(0.0, -1.0)),\n"
      "  Bird(vec(0.2, -0.8), vec(0.5, 0.5)), Bird(vec(-1.0, -0.3), vec(-0.5, 0.5))]\n"
      "every none {\n"
      "  flock <- each b in flock {\n"
      "    push := reduce a := vec(0.0, 0.0) for o in flock { a + 0.05 * (at of o - at of b) }\n"
      "    Bird(at of b + 0.001 * (speed of b), speed of b + 0.001 * push)\n"
      "  }\n"
      "}\n",
      // Birds through a function of two birds, kept apart under an `if`.
      "fiber Bird = (at: Vector<Real, 2>, speed: Vector<Real, 2>)\n"
      "state flock = [Bird(vec(0.0, 0.0), vec(1.0, 0.0)), Bird(vec(1.0, 0.2), vec(0.0, 1.0)),\n"
      "  Bird(vec(0.5, 1.0), vec(-1.0, 0.0)), Bird(vec(-0.4, 0.6), vec(0.0, -1.0)),\n"
      "  Bird(vec(0.2, -0.8), vec(0.5, 0.5))]\n"
      "apart(a: Bird, b: Bird) = {\n"
      "  d := at of a - at of b\n"
      "  if dot(d, d) < 0.04 then d * 0.5 else 0.05 * (speed of b - speed of a)\n"
      "}\n"
      "every none {\n"
      "  flock <- each b in flock {\n"
      "    push := reduce a := vec(0.0, 0.0) for o in flock { a + apart(b, o) }\n"
      "    Bird(at of b + 0.001 * (speed of b), speed of b + 0.001 * push)\n"
      "  }\n"
      "}\n",
      // Three vectors a record, folded over the List's items.
      "fiber Bead = (at: Vector<Real, 2>, speed: Vector<Real, 2>, spin: Vector<Real, 2>)\n"
      "state beads = [Bead(vec(0.0, 0.0), vec(1.0, 0.0), vec(0.1, 0.0)),\n"
      "  Bead(vec(1.0, 0.2), vec(0.0, 1.0), vec(0.0, 0.2)),\n"
      "  Bead(vec(0.5, 1.0), vec(-1.0, 0.0), vec(0.3, 0.1)),\n"
      "  Bead(vec(-0.4, 0.6), vec(0.0, -1.0), vec(0.2, 0.2))]\n"
      "every none {\n"
      "  beads <- each b in beads {\n"
      "    pull := reduce a := vec(0.0, 0.0) for o in beads {\n"
      "      a + (at of o - at of b) + spin of o\n"
      "    }\n"
      "    Bead(at of b + 0.001 * (speed of b), speed of b + 0.001 * pull, spin of b)\n"
      "  }\n"
      "}\n",
  };
  for (std::string_view document : documents) {
    SCOPED_TRACE(document);
    Result<platform::wasm::Bytes> module = steps_module(document);
    ASSERT_TRUE(module) << module.error();
    EXPECT_GT(folds_in_lanes(*module), 0U);
  }
}

TEST(CarriedStates, TheStepsOfARunTakeOneCallOfTheKernelToTheEvaluatorsStates) {
  struct Case {
    std::string_view update;
    std::uint64_t completed;  ///< Of 60 steps asked for.
  };
  const Case cases[] = {
      // A Bool leaf that flips at every step, and one that a test of the state sets.
      {"lamp <- Lamp(m of lamp * 0.5 + 1.0, not (on of lamp))", 60},
      {"hop <- Hop(place of hop + vec(0.25, -0.125), (1 of place of hop) < 0.0,\n"
       "    Lamp(m of lamp of hop + 1.0, if on of lamp of hop then (1 of place of hop) > -1.0 else "
       "true),\n    if (1 of place of hop) < 0.0 then hops of hop + 1 else hops of hop)",
       60},
      // The Int leaf overflows in the 41st step, which leaves the states of the 40th.
      {"k <- Walk(count of k * 3 + 1, at of k + 0.5), lamp <- Lamp(at of k, count of k > 40)", 40},
      // Fields, each step reading its neighbours in what the step before wrote.
      {"u <- for i in 0..8 { u[i] * 0.5 + u[mod(i + 1, 8)] * 0.25 }, x <- x + u[3]", 60},
      {"q <- for i in 0..3 { q[i] + 0.1 * vec(-(1 of q[mod(i + 1, 3)]), 0 of q[i]) }", 60},
      // Fields of Bools, alone and beside a Real in a product, each read in the bytes that the
      // step before wrote.
      {"flags <- for i in 0..4 { flags[mod(i + 1, 4)] != (flags[i] or i == 0) }", 60},
      {"lamps <- for i in 0..3 { Lamp(m of lamps[i] * 0.5 + 1.0, on of lamps[mod(i + 1, 3)]) }",
       60},
      // An Int field leaves the range in the 31st step, or the 24th, so that the fields that the
      // last step to complete wrote lie in either of the buffers that the steps take in turn.
      {"c <- for (i, j) in [2, 2] { c[i, j] * 3 + c[1 - i, j] }, u <- u * 0.5 + 1.0,\n"
       "    flags <- for i in 0..4 { not flags[mod(i + 1, 4)] }",
       30},
      {"c <- for (i, j) in [2, 2] { c[i, j] * 5 + c[1 - i, j] }, u <- u * 0.5 + 1.0,\n"
       "    flags <- for i in 0..4 { not flags[mod(i + 1, 4)] }",
       23},
      // Steps that take scratch: each after the first takes the plane that the first took, or
      // another where it has grown past it.
      {"v := for i in 0..300 { sin(1.0 * i + x) }\n  x <- v[t] + v[299 - t] + u[1], u <- u * 0.5",
       60},
      {"v := for i in 0..(t + 2) { 0.5 * i + x }\n  x <- v[t + 1] * 0.25, t <- t + 1", 60},
  };
  for (auto [update, completed] : cases) {
    SCOPED_TRACE(update);
    Lowered lowered(base::format("{}every none {{ {} }}\n", states, update));
    std::vector<std::pair<std::string, Value>> written_by_kernels;
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      Result<std::unique_ptr<engine::Kernel>> kernel = step_kernel(lowered, target);
      ASSERT_TRUE(kernel) << kernel.error();
      std::vector<Slot> written = given_ports(**kernel, lowered);
      // Nothing but the kernel runs between one step and the next.
      EXPECT_EQ((*kernel)->run_steps(written, 60, false), completed) << spec::target_name(target);
      for (Slot slot : written) {
        written_by_kernels.emplace_back((*kernel)->port(slot).name, (*kernel)->take_written(slot));
      }
    }
    for (std::uint64_t step = 0; step < completed; ++step) ASSERT_TRUE(lowered.step());
    for (const auto& [name, written] : written_by_kernels) {
      const Value& wanted = *lowered.evaluator.port(name);
      EXPECT_EQ(written, wanted) << name << ": " << written.fmt() << " for " << wanted.fmt();
    }
  }
}

TEST(CarriedStates, ARunOfStepsWritesOverTheFieldThatItReadsWhereOnlyTheHostHoldsIt) {
  // Four steps, and then six from what the four wrote: where nothing but the host holds that, the
  // six write its planes and the kernel's buffers in turn, and so end in its planes; where anything
  // else holds it, it stays as it was.
  const std::string_view updates[] = {
      "flags <- for i in 0..4 { flags[mod(i + 1, 4)] != (flags[i] or i == 0) }",
      "lamps <- for i in 0..3 { Lamp(m of lamps[i] * 0.5 + 1.0, not (on of lamps[i])) }",
  };
  for (std::string_view update : updates) {
    for (bool held_elsewhere : {false, true}) {
      SCOPED_TRACE(base::format("{}{}", update, held_elsewhere ? ", held elsewhere" : ""));
      Lowered lowered(base::format("{}every none {{ {} }}\n", states, update));
      Result<std::unique_ptr<engine::Kernel>> kernel = step_kernel(lowered, Target::Wasm);
      ASSERT_TRUE(kernel) << kernel.error();
      std::vector<Slot> written;
      for (const PortSlot& port : (*kernel)->ports()) {
        Slot slot(&port - (*kernel)->ports().data());
        ASSERT_TRUE((*kernel)->give(slot, *lowered.evaluator.port(port.name)));
        if (port.written) written.push_back(slot);
      }
      ASSERT_EQ(written.size(), 1U);
      Slot slot = written[0];
      auto run = [&](const Value& given, std::uint64_t steps) {
        EXPECT_TRUE((*kernel)->give(slot, given));
        EXPECT_TRUE((*kernel)->prepare_output(slot, given.as_array().space()));
        EXPECT_EQ((*kernel)->run_steps(written, steps, false), steps);
        return (*kernel)->take_written(slot);
      };
      Value four = run(*lowered.evaluator.port((*kernel)->port(slot).name), 4);
      std::string four_as_written = four.fmt();
      Value elsewhere = held_elsewhere ? four : Value();
      Value ten = run(four, 6);
      for (int step = 0; step < 10; ++step) ASSERT_TRUE(lowered.step());
      EXPECT_EQ(ten, *lowered.evaluator.port((*kernel)->port(slot).name));
      bool over_four = ten.as_array().plane(0).data() == four.as_array().plane(0).data();
      EXPECT_EQ(over_four, !held_elsewhere);
      if (held_elsewhere) {
        EXPECT_EQ(four.fmt(), four_as_written);
      }
    }
  }
}

/// The locals of a module's text that take a carried field's plane or buffer from the run's words,
/// and whether any of them is set again once the loop of steps has begun.
bool turns_a_plane_address(const std::string& text, const std::set<std::uint64_t>& plane_words) {
  std::istringstream words(text);
  std::set<std::string> plane_locals;
  std::string word, loaded;
  bool in_steps = false;
  while (words >> word) {
    if (word == "loop") in_steps = true;
    if (word == "i64.load" && words.peek() == ' ') {
      words >> loaded;
      continue;
    }
    if (word == "local.set" || word == "local.tee") {
      std::string local;
      words >> local;
      if (in_steps && plane_locals.contains(local)) return true;
      bool from_plane_word =
          loaded.starts_with("offset=") && plane_words.contains(std::stoull(loaded.substr(7)));
      if (!in_steps && from_plane_word) plane_locals.insert(local);
    }
    loaded.clear();
  }
  return false;
}

TEST(CarriedStates, TheStepsOfARunLeaveTheAddressesOfACarriedFieldsBuffersWhereTheyAre) {
  const std::string_view updates[] = {
      // A product with a Bool beside a Real, a ring of Bools, and Int and vector fields beside a
      // single Real.
      "lamps <- for i in 0..3 { Lamp(m of lamps[i] * 0.5 + 1.0, not (on of lamps[i])) }",
      "flags <- for i in 0..4 { flags[mod(i + 1, 4)] != (flags[i] or i == 0) }",
      "c <- for (i, j) in [2, 2] { c[i, j] + c[1 - i, j] }, x <- x * 0.5,\n"
      "    q <- for i in 0..3 { q[i] + 0.1 * vec(-(1 of q[mod(i + 1, 3)]), 0 of q[i]) }",
  };
  test::Scratch scratch;
  for (std::string_view update : updates) {
    SCOPED_TRACE(update);
    Lowered lowered(base::format("{}every none {{ {} }}\n", states, update));
    Result<Unit> unit = lowered.batch(Target::Wasm);
    ASSERT_TRUE(unit) << unit.error();
    ASSERT_TRUE(prepare(*unit, Target::Wasm));
    sorvel_jit::wasm::Layout layout(*unit);
    std::set<std::uint64_t> plane_words;
    for (Slot slot : carried_states(*unit)) {
      for (std::size_t leaf = 0; leaf < unit->port(slot).dim() && unit->port(slot).is_field();
           ++leaf) {
        for (PortPart part : {PortPart::Plane, PortPart::OutPlane}) {
          plane_words.insert(sorvel_jit::wasm::at_word(layout.ports().of(slot, part, leaf)));
        }
        plane_words.insert(sorvel_jit::wasm::at_word(layout.carried_plane(slot, leaf)));
      }
    }
    ASSERT_FALSE(plane_words.empty());
    // A run of many steps takes the module that shares nothing out.
    auto no_table = [](const value::Plane&) -> Result<platform::wasm::Address> {
      return base::fail("no table");
    };
    Result<platform::wasm::Bytes> module =
        sorvel_jit::wasm::generate(*unit, layout, SharedLoops{}, no_table);
    ASSERT_TRUE(module) << module.error();
    std::string path = scratch.write(
        "steps.wasm",
        std::string_view(reinterpret_cast<const char*>(module->data()), module->size()));
    test::Outcome text = test::run({"wasm2wat", "--enable-memory64", path});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_FALSE(turns_a_plane_address(text.out, plane_words)) << text.out;
  }
}

TEST(CarriedStates, AModuleThatSharesLoopsOutTakesALongRunByOneThatSharesNone) {
  // In a process of its own whose every run is shared out over four threads, so that the module
  // shares its loops out and takes one step a run.
  if (platform::os::least_shared_work() != 0 || platform::os::usable_cores() != 4) {
    test::Outcome outcome = test::run(
        {std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=CarriedStates.AModuleThatSharesLoopsOutTakesALongRunByOneThatSharesNone"},
        {.environment = {"SORVEL_THREADS=4", "SORVEL_SHARE_FROM=0"}});
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("[  PASSED  ] 1 test"), std::string::npos) << outcome.out;
    return;
  }
  constexpr std::uint64_t steps = 20'000;
  Lowered lowered(base::format(
      "{}every none {{ u <- for i in 0..8 {{ u[i] * 0.5 + u[mod(i + 1, 8)] * 0.25 + 1.0 }}, "
      "x <- x + 0.001 * u[3] }}\n",
      states));
  Result<std::unique_ptr<engine::Kernel>> kernel = step_kernel(lowered, Target::Wasm);
  ASSERT_TRUE(kernel) << kernel.error();
  std::vector<Slot> written = given_ports(**kernel, lowered);
  EXPECT_EQ((*kernel)->run_steps(written, steps, false), steps);
  std::vector<std::pair<std::string, Value>> written_by_kernel;
  for (Slot slot : written) {
    written_by_kernel.emplace_back((*kernel)->port(slot).name, (*kernel)->take_written(slot));
  }
  for (std::uint64_t step = 0; step < steps; ++step) ASSERT_TRUE(lowered.step());
  for (const auto& [name, value] : written_by_kernel) {
    EXPECT_EQ(value, *lowered.evaluator.port(name)) << name;
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
