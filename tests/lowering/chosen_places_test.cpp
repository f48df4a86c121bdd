// A fold that keeps the place of the largest or the least value that it has met, as the passes
// leave it: its reads at that place unchecked, and its passes in parts where the parts' places,
// chosen among in order, give its own.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/os/pool.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// The checks of what the unit works out from a fold's accumulator, as a read at its place.
int checks_of_accumulators(const Unit& unit) {
  RegSet derived;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* assign = statement.as<stmt::Assign>();
    if (assign && unit.reg(assign->reg).name.starts_with("acc")) derived.insert(assign->reg);
  });
  auto reads = [&](Ex expression) {
    return any_expression(unit.exprs, expression, [&](Ex each) {
      auto read = unit.exprs.as<ex::R>(each);
      return read && derived.contains(read->reg);
    });
  };
  int checks = 0;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* let = statement.as<stmt::Let>();
    if (let && reads(let->value)) derived.insert(let->reg);
    const auto* check = statement.as<stmt::Check>();
    if (check && reads(check->condition)) ++checks;
  });
  return checks;
}

/// The reads of a plane, in the loops that change a fold's accumulator, at the accumulator or at
/// what those loops work out from it: the key of the place so far, read again at each pass.
int reads_at_accumulators(const Unit& unit) {
  int count = 0;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* loop = statement.as<stmt::For>();
    if (!loop) return;
    RegSet derived;
    for (const Stmt& each : loop->body) {
      const auto* assign = each.as<stmt::Assign>();
      if (assign && unit.reg(assign->reg).name.starts_with("acc")) derived.insert(assign->reg);
    }
    auto reads = [&](Ex expression) {
      return any_expression(unit.exprs, expression, [&](Ex each) {
        auto read = unit.exprs.as<ex::R>(each);
        return read && derived.contains(read->reg);
      });
    };
    for (const Stmt& each : loop->body) {
      for (Ex value : expressions(each)) {
        any_expression(unit.exprs, value, [&](Ex inner) {
          auto load = unit.exprs.as<ex::Load>(inner);
          count += load && reads(load->index);
          return false;
        });
      }
      const auto* let = each.as<stmt::Let>();
      if (let && !derived.empty() && reads(let->value)) derived.insert(let->reg);
    }
  });
  return count;
}

TEST(ChosenPlaces, AFoldThatChoosesByAKeyOfItsPlaceReadsItUncheckedAndRunsInPartsWhereItsBitsHold) {
  struct Case {
    std::string_view fold;
    bool in_parts;
  };
  const Case cases[] = {
      {"reduce best := 0 for i in 0..n { if rod[i] > rod[best] then i else best }", true},
      // Equal keys taken too: the start is reached only at the first pass.
      {"reduce best := 0 for i in 0..n { if lower(i, best) then i else best }", true},
      {"reduce best := 0 for i in 0..n { if swing(best) < swing(i) then i else best }", true},
      // ... and at a later pass, where a part that answers the start may hold it as a candidate.
      {"reduce best := 5 for i in 0..n { if rod[i] >= rod[best] then i else best }", false},
      // A NaN candidate wins, and the key of the place so far hangs on the pass.
      {"reduce best := 0 for i in 0..n { if rod[i] <= rod[best] then best else i }", false},
      {"reduce best := 0 for i in 0..n { if rod[i] > rod[best] + 0.001 * i then i else best }",
       false},
      // A plate read at a flat index, inline, through a function, and by equal keys too: its row
      // is read at a remainder, whose plain middle would be one row of the plate.
      {"reduce best := 0 for k in 0..(m * m) { if plate[div(k, m), mod(k, m)] < plate[div(best, "
       "m), mod(best, m)] then k else best }",
       true},
      {"reduce best := 0 for k in 0..(m * m) { if at(k) <= at(best) then k else best }", true},
      {"reduce best := 0 for k in 0..(m * m) { if abs(at(best)) < abs(at(k)) then k else best }",
       true},
      // ... and a box of three axes, whose middle axis is read at the remainder of a quotient.
      {"reduce best := 0 for k in 0..n { if cube[div(k, 4 * m), mod(div(k, m), 4), mod(k, m)] > "
       "cube[div(best, 4 * m), mod(div(best, m), 4), mod(best, m)] then k else best }",
       true},
      // A record of the place and its value, chosen together by one comparison, inline, through a
      // function and by equal keys too, and by a key of the value.
      {"at of (reduce s := (at: 0, top: rod[0]) for i in 0..n { if rod[i] > top of s then (at: i, "
       "top: rod[i]) else s })",
       true},
      {"at of (reduce s := (at: 0, low: rod[0]) for i in 0..n { lowest(s, i) })", true},
      {"at of (reduce s := (at: 0, v: 0.0) for i in 0..n { if abs(rod[i]) > abs(v of s) then (at: "
       "i, v: rod[i]) else s })",
       true},
      // The value kept is not the one compared, and the place of a count of passes is no choice.
      {"at of (reduce s := (at: 0, top: rod[0]) for i in 0..n { if rod[i] > top of s then (at: i, "
       "top: rod[i] + 1.0) else s })",
       false},
      {"at of (reduce s := (at: 0, top: rod[0]) for i in 0..n { if rod[i] > top of s then (at: i, "
       "top: rod[i]) else (at: (at of s) + 1, top: top of s) })",
       false},
  };
  // A process of one thread keeps every fold whole, where its parts would only add work.
  const bool shares = platform::os::usable_cores() > 1;
  for (auto [fold, in_parts] : cases) {
    SCOPED_TRACE(fold);
    std::string text = base::format(R"(n = 4096
m = 64
state rod = for i in 0..n {{ sin(0.37 * i) }}
state plate = for (i, j) in [m, m] {{ cos(0.1 * i) * sin(0.07 * j) }}
state cube = for (i, j, k) in [16, 4, m] {{ sin(0.3 * i + 0.2 * j) * cos(0.05 * k) }}
lower(a, b) = rod[a] <= rod[b]
swing(i) = abs(rod[i] - 0.5)
at(k) = plate[div(k, m), mod(k, m)]
lowest(s, i) = if rod[i] <= low of s then (at: i, low: rod[i]) else s
every none {{
  top := {}
  rod <- for i in 0..n {{ if i == mod(top, n) then 0.5 * rod[i] else rod[i] }}
  plate <- for (i, j) in [m, m] {{ if i == 0 and j == mod(top, m) then 1.0 else plate[i, j] }}
  cube <- for (i, j, k) in [16, 4, m] {{ if i == 0 and k == mod(top, m) then 1.0 else cube[i, j, k] }}
}}
)",
                                    fold);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      SCOPED_TRACE(spec::target_name(target));
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_EQ(checks_of_accumulators(unit), 0) << dump(unit, unit.body);
      EXPECT_EQ(folds_in_parts(unit), in_parts && shares) << dump(unit, unit.body);
    }
  }
}

TEST(ChosenPlaces, AFoldThatChoosesByAKeyOfItsPlaceKeepsThatKeyRatherThanReadingItAgain) {
  struct Case {
    std::string_view update;
    bool carried;
    /// Its rows split where the process has one thread, and the candidate's key in their middle,
    /// worked out within the row's range, no longer reads as the key of the place: only the rest
    /// of the fold keeps the key.
    bool split = false;
  };
  const Case cases[] = {
      {"top := reduce best := 0 for i in 0..n { if rod[i] > rod[best] then i else best }", true},
      {"top := reduce best := 0 for i in 0..n { if rod[i] < rod[best] then i else best }", true},
      // The last of equal keys, of an Int field, and a choice that keeps the place unless the
      // candidate is no larger.
      {"top := reduce best := 0 for i in 0..n { if counts[i] >= counts[best] then i else best }",
       true},
      {"top := reduce best := 0 for i in 0..n { if rod[i] <= rod[best] then best else i }", true},
      // Through a function, and at a flat index of a plate.
      {"top := reduce best := 0 for i in 0..n { if swing(best) < swing(i) then i else best }",
       true},
      {"top := reduce best := 0 for k in 0..(m * m) { if at(k) > at(best) then k else best }", true,
       true},
      // The key hangs on the pass, or is the value that a record keeps already.
      {"top := reduce best := 0 for i in 0..n { if rod[i] > rod[best] + 0.001 * i then i else "
       "best }",
       false},
      {"top := at of (reduce s := (at: 0, v: rod[0]) for i in 0..n { if rod[i] > v of s then (at: "
       "i, v: rod[i]) else s })",
       false},
  };
  const bool shares = platform::os::usable_cores() > 1;
  for (auto [update, carried, split] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 4096
m = 64
state rod = for i in 0..n {{ sin(0.37 * i) }}
state counts = for i in 0..n {{ i * 37 - 1000 * mod(i, 7) }}
state plate = for (i, j) in [m, m] {{ cos(0.1 * i) * sin(0.07 * j) }}
swing(i) = abs(rod[i] - 0.5)
at(k) = plate[div(k, m), mod(k, m)]
every none {{
  {}
  rod <- for i in 0..n {{ if i == mod(top, n) then 0.5 * rod[i] else rod[i] }}
  counts <- for i in 0..n {{ if i == mod(top, n) then counts[i] - 1 else counts[i] }}
  plate <- for (i, j) in [m, m] {{ if i == 0 and j == mod(top, m) then 1.0 else plate[i, j] }}
}}
)",
                                    update);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      SCOPED_TRACE(spec::target_name(target));
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      bool keeps_a_key = any_statement(unit.body, [&](const Stmt& statement) {
        const auto* let = statement.as<stmt::Let>();
        return let && unit.reg(let->reg).name.starts_with("key_of_");
      });
      EXPECT_EQ(keeps_a_key, carried) << dump(unit, unit.body);
      if (carried && (shares || !split)) {
        EXPECT_EQ(reads_at_accumulators(unit), 0) << dump(unit, unit.body);
      }
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
