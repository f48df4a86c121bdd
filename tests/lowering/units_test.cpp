// Steps and cut units, and the shapes that hosts and later passes rely on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <ranges>
#include <regex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/format.h"
#include "sorvel-jit/shares.h"
#include "sorvel/kernel/bytecode/compiler.h"
#include "sorvel/kernel/c/emit.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/sample_bounds.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/walk.h"
#include "sorvel/kernel/wgsl/emit.h"
#include "sorvel/value/num.h"
#include "tests/backends/engines.h"
#include "tests/lowering/lowered.h"
#include "tests/support/c_compiler.h"
#include "tests/support/wgsl_validator.h"

namespace sorvel::kernel::lower {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr std::string_view ports = R"(
state a = 1.0
state b = 2.0
state on = true
state v = vec(1.0, 2.0)
state u = for i in 0..4 { 1.0 * i }
state w = for i in 0..4 { 8.0 - i }
state mask = for i in 0..4 { i > 1 }
state gap: Real|None = 1.0
state maybe: Array<Real, 1>|None = array([1.0, 2.0, 3.0, 4.0])
state flag: Bool|None = none
)";

constexpr std::string_view heat = R"(
state t = 0
state u = for (i, j) in [6, 70] { 0.5 * i * j * j }
state n = 6
state m = 70
while t < 1 {
  t <- t + 1
  u <- for (i, j) in [0..n, 0..m] {
    in [0..1, 0..m] { 0.0 }
    in [1..n - 1, 0..1] { 0.0 }
    in [1..n - 1, 1..m - 1] { 0.25 * (u[i - 1, j] + u[i + 1, j] + u[i, j - 1] + u[i, j + 1]) }
    in [1..n - 1, m - 1..m] { 0.0 }
    in [n - 1..n, 0..m] { 0.0 }
  } + u
})";

/// Reductions read the field, and so does a read of one of its sites, so it is made.
constexpr std::string_view allocating_fold =
    "while a < 2.0 { b <- reduce s := a for i in 0..3 { s + sum(u * s) + max(u * s) * (u * s)[i] "
    "} }";

/// All of their arithmetic is exact, so a device agrees too.
constexpr std::string_view batches[] = {
    "every none {\n a <- b\n b <- a\n u <- w\n w <- u\n v <- vec(1 of v, 0 of v)\n }",
    "while on and a > b { u <- w * 2.0 }",
    "while sum(abs(u * 0.5)) > 1.0 {\n u <- u * 0.5\n w <- u * 0.5 + w\n }",
    "every none {\n u <- u + w\n w <- u + w\n on <- not on\n mask <- not mask\n }",
    "every none {\n gap <- none\n maybe <- if not on then u * 2.0\n flag <- on\n }",
    "every none {\n gap <- if on then a\n maybe <- if on then u * 2.0\n }",
    "while len(for p in [2, 3] { a }) > 1 { a <- 1.0 * sum([2, 3]) }",
    "while on { u <- fold s := a for i in 0..3 { s + interp([0.0, 4.0], [0.0, 8.0], w[i]) } }",
    allocating_fold,
};

std::string document(std::string_view update) { return base::format("{}{}\n", ports, update); }

TEST(Steps, EveryBackEndGivesTheEvaluatorsPorts) {
  std::vector<std::string> sources = {std::string(heat)};
  for (std::string_view batch : batches) sources.push_back(document(batch));
  std::vector<std::string> shaders;
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    Lowered lowered(source, Width::F32);
    std::vector<std::string> outcomes;
    for (Target target : {Target::Bytecode, Target::C, Target::Wgsl}) {
      outcomes.push_back(lowered.run(lowered.batch(target)));
    }
    EXPECT_THAT(outcomes, testing::Each(lowered.stepped()));
    shaders.push_back(wgsl::emit_step(lowered.batch(Target::Wgsl).value())->text);
  }
  EXPECT_THAT(test::validate_wgsl(shaders), testing::Each(""));
}

TEST(Steps, OneWriteDoesNotShieldAnother) {
  Lowered lowered(R"(state d = 0
state p = 1
state q = 1
every none {
  q <- if d != 0 then div(6, d) else 0
  p <- div(6, d)
})");
  EXPECT_EQ(lowered.run(lowered.batch()), sentence(FailCode::ZeroDivisor));
}

TEST(Steps, AnAbsentGuardFails) {
  Lowered lowered(document("while (if not on then on) { a <- b }"));
  EXPECT_EQ(lowered.run(lowered.batch()), sentence(FailCode::Absent));
}

TEST(Steps, AFieldIsComputedIntoItsBufferBehindOneCheck) {
  Unit unit = Lowered(R"(state n = 2
state u = for (i, j) in [2, 2] { vec(0.0, 0.0) }
every none { u <- for (i, j) in [0..n, 0..n] { u[j, i] } })")
                  .batch()
                  .value();
  EXPECT_FALSE((holds<stmt::OutCopy, stmt::Alloc>(unit.body)));
  std::string order;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* check = statement.as<stmt::Check>();
    if (check && check->code == FailCode::WriteFit) order += "fit ";
    if (statement.as<stmt::Store>()) order += "store ";
  });
  EXPECT_EQ(order, "fit store store ");
}

TEST(Steps, AStencilRunsInItsOwnScratchAndVectorises) {
  std::string text = c::emit_step(Lowered(heat).batch(Target::C).value()).value();
  EXPECT_THAT(text, HasSubstr("t_scratch("));
  EXPECT_THAT(text, Not(HasSubstr("malloc")));
  std::string before = text.substr(0, text.rfind("2.5"));
  std::string report = test::compile_c(text, {"-O3", "-fopt-info-vec-optimized"}).err;
  std::size_t loop_line = std::ranges::count(before.substr(0, before.rfind("for (")), '\n') + 1;
  EXPECT_THAT(report,
              testing::ContainsRegex(base::format(":{}:[0-9]+: optimized: loop vec", loop_line)));

  text = c::emit_step(Lowered(document(allocating_fold)).batch(Target::C).value()).value();
  EXPECT_THAT(text, Not(HasSubstr("b_scratch(")));
  EXPECT_THAT(text, HasSubstr("malloc"));
}

/// The instructions that a turn of the costliest innermost loop of the update's bytecode runs.
std::uint32_t bytecode_per_site(const Unit& unit) {
  bytecode::Program program = bytecode::compile(unit).value();
  auto is_back_edge = [&](std::size_t at) {
    const std::uint32_t* target = program.code[at].target();
    return target && *target <= at;
  };
  std::uint32_t most = 0;
  for (std::size_t edge = 0; edge < program.code.size(); ++edge) {
    if (!is_back_edge(edge)) continue;
    std::size_t first = *program.code[edge].target();
    bool innermost = true;
    for (std::size_t at = first; at < edge; ++at) innermost = innermost && !is_back_edge(at);
    if (innermost) most = std::max(most, program.code[edge].e);
  }
  return most;
}

/// Whether a back edge of the update's bytecode raises a second counter beside its own.
bool raises_two_counters(const Unit& unit) {
  bytecode::Program program = bytecode::compile(unit).value();
  return std::ranges::any_of(
      program.code, [](const bytecode::Ins& ins) { return ins.op == bytecode::Op::Next2; });
}

/// The document with the sizes that its first lines name multiplied by `factor`, and the sites of
/// a field of one site for each of those sizes, or of each of two where it names one.
std::pair<std::string, std::uint64_t> scaled(std::string_view document, std::uint64_t factor) {
  static const std::regex size_line(R"(^(\w+) = (\d+)\n)");
  std::string rest(document);
  std::string head;
  std::uint64_t sites = 1;
  std::size_t sizes = 0;
  for (std::smatch line; std::regex_search(rest, line, size_line); rest = line.suffix()) {
    std::uint64_t size = factor * std::stoull(line[2]);
    sites *= size;
    ++sizes;
    head += base::format("{} = {}\n", line[1].str(), size);
  }
  if (sizes == 1 && document.find("(i, j)") != std::string_view::npos) sites *= sites;
  return {head + rest, sites};
}

TEST(Steps, TheInteriorOfAStencilTakesASampleAsItLoadsItAndAProductAsItAddsOnBytecode) {
  // A read beside the site folds its offset into the row's start, its sample into the arithmetic
  // that takes it, and a product into the sum that takes it, each rounded as before. A position
  // held to the box is clamped by one instruction, and a count of sites that no store reads is
  // not kept.
  struct Case {
    std::string_view document;
    Width width;
    /// Instructions a site; each read and operation on its own would take 16, 11 and 15, and the
    /// last four would take three more for each position clamped in four instructions.
    std::uint32_t most;
    bool stores_by_site_count;
    /// Instructions that a run takes for each site that doubling sizes twice the document's adds,
    /// a row's own work spread over its sites: where a read's row starts is worked out once a
    /// row, and a constant offset of the site goes to that start.
    double per_site;
  };
  const Case cases[] = {
      {R"(n = 9
state u = for (i, j) in [n, n] { sin(0.5 * i) * cos(0.3 * j) }
every none {
  u <- for (i, j) in [n, n] {
    in [0..1, 0..n] { u[i, j] }
    in [n - 1..n, 0..n] { u[i, j] }
    in [1..n - 1, 0..1] { u[i, j] }
    in [1..n - 1, n - 1..n] { u[i, j] }
    in [1..n - 1, 1..n - 1] {
      u[i, j] + 0.2 * (u[i - 1, j] + u[i + 1, j] + u[i, j - 1] + u[i, j + 1] - 4.0 * u[i, j])
    }
  }
})",
       Width::F64, 9, false, 9.1},
      {R"(n = 13
state u = for i in 0..n { sin(0.7 * i) }
every none {
  u <- for i in 0..n {
    in 0..1 { u[i] }
    in n - 1..n { u[i] }
    in 1..n - 1 { u[i] + 0.25 * (u[i - 1] - 2.0 * u[i] + u[i + 1]) }
  }
})",
       Width::F32, 7, false, 7.0},
      {R"(n = 8
state u = for (i, j) in [n, n] { cos(0.4 * i + 0.9 * j) }
every none {
  u <- for (i, j) in [n, n] {
    in [0..1, 0..n] { u[i, j] }
    in [n - 1..n, 0..n] { u[i, j] }
    in [1..n - 1, 0..1] { u[i, j] }
    in [1..n - 1, n - 1..n] { u[i, j] }
    in [1..n - 1, 1..n - 1] {
      0.5 * u[i, j] - 0.125 * (u[i - 1, j - 1] * u[i + 1, j + 1] - u[i - 1, j + 1] * u[i + 1, j - 1])
    }
  }
})",
       Width::F64, 9, false, 9.2},
      {R"(n = 9
state u = for (i, j) in [n, n] { sin(0.5 * i) * cos(0.3 * j) }
every none {
  u <- for (i, j) in [n, n] {
    if i == 0 or j == 0 or i == n - 1 or j == n - 1 then u[i, j]
    else u[i, j] + 0.2 * (u[i - 1, j] + u[i + 1, j] + u[i, j - 1] + u[i, j + 1] - 4.0 * u[i, j])
  }
})",
       Width::F64, 29, true, 24.0},
      {R"(rows = 7
columns = 10
state u = for (i, j) in [rows, columns] { sin(0.5 * i) * cos(0.3 * j) }
laplacian(f, i, j) = if i == 0 or j == 0 or i == rows - 1 or j == columns - 1 then 0.0
  else 4.0 * (f[i - 1, j] + f[i + 1, j] + f[i, j - 1] + f[i, j + 1])
    + (f[i - 1, j - 1] + f[i - 1, j + 1] + f[i + 1, j - 1] + f[i + 1, j + 1]) - 20.0 * f[i, j]
every none { u <- for (i, j) in [rows, columns] { u[i, j] + 0.03 * laplacian(u, i, j) } })",
       Width::F32, 35, true, 29.1},
      {R"(n = 8
state cells = for (i, j) in [n, n] { if mod(i * i * 31 + j * j * 17 + i * j, 7) < 3 then 1 else 0 }
neighbours(i, j) = cells[mod(i - 1, n), mod(j - 1, n)] + cells[mod(i - 1, n), j]
  + cells[mod(i - 1, n), mod(j + 1, n)] + cells[i, mod(j - 1, n)] + cells[i, mod(j + 1, n)]
  + cells[mod(i + 1, n), mod(j - 1, n)] + cells[mod(i + 1, n), j] + cells[mod(i + 1, n), mod(j + 1, n)]
every none {
  cells <- for (i, j) in [n, n] {
    k := neighbours(i, j)
    if k == 3 or (k == 2 and cells[i, j] == 1) then 1 else 0
  }
})",
       Width::F64, 37, true, 26.0},
      {R"(n = 8
state cells = for (i, j) in [n, n] { if mod(i * i * 31 + j * j * 17 + i * j, 7) < 3 then 1 else 0 }
every none {
  cells <- for (i, j) in [n, n] {
    k := sum(for (a, b) in [3, 3] { cells[mod(i + a - 1, n), mod(j + b - 1, n)] }) - cells[i, j]
    if k == 3 or (k == 2 and cells[i, j] == 1) then 1 else 0
  }
})",
       Width::F64, 46, true, 31.6},
  };
  for (const Case& shape : cases) {
    SCOPED_TRACE(shape.document);
    Lowered lowered(shape.document, shape.width);
    Result<Unit> unit = lowered.batch(Target::Bytecode);
    ASSERT_TRUE(unit) << unit.error();
    EXPECT_LE(bytecode_per_site(*unit), shape.most);
    EXPECT_EQ(raises_two_counters(*unit), shape.stores_by_site_count);
    // The run reads the ports as the evaluator holds them, so it goes before the evaluator's step.
    std::string ran = lowered.run(unit);
    EXPECT_EQ(ran, lowered.stepped());

    // Sizes two and four times the document's, where the middle holds most of the sites.
    std::uint64_t instructions[2];
    std::uint64_t sites[2];
    for (std::size_t k = 0; k < 2; ++k) {
      auto [text, count] = scaled(shape.document, 2 << k);
      Lowered larger(text, shape.width);
      Result<Unit> larger_unit = larger.batch(Target::Bytecode);
      ASSERT_TRUE(larger_unit) << larger_unit.error();
      instructions[k] = larger.bytecode_instructions(*larger_unit);
      sites[k] = count;
    }
    EXPECT_LE(1.0 * (instructions[1] - instructions[0]) / (sites[1] - sites[0]), shape.per_site);
  }
}

TEST(Steps, ClampedPositionsAndDroppedCountersOnBytecodeGiveTheEvaluatorsBitsAtTheEdges) {
  // Rows of one site, positions clamped at both ends of the box or wrapped past it, rows whose
  // start moves at each site, and reads that leave the box only at the last site of a row, or of
  // the last row, which fail as the evaluator does, and again when run again.
  struct Case {
    std::string_view update;
    bool fails;
  };
  const Case cases[] = {
      {"u[mod(i + 1, n), mod(j + 1, m)] + 0.5 * u[mod(i + n - 1, n), mod(j - 1, m)]", false},
      {"u[i, j] + 0.25 * u[i, min(j + 1, m - 1)] * u[max(i - 1, 0), j]", false},
      {"if i == n - 1 and j == m - 1 then u[i, j + 1] else u[i, j]", true},
      {"if j == m - 1 then u[i, j + 1] else 2.0 * u[i, j]", true},
      {"u[i, j] - 0.5 * u[mod(i + j, n), j] * u[mod(i + j + 1, n), m - 1 - j]", false},
      {"if i > 0 and j + 1 < m then u[i - 1, j + 1] - u[i - 1, j] else u[i, j]", false},
      {"if j == m - 1 then u[i - 1, j + 1] else u[i, j]", true},
  };
  for (const Case& shape : cases) {
    for (auto [n, m] : {std::pair(1, 1), std::pair(5, 1), std::pair(1, 6), std::pair(4, 6)}) {
      for (Width width : {Width::F64, Width::F32}) {
        std::string text = base::format(
            "n = {}\nm = {}\nstate u = for (i, j) in [n, m] {{ sin(0.7 * i) + cos(0.3 * j) }}\n"
            "every none {{ u <- for (i, j) in [n, m] {{ {} }} }}\n",
            n, m, shape.update);
        SCOPED_TRACE(text);
        Lowered lowered(text, width);
        Result<Unit> unit = lowered.batch(Target::Bytecode);
        ASSERT_TRUE(unit) << unit.error();
        std::string ran = lowered.run(unit);
        EXPECT_EQ(lowered.run(unit), ran);
        EXPECT_EQ(ran, shape.fails ? sentence(FailCode::SiteRead) : lowered.stepped());
      }
    }
  }
}

TEST(Steps, ALaplacianOfClausesIsWorkedOutInTheLoopsOfItsClauses) {
  struct Case {
    std::string_view text;
    std::string_view order;  ///< Of the statements that check, and of the clauses' loops.
  };
  // Where the laplacian's box is not the field's own, the field's box is checked after the reads
  // of the clauses, as the evaluator finds a read outside before the boxes that differ. (A box of
  // constants would be the one that the unit takes the port to hold, and checks once.)
  const Case cases[] = {
      {R"(state u = for (i, j) in [4, 5] { 1.0 * i * j }
laplacian(f) = for (i, j) in space(f) {
  in [0..1, 0..5] { 0.0 }
  in [3..4, 0..5] { 0.0 }
  in [1..3, 0..5] { f[i - 1, j] + f[i + 1, j] - 2.0 * f[i, j] }
}
every none { u <- u + 0.25 * laplacian(u) })",
       "fit clause clause reads clause "},
      {R"(state n = 9
state u = for i in 0..9 { 1.0 * i * i }
laplacian(f) = for i in 0..n {
  in 0..1 { 0.0 }
  in 8..9 { 0.0 }
  in 1..8 { f[i - 1] + f[i + 1] - 2.0 * f[i] }
}
every none { u <- u + 0.25 * laplacian(u) })",
       "reads box fit clause clause clause "},
      {R"(state n = 4
state u = for (i, j, k) in [3, 3, 4] { 1.0 * i * j * k }
walls(f) = for (i, j, k) in [3, 3, n] {
  in [0..3, 0..3, 0..1] { 1.0 }
  in [0..3, 0..3, 1..3] { f[i, j, k - 1] + f[i, j, k + 1] }
  in [0..3, 0..3, 3..4] { 2.0 }
}
every none { u <- u - 0.125 * walls(u) })",
       "reads box fit clause clause clause "},
  };
  for (const Case& shape : cases) {
    Unit unit = Lowered(shape.text).batch(Target::Wasm).value();
    std::string order;
    ASSERT_TRUE(prepare(unit, Target::Wasm, [&](std::string_view pass, const Unit& seen) {
      if (pass != "fuse_sites") return;
      EXPECT_FALSE(holds<stmt::Alloc>(seen.body)) << dump(seen, seen.body);
      for (const Stmt& statement : seen.body) {
        const auto* check = statement.as<stmt::Check>();
        if (check && check->code == FailCode::WriteFit) order += "fit ";
        if (check && check->code == FailCode::FieldsDiffer) order += "box ";
        if (statement.as<stmt::If>() && holds<stmt::Check>(statement)) order += "reads ";
        if (statement.as<stmt::MapBox>()) order += holds<stmt::Store>(statement) ? "clause " : "? ";
        if (statement.as<stmt::MapFor>()) order += "sum ";
      }
    }));
    EXPECT_EQ(order, shape.order) << shape.text;
  }
}

/// A wave held still at its rim, as its height and its speed, both of which take the height's
/// Laplacian by a function.
constexpr std::string_view held_wave = R"(n = 8
state u = for (i, j) in [n, n + 1] { 1.0 * i * j }
state v = for (i, j) in [n, n + 1] { 0.0 }
lap(i, j) = u[i - 1, j] + u[i + 1, j] + u[i, j - 1] + u[i, j + 1] - 4.0 * u[i, j]
rim(i, j) = i == 0 or j == 0 or i == n - 1 or j == n
every none {
  v <- for (i, j) in [n, n + 1] { if rim(i, j) then 0.0 else v[i, j] + 0.2 * lap(i, j) }
  u <- for (i, j) in [n, n + 1] { if rim(i, j) then u[i, j] else u[i, j] + v[i, j] + lap(i, j) }
})";

TEST(Steps, TheWritesOfABatchOverOneBoxWalkItOnce) {
  struct Case {
    std::string_view text;
    std::size_t loops;  ///< After the writes are joined.
  };
  const Case cases[] = {
      {R"(n = 4
state h = for (i, j) in [n, n] { 1.0 * i * j }
state v = for (i, j) in [n, n] { 0.0 }
every none {
  h <- for (i, j) in [n, n] { h[i, j] + 0.5 * v[i, j] }
  v <- for (i, j) in [n, n] { v[i, j] + h[mod(i - 1, n), j] + h[i, mod(j + 1, n)] }
})",
       1},
      {R"(state a = for i in 0..5 { 1.0 * i }
state b = for i in 0..5 { 2.0 }
every none {
  a <- for i in 0..5 { 0.5 * a[i] + b[i] }
  b <- for i in 0..5 { if i == 0 then b[i] else b[i] - 0.25 * a[i - 1] }
})",
       1},
      {R"(state f = for (i, j, k) in [2, 2, 3] { vec(1.0 * i, 1.0 * k) }
state g = for (i, j, k) in [2, 2, 3] { 1.0 * j }
state e = for (i, j, k) in [2, 2, 3] { 0.5 }
every none {
  f <- for (i, j, k) in [2, 2, 3] { f[i, j, k] + vec(g[i, j, k], e[i, j, k]) }
  g <- for (i, j, k) in [2, 2, 3] { g[i, j, k] * 0.5 + (1 of f[i, j, k]) }
  e <- for (i, j, k) in [2, 2, 3] { e[i, j, k] + (0 of f[i, j, k]) - g[i, j, k] }
})",
       1},
      // Both loops can fail, at sites of their own: the joined loop walks the first's checks
      // again before it reports the second's failure.
      {R"(state k = for i in 0..4 { 2 - i }
state s = for i in 0..4 { 1.0 * i }
every none {
  s <- for i in 0..4 { s[i] + 1.0 * div(8, k[i]) }
  k <- for i in 0..4 { div(8, k[mod(i + 2, 4)]) }
})",
       1},
      // Three that can each fail, the later ones only by their checks.
      {R"(state a = for i in 0..6 { 1.0 * i }
state b = for i in 0..6 { 2.0 }
state c = for i in 0..6 { 0.5 }
every none {
  a <- for i in 0..6 { a[mod(i + 1, 6)] + b[i] }
  b <- for i in 0..6 { b[mod(i - 1, 6)] + c[i] }
  c <- for i in 0..6 { c[mod(i + 2, 6)] + a[i] }
})",
       1},
      // An Int sum of the second can overflow at any site, which no check states before it.
      {R"(state k = for i in 0..4 { 2 - i }
state s = for i in 0..4 { 1.0 * i }
every none {
  s <- for i in 0..4 { s[i] + 1.0 * div(8, k[i]) }
  k <- for i in 0..4 { k[i] + k[3 - i] }
})",
       2},
      // Only one of them walks an inner loop.
      {R"(state x = for i in 0..6 { 1.0 * i }
state v = for i in 0..6 { 0.0 }
every none {
  v <- for i in 0..6 { v[i] + reduce s := 0.0 for j in 0..6 { s + 0.01 * (x[j] - x[i]) } }
  x <- for i in 0..6 { x[i] + 0.1 * v[i] }
})",
       1},
      // Both read their neighbours through a function, beside a test of the rim that keeps
      // those reads in the box: each can fail only by its checks and its sums of a coordinate and
      // a constant, which the box keeps in range.
      {held_wave, 1},
      {R"(state t = for i in 0..9 { 1.0 * i }
state s = for i in 0..9 { 0.0 }
ends(i) = i == 0 or i == 8
every none {
  t <- for i in 0..9 { if ends(i) then t[i] else t[i] + 0.25 * (t[i - 1] - 2.0 * t[i] + t[i + 1]) }
  s <- for i in 0..9 { if ends(i) then s[i] else s[i] + t[i - 1] + t[i + 1] }
})",
       1},
      {R"(state p = for (i, j, l) in [4, 4, 5] { 1.0 * (i * j - l) }
state r = for (i, j, l) in [4, 4, 5] { 0.0 }
inside(i, j, l) = i > 0 and j > 0 and l > 0 and i < 3 and j < 3 and l < 4
every none {
  p <- for (i, j, l) in [4, 4, 5] { if inside(i, j, l) then p[i - 1, j, l] + p[i, j, l + 1] else p[i, j, l] }
  r <- for (i, j, l) in [4, 4, 5] { if inside(i, j, l) then r[i, j, l] + p[i, j - 1, l] else p[i, j, l] }
})",
       1},
      // Over other sites.
      {R"(state a = for i in 0..5 { 1.0 * i }
state b = for i in 0..4 { 2.0 }
every none {
  a <- for i in 0..5 { a[i] + 1.0 }
  b <- for i in 0..4 { b[i] + a[i] }
})",
       2},
  };
  for (const Case& shape : cases) {
    Lowered lowered(shape.text);
    Unit unit = lowered.batch(Target::Wasm).value();
    auto site_loops = [](const Unit& seen) {
      return static_cast<std::size_t>(std::ranges::count_if(seen.body, [](const Stmt& statement) {
        return statement.as<stmt::MapBox>() || statement.as<stmt::MapFor>();
      }));
    };
    std::size_t before = 0;
    std::size_t after = 0;
    std::string joined;
    ASSERT_TRUE(prepare(unit, Target::Wasm, [&](std::string_view pass, const Unit& seen) {
      if (pass == "fuse_sites") before = site_loops(seen);
      if (pass != "join_loops") return;
      after = site_loops(seen);
      joined = dump(seen, seen.body);
    }));
    EXPECT_EQ(before, lowered.elaborated.agents[0].writes.size()) << shape.text;
    EXPECT_EQ(after, shape.loops) << joined;
  }
}

/// The most samples that the body of one innermost loop that clamps no position loads, as the
/// middle of a row does.
std::size_t most_loads_in_a_loop(const Unit& unit, const Block& block) {
  std::size_t most = 0;
  for (const Stmt& statement : block) {
    for (const Block* inner : blocks(statement)) {
      most = std::max(most, most_loads_in_a_loop(unit, *inner));
    }
    const auto* loop = statement.as<stmt::For>();
    if (!loop || holds<stmt::For>(loop->body)) continue;
    bool clamps = std::ranges::any_of(loop->body, [&](const Stmt& inner) {
      const auto* assign = inner.as<stmt::Assign>();
      return assign && unit.exprs.as<ex::Sel>(assign->value);
    });
    if (clamps) continue;
    auto loads = std::ranges::count_if(loop->body, [&](const Stmt& inner) {
      const auto* let = inner.as<stmt::Let>();
      return let && unit.exprs.as<ex::Load>(let->value);
    });
    most = std::max(most, static_cast<std::size_t>(loads));
  }
  return most;
}

TEST(Steps, TheJoinedUpdatesOfABatchLoadEachSampleOnceASiteOnBytecode) {
  struct Case {
    std::string_view text;
    std::size_t loads;  ///< In the middle of a row: each sample that some update reads, once.
  };
  const Case cases[] = {
      {held_wave, 6},
      // Two species on a torus that both take the first's Laplacian.
      {R"(m = 8
state a = for (i, j) in [m, m] { 0.125 * j }
state b = for (i, j) in [m, m] { 0.5 }
spread(i, j) = a[mod(i - 1, m), j] + a[mod(i + 1, m), j] + a[i, mod(j - 1, m)] + a[i, mod(j + 1, m)] - 4.0 * a[i, j]
every none {
  a <- for (i, j) in [m, m] { a[i, j] + 0.1 * spread(i, j) - a[i, j] * b[i, j] }
  b <- for (i, j) in [m, m] { b[i, j] + 0.05 * spread(i, j) + a[i, j] * b[i, j] }
})",
       6},
      // A rod and a field beside it that takes the rod's curvature.
      {R"(state t = for i in 0..12 { 1.0 * i }
state s = for i in 0..12 { 0.0 }
curve(i) = t[i - 1] - 2.0 * t[i] + t[i + 1]
every none {
  t <- for i in 0..12 { if i == 0 or i == 11 then t[i] else t[i] + 0.25 * curve(i) }
  s <- for i in 0..12 { if i == 0 or i == 11 then s[i] else s[i] + curve(i) }
})",
       4},
  };
  // The compilers of the other targets work each value out once themselves.
  for (const Case& shape : cases) {
    Unit unit = Lowered(shape.text).batch(Target::Bytecode).value();
    ASSERT_TRUE(prepare(unit, Target::Bytecode));
    EXPECT_EQ(most_loads_in_a_loop(unit, unit.body), shape.loads) << shape.text << "\n"
                                                                  << dump(unit, unit.body);
  }
}

TEST(Steps, InnerLoopsOverTheSamePairsRunAsOneAndWorkOutEachPairOnce) {
  struct Case {
    std::string_view writes;
    std::size_t loops;  ///< The site loops once the writes are joined.
    std::size_t inner;  ///< The loops inside them.
    std::size_t roots;  ///< The square roots that those take.
  };
  // Each site walks a loop too long to be written out.
  const Case cases[] = {
      // The pulls on two fields by two reduces, as sums of comprehensions through a function, and
      // in space, three components each a reduce of its own that a constant chooses.
      {R"(x <- for i in 0..n { reduce s := x[i] for j in 0..n { s + (x[j] - x[i]) / sqrt(far(i, j)) } }
  y <- for i in 0..n { reduce s := y[i] for j in 0..n { s + (y[j] - y[i]) / sqrt(far(i, j)) } })",
       1, 1, 1},
      {R"(x <- for i in 0..n { sum(for j in 0..n { (x[j] - x[i]) * cube(i, j) }) }
  y <- for i in 0..n { sum(for j in 0..n { (y[j] - y[i]) * cube(i, j) }) })",
       1, 1, 1},
      {R"(x <- for i in 0..n { component(i, 0) }
  y <- for i in 0..n { component(i, 1) }
  z <- for i in 0..n { component(i, 2) })",
       1, 1, 1},
      // The nearest distance by `min` beside a reduce.
      {R"(x <- for i in 0..n { min(for j in 0..n { sqrt(far(i, j)) + z[j] }) }
  y <- for i in 0..n { reduce s := 0.0 for j in 0..n { s + exp(-sqrt(far(i, j))) } })",
       1, 1, 1},
      // A read under a test of the pair keeps a check inside the first's inner loop, which the
      // second's checks before its own loop would then overtake.
      {R"(x <- for i in 0..n { sum(for j in 0..n { if j != i then y[j] - x[i] else 0.0 }) }
  y <- for i in 0..n { sum(for j in 0..n { x[j] * y[i] }) })",
       2, 2, 0},
      // Over ranges of other lengths: all the pairs, a window's sum around a ring, all but one.
      {R"(x <- for i in 0..n { reduce s := x[i] for j in 0..n { s + 0.001 * y[j] } }
  y <- for i in 0..n { sum(for k in 0..70 { x[mod(i + k, n)] }) })",
       2, 2, 0},
      {R"(x <- for i in 0..n { reduce s := 0.0 for j in 0..n { s + sqrt(far(i, j)) } }
  y <- for i in 0..n { reduce s := 0.0 for j in 0..n - 1 { s + sqrt(far(i, j)) } })",
       2, 2, 2},
      // The second reads what the first made.
      {R"(made := for i in 0..n { reduce s := 0.0 for j in 0..n { s + sqrt(far(i, j)) } }
  y <- for i in 0..n { reduce s := 0.0 for j in 0..n { s + made[j] * sqrt(far(i, j)) } })",
       2, 2, 2},
  };
  for (const Case& shape : cases) {
    std::string text = base::format(R"(n = 90
state x = for i in 0..n {{ cos(0.4 * i) }}
state y = for i in 0..n {{ sin(0.4 * i) }}
state z = for i in 0..n {{ 0.01 * i }}
far(i, j) = (x[j] - x[i]) * (x[j] - x[i]) + (y[j] - y[i]) * (y[j] - y[i]) + 0.01
cube(i, j) = 1.0 / (far(i, j) * sqrt(far(i, j)))
component(i, d) = reduce s := 0.0 for j in 0..n {{
  r := sqrt(far(i, j) + (z[j] - z[i]) * (z[j] - z[i]))
  s + (if d == 0 then x[j] - x[i] else if d == 1 then y[j] - y[i] else z[j] - z[i]) / (r * r * r)
}}
every none {{
  {}
}})",
                                    shape.writes);
    for (Target target : {Target::Wasm, Target::Bytecode}) {
      Unit unit = Lowered(text).batch(target).value();
      std::size_t loops = 0;
      std::size_t inner = 0;
      std::size_t roots = 0;
      std::string joined;
      ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& seen) {
        if (pass != "join_loops") return;
        joined = dump(seen, seen.body);
        for (const Stmt& statement : seen.body) {
          if (!statement.as<stmt::MapBox>() || !holds<stmt::For>(statement)) continue;
          ++loops;
          visit_within(statement, [&](const Stmt& within) {
            inner += within.as<stmt::For>() != nullptr;
            for (Ex expression : expressions(within)) {
              auto root = seen.exprs.as<ex::Call>(expression);
              roots += root && root->fun == Fun::Sqrt;
            }
          });
        }
      }));
      EXPECT_EQ(loops, shape.loops) << shape.writes << "\n" << joined;
      EXPECT_EQ(inner, shape.inner) << shape.writes << "\n" << joined;
      EXPECT_EQ(roots, shape.roots) << shape.writes << "\n" << joined;
    }
  }
}

TEST(Steps, ReductionsOverTheSameSitesWalkThemInOneLoop) {
  struct Case {
    std::string_view updates;
    std::size_t loops;  ///< Those that walk the fields' sites for the reductions.
  };
  const Case cases[] = {
      {"total <- sum(u)\n  hottest <- max(u)\n  coldest <- min(u)", 1},
      // A mean, which divides after the loop, beside the places of the greatest and least.
      {"total <- mean(u)\n  hottest <- 1.0 * argmax(u)\n  coldest <- 1.0 * argmin(u)", 1},
      // An Int sum can fail, and walks its own loop; the two after it join.
      {"count <- sum(k)\n  hottest <- 1.0 * max(k)\n  coldest <- 1.0 * min(k)", 2},
      // Over other sites.
      {"total <- sum(u)\n  hottest <- max(w)", 2},
  };
  for (const Case& shape : cases) {
    std::string text = base::format(R"(state u = for i in 0..9 {{ sin(1.0 * i) }}
state w = for i in 0..5 {{ 1.0 * i }}
state k = for i in 0..9 {{ mod(i * 7, 4) }}
state total = 0.0
state hottest = 0.0
state coldest = 0.0
state count = 0
every none {{
  {}
}})",
                                    shape.updates);
    for (Target target : {Target::Wasm, Target::Bytecode, Target::C}) {
      Unit unit = Lowered(text).batch(target).value();
      std::size_t loops = 0;
      std::string joined;
      ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& seen) {
        if (pass != "join_loops") return;
        joined = dump(seen, seen.body);
        for_each_statement(seen.body, [&](const Stmt& statement) {
          loops += statement.as<stmt::For>() || statement.as<stmt::MapReduce>() ||
                   statement.as<stmt::MapArg>();
        });
      }));
      EXPECT_EQ(loops, shape.loops) << spec::target_name(target) << "\n" << joined;
    }
  }
}

TEST(Steps, AJoinedWriteWalksTheChecksOfTheWritesBeforeItBeforeItFails) {
  // The first write fails where a divisor is 0, the second where it reads outside the field.
  Unit unit = Lowered(R"(state k = array([1, 5, 0, 2])
state s = for i in 0..4 { 1.0 * i }
every none {
  s <- for i in 0..4 { s[i] + 1.0 * div(8, k[i]) }
  k <- for i in 0..4 { k[k[i]] }
})")
                  .batch(Target::Wasm)
                  .value();
  std::string joined;
  ASSERT_TRUE(prepare(unit, Target::Wasm, [&](std::string_view pass, const Unit& seen) {
    if (pass == "join_loops") joined = dump(seen, seen.body);
  }));
  // Where the read fails, the sites after this one are walked for the divisor's checks alone,
  // and only then does the read's check fail. Both writes read `k[i]`, which is loaded once.
  EXPECT_THAT(joined, HasSubstr(R"(
  If Not(Bin(And, Bin(IGe, R(13), I(0)), Bin(ILe, R(13), R(7))))
    MapBox o21#43 x21_0#44 b21_0#45 I(4) I(0) I(4)
      If Bin(IGt, R(43), R(4))
        Let c17_0#48 R(45)
        Let q17#47 R(48)
        Let t17#46 Load(R(0), R(47))
        Check(9) Bin(INe, R(46), I(0))
        Check(10) Bin(Or, Bin(INe, R(46), I(-1)), Bin(INe, I(8), I(-9223372036854775808)))
    Check(15) B(false)
  Check(15) Bin(And, Bin(IGe, R(13), I(0)), Bin(ILe, R(13), R(7)))
)")) << joined;
}

TEST(Steps, Refusals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"while u > a { a <- b }", "the guard must be a Bool"},
      {"every none { a <- u }", "`a <- …` returns a rank-1 field of `Real` where the port holds"},
      {"every none { a <- if on then b }", "state it, `a: T|None`"},
      {"state p = none\nevery none { p <- none }", "`p` holds `none`, which states no fiber"},
  };
  for (auto [update, refusal] : cases) {
    // Elaboration reports some of these too; a host may ask all the same.
    graph::Document text(document(update));
    ASSERT_EQ(text.elaborated.agents.size(), 1) << update;
    const graph::AgentDef& agent = text.elaborated.agents[0];
    auto unit = lower_step(text.graph, text.elaborated.symbols, {&agent, 1}, agent.writes[0].name,
                           std::nullopt, spec::Realization::faithful(Target::C, Width::F32));
    EXPECT_THAT(unit ? "compiled" : unit.error(), HasSubstr(refusal));
    EXPECT_EQ(num::COMPUTE, Width::F64);
  }
}

TEST(Steps, AnUpdateIsChosenByPortAndLine) {
  Lowered lowered(R"(state x = 0
state y = 0
every none {
  x <- 1
  y <- 1
}
every none { x <- 2 }
)");
  std::span<const graph::AgentDef> updates = lowered.elaborated.agents;
  EXPECT_EQ(pick_update(updates, "x", 7), &updates[1]);
  EXPECT_EQ(pick_update(updates, "y", std::nullopt), &updates[0]);
  EXPECT_EQ(pick_update(updates, "x", std::nullopt).error(),
            "2 updates write `x` — name one with `--line`: the updates writing it stand at line 3 "
            "and 7");
  EXPECT_EQ(pick_update(updates, "y", 7).error(),
            "no update at line 7 writes `y` — the updates writing it stand at line 3");
  EXPECT_EQ(pick_update(updates, "z", 7).error(),
            "no update writes `z` — the document's updates write { x, y }, { x }");
  EXPECT_THAT(pick_update({}, "x", 7).error(), HasSubstr("declares no `every` block"));
}

TEST(Units, AnUnguardedReadIsCheckedOnlyAtTheCorners) {
  auto shifted = [](int end) {
    return Lowered(
        document(base::format("state n = {}\nmain = for i in 9 - n..n {{ u[i - 5] }}", end)));
  };
  Unit unit = shifted(5).cone().value();
  auto loop = std::ranges::find_if(unit.body, [](Stmt& it) { return it.as<stmt::MapBox>(); });
  ASSERT_NE(loop, unit.body.end());
  EXPECT_FALSE((holds<stmt::Check, stmt::Ring, stmt::Assign>(*loop))) << dump(unit, unit.body);
  EXPECT_EQ(shifted(5).run(unit), sentence(FailCode::SiteRead));
  EXPECT_EQ(shifted(4).run(unit), "@ 5 0");
}

TEST(Units, ASumAfterAProductByAConstantIsCheckedByTheProductAloneWhereTheProductBoundsIt) {
  struct Case {
    const char* expression;
    std::size_t rings;
  };
  // 3 · x lies in [−2⁶³ + 2, 2⁶³ − 2] once checked, and 4 · x in [−2⁶³, 2⁶³ − 4].
  const Case cases[] = {{"3 * x + 1", 1}, {"3 * x + 2", 2}, {"3 * x - 2", 1}, {"3 * x - 3", 2},
                        {"x * 4 + 3", 1}, {"x * 4 + 4", 2}, {"x * 4 - 1", 2}, {"x * 3 + x", 2}};
  for (const Case& test : cases) {
    Unit unit =
        Lowered(document(base::format("state x = 1\nmain = {}", test.expression))).cone().value();
    ASSERT_TRUE(prepare(unit, Target::Bytecode));
    std::size_t rings = 0;
    for_each_statement(
        unit.body, [&](const Stmt& statement) { rings += statement.as<stmt::Ring>() != nullptr; });
    EXPECT_EQ(rings, test.rings) << test.expression << "\n" << dump(unit, unit.body);
  }
}

/// The unit's body as the pass leaves it.
std::string split(std::string_view text) {
  Unit unit = Lowered(text).batch(Target::Wasm).value();
  std::string body;
  EXPECT_TRUE(prepare(unit, Target::Wasm, [&](std::string_view pass, const Unit& seen) {
    if (pass == "split_rows") body = dump(seen, seen.body);
  }));
  return body;
}

/// The dump with the first `columns` spaces of each line taken away.
std::string dedented(std::string_view dump, std::size_t columns) {
  std::string lines;
  for (std::string_view line : base::split(dump, "\n")) {
    std::size_t spaces = std::min(columns, line.find_first_not_of(' '));
    base::append(lines, "{}\n", line.substr(std::min(spaces, line.size())));
  }
  lines.pop_back();
  return lines;
}

/// The unit as the pass leaves it. Where the first row reads a field whose box may have no sites,
/// its split stands in a branch where the box has them, and comes out of it here.
std::string first_split(std::string_view text) {
  std::string body = split(text);
  std::size_t after_tail = body.find('\n', body.find("\nLet row_tail") + 1) + 1;
  bool has_sites = body.compare(after_tail, 30, "If Bin(And, B(true), Bin(IGt, ") == 0;
  return has_sites ? dedented(body, 2) : body;
}

/// The middle of the first row that the pass splits, and the test that follows it where it has
/// one, as the pass leaves them.
std::string middle_of_row(std::string_view text) {
  std::string body = first_split(text);
  std::size_t middle = body.find("\nFor ", body.find("\nLet row_tail")) + 1;
  return body.substr(middle, body.find("\nIf ", middle) + 1 - middle);
}

TEST(Rows, AroundATorusTheMiddleReadsPlainOffsets) {
  constexpr std::string_view torus = R"(state xs = for i in 0..8 { i }
every none { xs <- for i in 0..8 { xs[mod(i - 1, 8)] + xs[mod(i + 1, 8)] } }
)";
  EXPECT_EQ(middle_of_row(torus), R"(For x15_0#4 R(28) R(29)
  Assign o15#3 Bin(ISub, R(4), I(0))
  Let b15_0#2 R(4)
  Let z8_0#5 Bin(ISub, R(2), I(1))
  Let t8#6 R(5)
  Let r9#7 R(6)
  Let t9#8 R(7)
  Let c10_0#9 R(8)
  Let h10_0#10 I(7)
  Let q10#11 R(9)
  Let t10#12 Load(R(0), R(11))
  Let z11_0#13 Bin(IAdd, R(2), I(1))
  Let t11#14 R(13)
  Let r12#15 R(14)
  Let t12#16 R(15)
  Let c13_0#17 R(16)
  Let h13_0#18 I(7)
  Let q13#19 R(17)
  Let t13#20 Load(R(0), R(19))
  Let z14_0#21 Bin(IAdd, R(12), R(20))
  Let t14#22 R(21)
  Store R(1) R(3) R(22)
)");
  // The samples of the port's plane are tested by the host, once for the plane.
  EXPECT_THAT(first_split(torus),
              HasSubstr("\nLet row_failed#27 Bin(Or, B(false), Not(Port(0, Bounded(0))))\n"));
}

TEST(Rows, TheMiddleReadsEachNeighbourAtTheRowsPositionPlusAnOffsetOfTheCall) {
  // The box is read from a state, so that the unit does not take it as one that the port holds.
  constexpr std::string_view block = R"(state n = 5
state u = for (i, j, k) in [5, 4, 6] { 1.0 * i * j + k * k }
every none {
  u <- for (i, j, k) in [n, 4, 6] {
    if i == 0 or j == 0 or k == 0 or i == 4 or j == 3 or k == 5 then u[i, j, k]
    else u[i - 1, j, k] + u[i + 1, j, k] + u[i, j - 1, k] + u[i, j + 1, k] + u[i, j, k - 1]
      + u[i, j, k + 1] - 6.0 * u[i, j, k]
  }
})";
  std::string body = split(block);
  // Each middle reads at its row's position, plus the read's offset, plus the variable.
  std::regex position(R"(\n *Let q[0-9]+#[0-9]+ ([^\n]*))");
  std::set<std::string> positions;
  for (std::sregex_iterator it(body.begin(), body.end(), position), end; it != end; ++it) {
    if (!it->str(1).contains("IMul")) positions.insert(it->str(1));
  }
  // The box is known only as the unit runs, so its rows stand in two nests, over the pairs of the
  // outer axes and over each, and the middle of each reads from its own row's position.
  std::set<std::string> expected;
  for (std::string_view row_base : {"R(107)", "R(128)"}) {
    for (std::string_view offset : {"I(-1)", "I(1)", "R(109)", "R(110)", "R(111)", "R(112)"}) {
      expected.insert(base::format("Bin(IAdd, Bin(IAdd, {}, {}), R(18))", row_base, offset));
    }
    expected.insert(base::format("Bin(IAdd, {}, R(18))", row_base));
  }
  EXPECT_EQ(positions, expected);
  // The row's position is worked out once for each row, inside the loops of the outer axes.
  EXPECT_THAT(body, HasSubstr("\n    Let b53_1#13 R(17)\n    Let row_base#107 Bin(IAdd, Bin(IMul, "
                              "Bin(IAdd, Bin(IMul, Bin(ISub, R(12), R(2)), R(5)), Bin(ISub, R(13), "
                              "R(4))), R(7)), Bin(ISub, I(0), R(6)))\n"));
  // The offsets that stride across rows are worked out once, outside every loop.
  std::regex offset(R"(\n(Let read_offset#[0-9]+ .*))");
  std::vector<std::string> offsets;
  for (std::sregex_iterator it(body.begin(), body.end(), offset), end; it != end; ++it) {
    offsets.push_back((*it)[1]);
  }
  EXPECT_THAT(offsets, ElementsAre("Let read_offset#109 Bin(IMul, Bin(IMul, I(-1), R(5)), R(7))",
                                   "Let read_offset#110 Bin(IMul, R(5), R(7))",
                                   "Let read_offset#111 Bin(IMul, I(-1), R(7))",
                                   "Let read_offset#112 R(7)"));
}

TEST(Rows, ASampleTestedUnderAGuardIsTestedAgainWhereNoneHolds) {
  std::string middle = middle_of_row(R"(port at = 5
xs = for i in 0..6 { i }
state s = for i in 0..6 { 0 }
every none {
  s <- for i in 0..6 {
    (if i > at then xs[mod(i - 1, 6)] + xs[mod(i + 1, 6)] else 0) + (xs[mod(i - 1, 6)] - xs[mod(i + 1, 6)])
  }
}
)");
  EXPECT_THAT(middle, HasSubstr(R"(
  Assign row_samples#38 Bin(IOr, R(38), Sel(R(9), Bin(IAdd, R(17), I(576460752303423488)), I(0)))
  Assign row_samples#38 Bin(IOr, R(38), Sel(R(9), Bin(IAdd, R(25), I(576460752303423488)), I(0)))
  Let z18_0#26 Bin(IAdd, R(17), R(25))
  Let t18#27 R(26)
  Let t19#28 Sel(R(9), R(27), I(0))
  Assign row_samples#38 Bin(IOr, R(38), Bin(IAdd, R(17), I(576460752303423488)))
  Assign row_samples#38 Bin(IOr, R(38), Bin(IAdd, R(25), I(576460752303423488)))
  Let z20_0#29 Bin(ISub, R(17), R(25))
)"));
}

TEST(Rows, APlaneIsInTheSpanOfASampleWhereEachOfItsSamplesIs) {
  constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
  const std::pair<std::vector<std::int64_t>, bool> cases[] = {
      {{}, true},
      {{-sample_bound, 0, sample_bound - 1}, true},
      {{0, sample_bound}, false},
      {{-sample_bound - 1}, false},
      {{1, least}, false},
      {{std::numeric_limits<std::int64_t>::max(), 0}, false},
  };
  for (const auto& [samples, within] : cases) {
    EXPECT_EQ(in_span(samples, any_sample), within) << samples.size();
  }
  // A narrow span, whose lift wraps for a sample below it or far above it.
  const std::pair<std::vector<std::int64_t>, bool> narrow[] = {
      {{0, 1, 1, 0}, true}, {{0, 2}, false}, {{-1, 0}, false}, {{least}, false}};
  for (const auto& [samples, within] : narrow) {
    EXPECT_EQ(in_span(samples, SampleSpan{0, 1}), within) << samples.size();
  }
}

/// The middles of the rows that the pass split, each as its text, with the unit as it left it; not
/// those that run again checked where a middle raised its row's flag.
void row_middles(const Unit& unit, const Block& block, std::vector<std::string>& middles) {
  for (const Stmt& statement : block) {
    const auto* loop = statement.as<stmt::For>();
    auto start = loop ? unit.exprs.as<ex::R>(loop->lower) : std::nullopt;
    if (start && unit.reg(start->reg).name == "row_middle") {
      middles.push_back(dump(unit, loop->body));
      continue;
    }
    const auto* choice = statement.as<stmt::If>();
    auto flag = choice ? unit.exprs.as<ex::R>(choice->condition) : std::nullopt;
    if (flag && unit.reg(flag->reg).name == "row_failed") continue;
    for (const Block* inner : blocks(statement)) row_middles(unit, *inner, middles);
  }
}

/// The middles of the rows of a unit that the passes for wasm prepare, which has one at least.
std::vector<std::string> prepared_middles(Unit& unit) {
  EXPECT_TRUE(prepare(unit, Target::Wasm));
  std::vector<std::string> middles;
  row_middles(unit, unit.body, middles);
  EXPECT_FALSE(middles.empty()) << dump(unit, unit.body);
  return middles;
}

TEST(Rows, ATableReadAtAPlaceThatTheSpansOfItsPartsKeepInsideItNeedsNoTestOrClamp) {
  struct Case {
    std::string_view update;
    /// The span that the host is to find the samples of the field as read in, where the middle
    /// takes them to lie in it.
    std::optional<SampleSpan> bounded;
  };
  const Case cases[] = {
      // A rule on a ring by the places of three cells, which each step writes from the rule.
      {"cells <- for i in 0..40 { rule[4 * cells[mod(i - 1, 40)] + 2 * cells[i] + cells[mod(i + "
       "1, 40)]] }",
       SampleSpan{0, 1}},
      // A cyclic rule that keeps a cell's colour or takes the next, read from a table.
      {"cells <- for i in 0..40 { if cells[mod(i + 1, 40)] == turn[cells[i]] then turn[cells[i]] "
       "else cells[i] }",
       SampleSpan{0, 3}},
      // A weight by a count of neighbours above one, whose parts are chosen constants: the middle
      // takes nothing of the samples, but the steps keep them within the weights.
      {"cells <- for i in 0..40 { weight[(if cells[mod(i - 1, 40)] > 1 then 1 else 0) + (if "
       "cells[mod(i + 1, 40)] > 1 then 1 else 0)] }",
       SampleSpan{0, 3}},
  };
  for (const auto& [update, bounded] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(rule = [0, 1, 1, 1, 1, 0, 0, 0]
turn = [1, 2, 3, 0]
weight = [0, 3, 1]
state cells = for i in 0..40 {{ if mod(i * i, 3) == 0 then 1 else 0 }}
every none {{ {} }}
)",
                                    update);
    Unit unit = Lowered(text).batch(Target::Wasm).value();
    for (const std::string& middle : prepared_middles(unit)) {
      EXPECT_THAT(middle, Not(HasSubstr("Check"))) << middle;
      EXPECT_THAT(middle, Not(HasSubstr("row_failed"))) << middle;
      EXPECT_THAT(middle, Not(HasSubstr("Sel(Bin(IGt"))) << middle;
    }
    if (bounded) {
      ASSERT_EQ(unit.bounded.size(), 1);
      EXPECT_EQ(unit.bounded[0].span, *bounded);
    } else {
      EXPECT_TRUE(unit.bounded.empty());
    }
  }
}

TEST(Rows, AWindowsWeightsWorkedOutFromItsOffsetsRaiseNoFlagInTheMiddle) {
  // Each weight is Int arithmetic on the window's variables, which the middle knows the bounds
  // of: it is exact, where a test of each product for overflow took a division at every sample.
  const std::string_view updates[] = {
      "u <- for (i, j) in [24, 24] { sum(for (a, b) in [9, 9] { (5 - abs(a - 4)) * (5 - abs(b - "
      "4)) * u[mod(i + a - 4, 24), mod(j + b - 4, 24)] }) }",
      "u <- for (i, j) in [24, 24] { sum(for (a, b) in [9, 9] { 1.0 / (1.0 + (a - 4) * (a - 4) + "
      "(b - 4) * (b - 4)) * u[mod(i + a - 4, 24), mod(j + b - 4, 24)] }) }",
      "u <- for (i, j) in [24, 24] { sum(for (a, b) in [11, 9] { 1.0 * (b + 1) * (a - 5) * (a - "
      "5) * (6 - abs(a - 5)) * u[mod(i + a - 5, 24), mod(j + b - 4, 24)] }) }",
  };
  for (std::string_view update : updates) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(state u = for (i, j) in [24, 24] {{ 1.0 * mod(i * j, 5) }}
every none {{ {} }}
)",
                                    update);
    Unit unit = Lowered(text).batch(Target::Wasm).value();
    for (const std::string& middle : prepared_middles(unit)) {
      std::size_t window = middle.find("For ");
      ASSERT_NE(window, std::string::npos) << middle;
      EXPECT_THAT(middle.substr(window), Not(HasSubstr("row_failed"))) << middle;
      EXPECT_THAT(middle, Not(HasSubstr("IDiv"))) << middle;
    }
  }
}

TEST(Rows, TheArithmeticOfARowsCoordinateKeepsToTheRowsBoundsInItsMiddle) {
  // However a row is split, its middle lies within the row's own constant bounds, so that Int
  // arithmetic of the site's coordinate there is exact and needs no test, where a test of each
  // product for overflow took a division at every site.
  const std::string_view updates[] = {
      // A disc found by the squared distance of a site from its centre.
      "u <- for (i, j) in [30, 42] { if (i - 15) * (i - 15) + (j - 20) * (j - 20) < 90 then 1.0 "
      "else u[mod(i - 1, 30), j] + u[mod(i + 1, 30), j] + u[i, mod(j - 1, 42)] + u[i, mod(j + 1, "
      "42)] }",
      // A pattern of the coordinates worked out afresh in the step.
      "u <- for (i, j) in [30, 42] { 0.5 * u[i, mod(j + 1, 42)] + (if mod(j * j * 17 + i, 7) < 3 "
      "then 0.5 else 0.0) }",
      // A span of a rod near its middle, by the square of the distance, held at its ends.
      "u <- for (i, j) in [30, 42] { if j == 0 or j == 41 then 0.0 else if (j - 21) * (j - 21) < "
      "25 then 1.0 else u[i, j - 1] + u[i, j + 1] }",
  };
  for (std::string_view update : updates) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(state u = for (i, j) in [30, 42] {{ 0.1 * mod(i * j, 5) }}
every none {{ {} }}
)",
                                    update);
    Unit unit = Lowered(text).batch(Target::Wasm).value();
    for (const std::string& middle : prepared_middles(unit)) {
      EXPECT_THAT(middle, Not(HasSubstr("Ring"))) << middle;
      EXPECT_THAT(middle, Not(HasSubstr("row_failed"))) << middle;
      EXPECT_THAT(middle, Not(HasSubstr("IDiv"))) << middle;
    }
  }
}

TEST(Rows, AModStencilOverTheSpaceOfASownStateWrapsOnlyAtTheEndsOfEachRow) {
  // The site loop counts the sites of the state's box from its start, which the unit reads from
  // the port, so each coordinate is that start plus the count. The middle takes the row's own
  // coordinate plus an offset as its remainder; those of the outer axes stay, once a row.
  struct Case {
    std::string_view update;
    std::size_t remainders;  ///< That the middle keeps, of the outer axes.
  };
  const Case cases[] = {
      {"up := mod(i - 1, 12)\n  down := mod(i + 1, 12)\n  left := mod(j - 1, 10)\n"
       "  right := mod(j + 1, 10)\n  u[up, left] + u[up, right] + u[down, left] + u[down, right]",
       2},
      {"u[i, wrap(j - 1, 10)] + u[i, wrap(j + 2, 10)] - 2 * u[i, j]", 0},
      {"u[mod(i + 1, 12), j] + u[i, mod(j - 1, 10)] + u[i, mod(j + 1, 10)]", 1},
  };
  for (const auto& [update, remainders] : cases) {
    SCOPED_TRACE(update);
    // The update that steps the state comes first, since the test lowers that one.
    std::string text = base::format(R"(wrap(k, size) = mod(k, size)
state ready = false
state u: Array<Int, 2> = for (i, j) in [12, 10] {{ 0 }}
while ready {{
  u <- for (i, j) in space(u) {{
  {}
  }}
}}
while not ready {{
  u <- for (i, j) in space(u) {{ mod(i * 7 + j * 3, 5) }}
  ready <- true
}}
)",
                                    update);
    Unit unit = Lowered(text).batch(Target::Wasm).value();
    for (const std::string& middle : prepared_middles(unit)) {
      std::size_t kept = 0;
      for (std::size_t at = middle.find("IRem"); at != std::string::npos;
           at = middle.find("IRem", at + 1)) {
        ++kept;
      }
      EXPECT_EQ(kept, remainders) << middle;
    }
  }
}

TEST(Rows, AMiddleApartFromTheRimTakesTheRimsTestsAsFalse) {
  EXPECT_THAT(first_split(R"(state xs = for i in 0..8 { i }
every none { xs <- for i in 0..8 { if i == 0 or i == 7 then xs[i] else xs[i - 1] + xs[i + 1] } }
)"),
              HasSubstr(R"(
If Bin(And, Bin(And, B(true), Bin(Or, Bin(ILt, I(0), R(28)), Bin(IGe, I(0), R(29)))), Bin(Or, Bin(ILt, I(7), R(28)), Bin(IGe, I(7), R(29))))
  For x19_0#4 R(28) R(29)
    Assign o19#3 Bin(ISub, R(4), I(0))
    Let b19_0#2 R(4)
    Let t7#5 B(false)
    Let t9#6 B(false)
)"));
}

/// A middle of a row, and the test that chooses it: for a row at an outer rim, the test of that
/// rim; for the middle apart from the rim, the test that the row stands apart from the rims there.
struct Chosen {
  std::string test;
  std::string middle;
};

/// Whether the loop runs from a bound of a middle that the pass names so.
bool from_bound(const Unit& unit, const stmt::For& loop, std::string_view name) {
  auto read = unit.exprs.as<ex::R>(loop.lower);
  return read && unit.reg(read->reg).name == name;
}

void chosen_in(const Unit& unit, const Block& block, const std::string& rim,
               std::vector<Chosen>& found) {
  for (const Stmt& statement : block) {
    if (const auto* loop = statement.as<stmt::For>()) {
      if (from_bound(unit, *loop, "rim_middle")) {
        found.push_back({rim, dump(unit, loop->body)});
      } else {
        chosen_in(unit, loop->body, rim, found);
      }
    } else if (const auto* choice = statement.as<stmt::If>()) {
      // A middle that raised its flag runs again checked.
      auto flag = unit.exprs.as<ex::R>(choice->condition);
      if (flag && unit.reg(flag->reg).name == "row_failed") continue;
      std::string test = dump(unit, choice->condition);
      for (const Stmt& part : choice->then) {
        const auto* middle = part.as<stmt::For>();
        if (middle && from_bound(unit, *middle, "row_middle")) {
          found.push_back({test, dump(unit, middle->body)});
        }
      }
      auto equal = unit.exprs.as<ex::Bin>(choice->condition);
      chosen_in(unit, choice->then, equal && equal->op == BOp::IEq ? test : rim, found);
      chosen_in(unit, choice->otherwise, rim, found);
    } else {
      for (const Block* inner : blocks(statement)) chosen_in(unit, *inner, rim, found);
    }
  }
}

/// Each middle that the pass leaves chosen by a test of the rim: those at the rims of outer axes,
/// and then the middle apart from the rim.
std::vector<Chosen> chosen_middles(std::string_view text) {
  Unit unit = Lowered(text).batch(Target::Wasm).value();
  std::vector<Chosen> found;
  EXPECT_TRUE(prepare(unit, Target::Wasm, [&](std::string_view pass, const Unit& seen) {
    if (pass == "split_rows") chosen_in(seen, seen.body, "", found);
  }));
  return found;
}

TEST(Rows, ARowTestsTheRimsOfOuterAxesBeforeItsMiddleAndNotAgainInIt) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> rims;  ///< The test of each row at an outer rim.
  };
  const Case cases[] = {
      {R"(state u = for (i, j) in [6, 8] { 1.0 * i * j }
every none {
  u <- for (i, j) in [6, 8] {
    if i == 0 or j == 0 or i == 5 or j == 7 then u[i, j] else u[i - 1, j] + u[i, j + 1] - u[i, j - 1]
  }
})",
       {"Bin(IEq, I(0), R(", "Bin(IEq, I(5), R("}},
      {R"(n = 5
state u = for (i, j, k) in [n, n, n] { 1.0 * i + j * k }
flow(f, i, j, k) =
  if i == 0 or j == 0 or k == 0 or i == n - 1 or j == n - 1 or k == n - 1 then 0.0
  else f[i - 1, j, k] + f[i, j + 1, k] + f[i, j, k - 1] + f[i, j, k + 1] - 4.0 * f[i, j, k]
every none { u <- for (i, j, k) in [n, n, n] { u[i, j, k] + 0.1 * flow(u, i, j, k) } })",
       {"Bin(IEq, I(0), R(2))", "Bin(IEq, I(0), R(3))", "Bin(IEq, I(4), R(2))",
        "Bin(IEq, I(4), R(3))"}},
      // Sown by the first step: the rim's bound `n - 1` is worked out under the `if` on the
      // counter, and is still the constant there.
      {R"(n = 5
state t = 0
state u = for (i, j) in [n, n] { 0.0 }
every none {
  t <- t + 1
  u <- for (i, j) in [n, n] {
    if t == 0 then 1.0 * i * j
    else if i == 0 or j == 0 or i == n - 1 or j == n - 1 then 0.0
    else u[i - 1, j] + u[i, j + 1] - u[i, j - 1]
  }
})",
       {"Bin(IEq, I(0), R(", "Bin(IEq, I(4), R("}},
      // A test of one outer axis, where the row stands apart from a rim of its own axis too.
      {R"(state u = for (i, j) in [4, 9] { 1.0 * i - j }
every none { u <- for (i, j) in [4, 9] { if i == 2 or j == 8 then 0.0 else u[i, j + 1] } })",
       {"Bin(IEq, I(2), R("}},
  };
  for (const Case& shape : cases) {
    std::vector<Chosen> middles = chosen_middles(shape.text);
    ASSERT_EQ(middles.size(), 1 + shape.rims.size()) << shape.text;
    for (std::size_t rim = 0; rim < shape.rims.size(); ++rim) {
      EXPECT_THAT(middles[rim].test, HasSubstr(shape.rims[rim])) << shape.text;
    }
    // The rows at the rims of outer axes are told apart before the middle, which tests only the
    // rims of its own axis.
    const auto& [apart_test, apart] = middles.back();
    EXPECT_THAT(apart_test, Not(HasSubstr("INe"))) << apart_test;
    // The choice at the rim is made, and nothing that it guards is guarded there. At an outer rim
    // the tests after the one that holds are left, and nothing reads them.
    for (std::string_view gone : {"IEq", "Check(", "Sel(", "Not("}) {
      EXPECT_THAT(apart, Not(HasSubstr(gone))) << apart;
    }
    for (const auto& [test, middle] : middles | std::views::take(shape.rims.size())) {
      for (std::string_view gone : {"Check(", "Sel(", "Not("}) {
        EXPECT_THAT(middle, Not(HasSubstr(gone))) << test << "\n" << middle;
      }
    }
  }
}

/// The middles of rows, bounded from `row_middle`, that no branch of a constant false condition
/// holds.
std::size_t reachable_middles(const Unit& unit, const Block& block) {
  std::size_t found = 0;
  for (const Stmt& statement : block) {
    const auto* loop = statement.as<stmt::For>();
    if (loop && from_bound(unit, *loop, "row_middle")) {
      ++found;
      continue;
    }
    const auto* branch = statement.as<stmt::If>();
    auto known = branch ? unit.exprs.as<ex::B>(branch->condition) : std::nullopt;
    for (const Block* inner : blocks(statement)) {
      bool taken = !known || (inner == &branch->then) == known->value;
      if (taken) found += reachable_middles(unit, *inner);
    }
  }
  return found;
}

TEST(Rows, AMiddleOfABatchWhoseFailureSearchesTheOtherUpdatesSitesIsReached) {
  // A failure of one update's read makes the row search the sites of the update before it for
  // one that fails first: a loop over the whole box, which is no window about the site, so the
  // row's test before its middle must not take its reads as facts that the row's sites meet.
  const std::string_view texts[] = {
      R"(n = 16
state a = for (i, j) in [n, n] { 1.0 * i }
state b = for (i, j) in [n, n] { 1.0 * j }
every none {
  a <- for (i, j) in [n, n] { a[mod(i - 1, n), j] + a[i, mod(j + 1, n)] - 2.0 * a[i, j] }
  b <- for (i, j) in [n, n] { b[mod(i + 1, n), j] + b[i, mod(j - 1, n)] - 2.0 * b[i, j] }
})",
      R"(n = 16
state a = for (i, j) in [n, n] { 1.0 }
state b = for (i, j) in [n, n] { 0.5 }
every none {
  a <- for (i, j) in [n, n] { a[i, j] + 0.2 * (a[mod(i - 1, n), j] + a[i, mod(j + 1, n)]) - a[i, j] * b[i, j] }
  b <- for (i, j) in [n, n] { b[i, j] + 0.1 * (b[mod(i + 1, n), j] + b[i, mod(j - 1, n)]) + a[i, j] * b[i, j] }
})",
      R"(n = 40
state a = for i in 0..n { 1.0 * i }
state b = for i in 0..n { 2.0 * i }
every none {
  a <- for i in 0..n { a[mod(i - 1, n)] + b[mod(i + 1, n)] }
  b <- for i in 0..n { b[mod(i - 1, n)] - a[mod(i + 1, n)] }
})",
  };
  for (std::string_view text : texts) {
    Unit unit = Lowered(text).batch(Target::Wasm).value();
    // As the passes after the split leave it, which fold a test that cannot hold.
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    EXPECT_GE(reachable_middles(unit, unit.body), 1u) << text;
  }
}

TEST(Rows, AMiddlesBoundsReadNothingOfTheOuterAxesWhoseChecksTheRowTestsFirst) {
  const std::string_view shapes[] = {
      // A plate on a torus, and a clamp of the middle axis.
      R"(n = 6
state u = for (i, j) in [n, n] { 1.0 * i * j }
every none {
  u <- for (i, j) in [n, n] { u[mod(i - 1, n), j] + u[clamp(i + 1, [0, n - 1]), mod(j + 1, n)] }
})",
      // A cube with an `if` at its faces, whose rows at the outer rims have middles of their own.
      R"(n = 5
state u = for (i, j, k) in [n, n, n] { 1.0 * i + j * k }
every none {
  u <- for (i, j, k) in [n, n, n] {
    if i == 0 or j == 0 or k == 0 or i == n - 1 or j == n - 1 or k == n - 1 then u[i, j, k]
    else u[i - 1, j, k] + u[i, j + 1, k] - u[i, j, k - 1]
  }
})",
  };
  for (std::string_view shape : shapes) {
    Unit unit = Lowered(shape).batch(Target::Wasm).value();
    std::vector<std::string> bounds;
    EXPECT_TRUE(prepare(unit, Target::Wasm, [&](std::string_view pass, const Unit& seen) {
      if (pass != "split_rows") return;
      std::unordered_set<Reg> in_loops;
      for_each_statement(seen.body, [&](const Stmt& statement) {
        if (const auto* loop = statement.as<stmt::For>()) {
          in_loops.insert(loop->variable);
          for_each_statement(loop->body, [&](const Stmt& inner) {
            for (Reg reg : written(inner)) in_loops.insert(reg);
          });
        }
      });
      for_each_statement(seen.body, [&](const Stmt& statement) {
        const auto* let = statement.as<stmt::Let>();
        std::string name = let ? seen.reg(let->reg).name : "";
        if (name != "row_middle" && name != "row_tail" && name != "rim_middle" &&
            name != "rim_tail") {
          return;
        }
        bounds.push_back(dump(seen, let->value));
        std::vector<Reg> read;
        regs_in(seen.exprs, let->value, read);
        for (Reg reg : read) {
          EXPECT_FALSE(in_loops.contains(reg)) << seen.reg(reg).name << " in " << bounds.back();
        }
      });
    }));
    EXPECT_FALSE(bounds.empty()) << shape;
  }
}

TEST(Rows, ALaplacianAsAFunctionWithAnIfAtTheRimIsTheUnitOfItsWrittenOutForm) {
  constexpr std::string_view called = R"(n = 7
state u = for (i, j) in [n, n] { 1.0 * i * j }
laplacian(f, i, j) = if i == 0 or j == 0 or i == n - 1 or j == n - 1 then 0.0
  else f[i - 1, j] + f[i + 1, j] + f[i, j - 1] + f[i, j + 1] - 4.0 * f[i, j]
every none { u <- for (i, j) in [n, n] { u[i, j] + 0.2 * laplacian(u, i, j) } })";
  constexpr std::string_view written = R"(n = 7
state u = for (i, j) in [n, n] { 1.0 * i * j }
every none {
  u <- for (i, j) in [n, n] {
    u[i, j] + 0.2 * (if i == 0 or j == 0 or i == n - 1 or j == n - 1 then 0.0
      else u[i - 1, j] + u[i + 1, j] + u[i, j - 1] + u[i, j + 1] - 4.0 * u[i, j])
  }
})";
  // Registers are named for the line and column that they come from.
  auto unnamed = [](std::string_view text) {
    Unit unit = Lowered(text).batch(Target::Wasm).value();
    EXPECT_TRUE(prepare(unit, Target::Wasm));
    return std::regex_replace(dump(unit, unit.body), std::regex("[a-z0-9_]+#"), "#");
  };
  EXPECT_EQ(unnamed(called), unnamed(written));
}

TEST(SharedLoops, ARunTellsItsWorkWhereEveryLoopHasBoundsOfConstants) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> least;  ///< Of the work; none where it cannot be known.
  };
  const Case cases[] = {
      {"main = for i in 0..2048 { 1.0 * i }", 2048},
      {"main = for (i, j) in [64, 256] { 1.0 * i * j }", 64 * 256},
      {"main = for i in 0..64 { sum(for j in 0..256 { 1.0 * i * j }) }", 64 * 256},
      {"state u = for i in 0..8 { 1.0 * i }\nmain = for x in u { 2.0 * x }", std::nullopt},
      {"main = for i in 0..64 { reduce s := 0.0 for j in 0..i { s + j } }", std::nullopt},
  };
  for (const Case& each : cases) {
    Unit unit = Lowered(each.text).cone(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm)) << each.text;
    SharedLoops shared = shared_loops(unit);
    ASSERT_FALSE(shared.statements.empty()) << each.text;
    if (!each.least) {
      EXPECT_EQ(shared.fixed_work, std::nullopt) << each.text;
      continue;
    }
    ASSERT_TRUE(shared.fixed_work) << each.text;
    // Each pass takes a few statements, and none takes a hundred.
    EXPECT_GE(*shared.fixed_work, *each.least) << each.text;
    EXPECT_LT(*shared.fixed_work, 100 * *each.least) << each.text;
  }
}

TEST(SharedLoops, ASiteLoopOfConstantLengthIsSharedInBlocksThatDivideIt) {
  struct Case {
    std::string_view text;
    std::uint64_t block;
  };
  const Case cases[] = {
      {"main = for i in 0..2048 { 1.0 * i }", largest_share_block},
      {"main = for i in 0..1002 { 1.0 * i }", 2},
      {"main = for i in 0..1001 { 1.0 * i }", 1},
      {"main = for i in 0..1024 { 1.0 * i }", largest_share_block / 2},
      // A site that sums in order is jammed with its neighbours, so its loop takes blocks too,
      // but a few costly sites stay apart.
      {"main = for i in 0..2048 { sum(for j in 0..64 { 1.0 * i * j }) }", largest_share_block},
      {"main = for i in 0..64 { sum(for j in 0..4096 { 1.0 * i * j }) }", 1},
      // Rows are not vectorised, and their shares balance best one row at a time.
      {"main = for (i, j) in [64, 256] { if j == 0 then 0.0 else 1.0 * i * j }", 1},
      {"state u = for i in 0..8 { 1.0 * i }\nmain = for x in u { 2.0 * x }", 1},
  };
  for (const Case& each : cases) {
    Unit unit = Lowered(each.text).cone(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm)) << each.text;
    SharedLoops shared = shared_loops(unit);
    ASSERT_EQ(shared.share_blocks.size(), shared.statements.size()) << each.text;
    ASSERT_FALSE(shared.statements.empty()) << each.text;
    EXPECT_EQ(shared.share_blocks.front(), each.block) << each.text;
  }
}

TEST(SharedLoops, TellWhereTheirPassesDifferInCostAndWhatEachShareRepeats) {
  struct Case {
    std::string_view text;
    bool passes_differ;
    bool repeats;  ///< Every share repeats a loop of its own.
  };
  const Case cases[] = {
      {"main = for (i, j) in [64, 64] { 1.0 * i * j }", false, false},
      {"main = for i in 0..64 { sum(for j in 0..256 { 1.0 * i * j }) }", false, false},
      // A site that walks until a condition holds, or over bounds of its own, takes as long as
      // its walk.
      {"main = for (i, j) in [64, 64] { reduce y := 1.0 * i while y < 100.0 : { max_iter: 99 } "
       "{ y * 2.0 + j } }",
       true, false},
      {"main = for i in 0..64 { reduce s := 0.0 for j in 0..i { s + j } }", true, false},
      // A walk until a condition holds, whose answer every site reads, runs on every share.
      {"state u = for i in 0..128 { 1.0 * i }\nbig = reduce y := 1.0 while y < u[100] : { "
       "max_iter: 99 } { y * 2.0 }\nmain = for i in 0..128 { if big > 8.0 then u[i] else 0.0 }",
       false, true},
  };
  for (const Case& each : cases) {
    Unit unit = Lowered(each.text).cone(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm)) << each.text;
    SharedLoops shared = shared_loops(unit);
    ASSERT_FALSE(shared.statements.empty()) << each.text;
    EXPECT_EQ(shared.passes_differ, each.passes_differ) << each.text;
    EXPECT_EQ(shared.repeats(), each.repeats) << each.text;
  }
}

/// The unit, prepared for wasm, of a document's step where it has a `while`, or else of its `main`.
Unit shared_on_wasm(std::string_view text) {
  Lowered lowered(text);
  bool batch = text.contains("while");
  Unit unit = (batch ? lowered.batch(Target::Wasm) : lowered.cone(Target::Wasm)).value();
  EXPECT_TRUE(prepare(unit, Target::Wasm)) << text;
  return unit;
}

TEST(SharedLoops, RowsOfUnequalCostAreCutIntoSmallerBlocksWhereEachShareFillsItsTables) {
  struct Case {
    std::string_view text;
    bool tables;  ///< Whether a table of a coordinate is filled before the site loop.
  };
  const Case cases[] = {
      // Each site walks until it escapes, from a place that a division of its coordinates gives.
      {"main = for (i, j) in [256, 256] { reduce y := 3.2 * j / 256 while y < 100.0 : { max_iter: "
       "99 } { y * y + 2.4 * i / 256 } }",
       false},
      // Each site folds over as many passes as a coordinate says, with a function of the other
      // coordinate read from a table of that axis.
      {"main = for (i, j) in [256, 256] { reduce s := 0.0 for k in 0..i { s + sin(0.01 * j) * k } "
       "}",
       true},
      {"state p = for (i, j) in [256, 256] { 0.0 }\nwhile true {\n  p <- for (i, j) in [256, 256] "
       "{ reduce s := p[i, j] for k in 0..j { s * 0.5 + 1.0 / (1.0 + i) } }\n}",
       true},
  };
  for (const Case& each : cases) {
    Lowered lowered(each.text);
    Unit unit =
        (each.text.starts_with("state") ? lowered.batch(Target::Wasm) : lowered.cone(Target::Wasm))
            .value();
    ASSERT_TRUE(prepare(unit, Target::Wasm)) << each.text;
    std::string text_of_unit = dump(unit, unit.body);
    ASSERT_EQ(text_of_unit.contains("table"), each.tables) << text_of_unit;
    // Shared, the small loops that fill the tables would make every share wait for the others,
    // which keeps each thread to one block of rows.
    EXPECT_EQ(shared_loops(unit).any_waits(), each.tables) << text_of_unit;
    SharedLoops shared = shared_loops(unit, std::uint64_t{1} << 13);
    ASSERT_EQ(shared.statements.size(), 1U) << text_of_unit;
    EXPECT_FALSE(shared.any_waits()) << text_of_unit;
    EXPECT_EQ(shared.repeated_pass_cost, 0U) << text_of_unit;
    // Each share fills the tables whole, a fixed work that does not grow with the rows.
    EXPECT_EQ(shared.repeated_work > 256, each.tables) << text_of_unit;
    EXPECT_LT(shared.repeated_work, 256U * 256U) << text_of_unit;
    sorvel_jit::engine::Pace pace(shared.passes_differ && !shared.any_waits(), shared.pass_cost,
                                  shared.repeated_pass_cost, shared.repeated_work,
                                  {8, std::uint64_t{1} << 18});
    EXPECT_EQ(pace.blocks(8, 256 * 256 * shared.pass_cost),
              8 * sorvel_jit::engine::Pace::blocks_where_passes_differ)
        << text_of_unit;
  }
}

TEST(SharedLoops, APlaneWhoseRimIsFilledCheaplyIsStillFilledByTheSharesWhereItsMiddleIsNot) {
  // A derived field written by clauses fills its rims in loops of a site or a row, each cheaper
  // than the wait after it, and its middle in a loop over most of its box: every share would fill
  // the whole plane, rims and middle, were the plane taken as cheap for its rims alone.
  const std::string_view texts[] = {
      R"(n = 4096
state u = for i in 0..n { 0.001 * i }
flux = for i in 0..n + 1 {
  in 0..1 { 0.0 }
  in n..n + 1 { 0.0 }
  in 1..n { u[i] - u[i - 1] }
}
while true { u <- for i in 0..n { u[i] + 0.1 * (flux[i + 1] - flux[i]) } })",
      R"(n = 128
state u = for (i, j) in [n, n] { 0.001 * i * j }
edge = for (i, j) in [n, n] {
  in [0..1, 0..n] { 0.0 }
  in [1..n, 0..n] { u[i, j] - u[i - 1, j] }
}
while true { u <- for (i, j) in [n, n] { u[i, j] + 0.1 * edge[i, j] } })",
  };
  for (std::string_view text : texts) {
    Unit unit = Lowered(text).batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm)) << text;
    std::string text_of_unit = dump(unit, unit.body);
    SharedLoops shared = shared_loops(unit, std::uint64_t{1} << 13);
    // The middle's fill is shared beside the update's loop, and what every share repeats is no
    // more than the rims.
    EXPECT_GE(shared.statements.size(), 2U) << text_of_unit;
    EXPECT_LT(shared.repeated_work, 1024U) << text_of_unit;
    EXPECT_EQ(shared.repeated_pass_cost, 0U) << text_of_unit;
  }
}

TEST(SharedLoops, ATableOfACoordinatesLibraryCallsIsSharedWhereItsArithmeticWouldBeFilledWhole) {
  // Each table below is filled in fewer statements than the wait after it, but a table of sines
  // takes some fifty instructions an entry: filled whole by each of eight shares, it took longer
  // than an eighth of the plate's middle.
  struct Case {
    std::string_view text;
    bool shared;  ///< Whether the shares fill the tables between them.
  };
  const Case cases[] = {
      {"main = for (i, j) in [1024, 1024] { (0.1 + 0.05 * sin(0.01 * i)) * j }", true},
      {"main = for (i, j, k) in [8, 8, 1536] { (0.04 + 0.01 * atan(0.002 * k)) * i * j }", true},
      {"main = for (i, j) in [1024, 1024] { (0.1 + 0.05 / (1.0 + i)) * j }", false},
  };
  for (const Case& each : cases) {
    Unit unit = Lowered(each.text).cone(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm)) << each.text;
    std::string text_of_unit = dump(unit, unit.body);
    ASSERT_TRUE(text_of_unit.contains("table")) << text_of_unit;
    SharedLoops shared = shared_loops(unit, std::uint64_t{1} << 13);
    EXPECT_EQ(shared.statements.size(), each.shared ? 2U : 1U) << text_of_unit;
    EXPECT_EQ(shared.repeated_work > 1000, !each.shared) << text_of_unit;
  }
}

TEST(SharedLoops, AShortFirstAxisIsSharedWithItsSecondAsOneLoopOfPairs) {
  struct Case {
    std::string_view text;
    std::vector<bool> over_pairs;  ///< By shared loop, whether it walks the pairs.
  };
  const Case cases[] = {
      // Eight layers leave threads idle, as do three colour planes whose rows read no other.
      {"main = for (l, i, j) in [8, 64, 64] { 1.0 * l * i * j }", {true}},
      {"state c = for (p, i, j) in [3, 32, 32] { 1.0 * p * j }\nwhile true {\n  c <- for (p, i, j) "
       "in [3, 32, 32] { c[p, mod(i + 1, 32), j] }\n}",
       {true}},
      // Enough layers, or a field of two axes, whose rows stay whole, keep their loops.
      {"main = for (l, i, j) in [300, 8, 8] { 1.0 * l * i * j }", {false}},
      {"main = for (i, j) in [4, 512] { 1.0 * i * j }", {false}},
      // A box known only as the unit runs is walked by the nest that its extents choose.
      {"port depth = 2\nstate d = for (l, i, j) in [1, 16, 16] { 1.0 * i }\nwhile true {\n  d <- "
       "for "
       "(l, i, j) in [depth, 16, 16] { d[0, j, i] + 1.0 * l }\n}",
       {true, false}},
  };
  for (const Case& each : cases) {
    Unit unit = shared_on_wasm(each.text);
    SharedLoops shared = shared_loops(unit);
    std::vector<bool> over_pairs;
    for (const LoopPlace& place : shared.statements) {
      over_pairs.push_back(
          unit.reg(shared_loop(unit.body, place).variable).name.ends_with("_pairs"));
    }
    EXPECT_EQ(over_pairs, each.over_pairs) << dump(unit, unit.body);
  }
}

TEST(Steps, ADerivedFieldThatAnUpdateReadsAtItsOwnSiteIsWorkedOutInTheUpdatesLoop) {
  // Of more sites than a tile, so that no producer is walked twice. A field read at other sites
  // keeps its plane; one read only at the reader's site, through `mod`, clamps or an `if` at the
  // rim whose reads the ranges keep in the box, takes none, and neither do loops between.
  struct Case {
    std::string_view text;
    std::size_t planes;  ///< Left after the fusion.
  };
  const Case cases[] = {
      {R"(n = 96
m = 80
state u = for (i, j) in [n, m] { 1.0 * mod(i * j, 7) }
across = for (i, j) in [n, m] { u[i, mod(j - 1, m)] + 2.0 * u[i, j] + u[i, mod(j + 1, m)] }
blurred = for (i, j) in [n, m] { across[mod(i - 1, n), j] + across[mod(i + 1, n), j] }
every none { u <- for (i, j) in [n, m] { u[i, j] + 0.5 * (blurred[i, j] - u[i, j]) } })",
       1},
      {R"(n = 96
state u = for (i, j) in [n, n] { 1.0 * mod(i * j, 7) }
rows = for (i, j) in [n, n] { u[i, clamp(j - 1, [0, n - 1])] + u[i, clamp(j + 1, [0, n - 1])] }
plate = for (i, j) in [n, n] { rows[clamp(i - 1, [0, n - 1]), j] + rows[i, j] }
every none { u <- for (i, j) in [n, n] { 0.5 * (u[i, j] + plate[i, j]) } })",
       1},
      {R"(n = 96
state h = for (i, j) in [n, n] { 0.05 * (i * i + j) }
dx = for (i, j) in [n, n] {
  if j == 0 then h[i, 1] - h[i, 0] else if j == n - 1 then h[i, j] - h[i, j - 1]
  else h[i, j + 1] - h[i, j - 1]
}
dy = for (i, j) in [n, n] {
  if i == 0 then h[1, j] - h[0, j] else if i == n - 1 then h[i, j] - h[i - 1, j]
  else h[i + 1, j] - h[i - 1, j]
}
every none { h <- for (i, j) in [n, n] { h[i, j] - 0.1 * sqrt(dx[i, j] * dx[i, j] + dy[i, j] * dy[i, j]) } })",
       0},
      {R"(k = 20000
state r = for i in 0..k { 0.025 * mod(i * 7 + 3, 40) }
smooth = for i in 0..k { r[mod(i - 1, k)] + 2.0 * r[i] + r[mod(i + 1, k)] }
hot = for i in 0..k { smooth[i] > 1.8 }
around = for i in 0..k { (if hot[mod(i - 1, k)] then 1 else 0) + (if hot[mod(i + 1, k)] then 1 else 0) }
every none { r <- for i in 0..k { r[i] + 0.1 * (around[i] - 1) * (smooth[i] - r[i]) } })",
       2},
      // Read beside the reader's site: the plane is made.
      {R"(n = 96
state u = for (i, j) in [n, n] { 1.0 * mod(i * j, 7) }
across = for (i, j) in [n, n] { u[i, mod(j - 1, n)] + u[i, mod(j + 1, n)] }
every none { u <- for (i, j) in [n, n] { 0.5 * (u[i, j] + across[i, mod(j + 1, n)]) } })",
       1},
  };
  // The C of a step takes the boxes of its ports from the caller, which no range bounds.
  for (const Case& shape : cases) {
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      Unit unit = Lowered(shape.text).batch(target).value();
      std::size_t planes = 0;
      std::string text;
      ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& seen) {
        if (pass != "fuse_sites") return;
        planes = std::ranges::count_if(
            seen.body, [](const Stmt& statement) { return statement.as<stmt::Alloc>(); });
        text = dump(seen, seen.body);
      }));
      EXPECT_EQ(planes, shape.planes) << spec::target_name(target) << "\n"
                                      << shape.text << "\n"
                                      << text;
    }
  }
}

TEST(SharedLoops, ADerivedFieldThatTheWriteReadsElsewhereIsFilledInSharesBeforeAWait) {
  // Held by clauses, along a ring by `mod`, and read by both fields of a batch: each share fills
  // its own part of the derived field, which every share then reads whole, so no share repeats it.
  struct Case {
    std::string_view text;
    std::size_t loops;  ///< Shared.
    std::size_t waits;  ///< After the loops that fill a part of the derived field.
  };
  const Case cases[] = {
      // Each clause of the derived field fills its part, and the last waits for them all.
      {"state u = for i in 0..4096 { 1.0 * i }\nd = for i in 0..4096 {\n in 0..1 { 0.0 }\n "
       "in 1..4096 { u[i] - u[i - 1] }\n}\nmain = for i in 0..4096 { u[i] + 0.5 * d[4095 - i] }",
       3, 1},
      // The second field's first clause reads nothing of the first field, and shares its wait;
      // its second clause reads the first field at other sites, which must be whole before it.
      {"state u = for i in 0..4096 { 1.0 * i }\nd = for i in 0..4096 { u[i] * u[i] }\n"
       "e = for i in 0..4096 {\n in 0..1 { 0.0 }\n in 1..4096 { d[i - 1] }\n}\n"
       "main = for i in 0..4096 { u[i] + e[4095 - i] }",
       4, 2},
      // The ring is cut into its head, middle and tail, each setting the site afresh; the head
      // and the tail each stand in the two arms of the branch that their bounds choose.
      {"n = 4096\nstate u = for i in 0..n { 1.0 * i }\nv = for i in 0..n { u[i] * u[i] }\n"
       "main = for i in 0..n { v[mod(i - 1, n)] + v[mod(i + 1, n)] - 2.0 * v[i] }",
       6, 1},
      {"n = 64\nstate a = for (i, j) in [n, n] { 1.0 * i }\nstate b = for (i, j) in [n, n] { 1.0 "
       "* j }\np = for (i, j) in [n, n] { a[i, j] * b[i, j] }\nwhile true {\n  a <- for (i, j) in "
       "[n, n] { p[mod(i + 1, n), j] }\n  b <- for (i, j) in [n, n] { p[i, mod(j - 1, n)] }\n}",
       2, 1},  // The two writes walk their sites in one loop.
      // A field sown by the first step: its derived field is filled in the arm of the later
      // steps, where its plane is allocated, and the sowing loop is shared in the other arm.
      {"state c = 0\nstate u = for i in 0..1 { 0.0 }\nv = u * u\nwhile true {\n  c <- c + 1\n"
       "  u <- if c == 0 then for i in 0..4096 { 1.0 * i } else for i in 0..4096 { v[4095 - i] }\n"
       "}",
       3, 1},
  };
  for (const Case& each : cases) {
    Unit unit = shared_on_wasm(each.text);
    SharedLoops shared = shared_loops(unit);
    std::string text_of_unit = dump(unit, unit.body);
    ASSERT_EQ(shared.statements.size(), each.loops) << text_of_unit;
    ASSERT_EQ(shared.waits.size(), shared.statements.size());
    EXPECT_EQ(std::ranges::count(shared.waits, true), each.waits) << text_of_unit;
    EXPECT_FALSE(shared.repeats()) << text_of_unit;
    // The derived field's plane is one that every share sees, and the write waits for nothing.
    EXPECT_FALSE(shared.shared_planes.empty()) << text_of_unit;
    EXPECT_FALSE(shared.waits.back()) << text_of_unit;
  }
}

TEST(SharedLoops, AFieldWrittenInPlaceWaitsForEveryShareToHaveReadItWhole) {
  // A count and a derived field that read the field before its update stores it, which each
  // share takes whole or in part, and a site read before the count and one at the count; an
  // update with no other reader starts at once. A count in parts, or a derived field, ends in a
  // wait of its own, which serves the update where nothing reads the field after it.
  struct Case {
    std::string_view text;
    int waits;  ///< Of the whole run: after the loops that fill planes, and before the update.
    bool waits_before;  ///< The loop that writes the field waits before its passes.
  };
  // A count of the field, and a single value that it steps by, before the field's update.
  auto counted = [](std::string_view low) {
    return base::format(R"(n = 4096
state u = for i in 0..n {{ 0.5 + 0.5 * sin(0.37 * i) }}
state low = 0.0
while true {{
  below := sum(for x in u {{ if x < low then 1 else 0 }})
  low <- {}
  u <- for i in 0..n {{ u[i] + 0.00001 * sin(0.5 * i) }}
}})",
                        low);
  };
  const std::string inline_count = counted("low + 0.001 * below");
  const std::string read_before = counted("low + 0.001 * below * u[7]");
  const std::string read_at_count = counted("low + 0.001 * u[mod(below, n)]");
  const Case cases[] = {
      {inline_count, 1, false},
      {read_before, 1, false},
      {read_at_count, 2, true},
      {R"(n = 4096
state u = for i in 0..n { 0.5 + 0.5 * sin(0.37 * i) }
state v = for i in 0..n { 0.0 }
while true {
  w := for i in 0..n { u[i] * u[i] }
  u <- for i in 0..n { u[i] + 0.01 * w[i] }
  v <- for i in 0..n { v[i] + w[i] }
})",
       1, false},
      {R"(n = 4096
state u = for i in 0..n { 0.5 + 0.5 * sin(0.37 * i) }
while true { u <- for i in 0..n { 0.5 * u[i] + 0.1 } })",
       0, false},
  };
  for (const Case& each : cases) {
    Unit unit = shared_on_wasm(each.text);
    SharedLoops shared = shared_loops(unit);
    std::string text_of_unit = dump(unit, unit.body);
    ASSERT_TRUE(std::ranges::any_of(unit.ports, [](const PortSlot& port) { return port.in_place; }))
        << text_of_unit;
    ASSERT_EQ(shared.waits_before.size(), shared.statements.size());
    // Only the first loop that stores the field may wait: the pieces of its rows after it read
    // nothing that another share stores.
    EXPECT_EQ(std::ranges::count(shared.waits_before, true), each.waits_before ? 1 : 0)
        << text_of_unit;
    EXPECT_EQ(
        std::ranges::count(shared.waits, true) + std::ranges::count(shared.waits_before, true),
        each.waits)
        << text_of_unit;
  }
}

/// The loops of a block and of the arms of the `If`s in it, which may be shared.
void loops_in(const Block& block, std::size_t& count) {
  for (const Stmt& statement : block) {
    if (statement.as<stmt::For>()) ++count;
    if (const auto* branch = statement.as<stmt::If>()) {
      loops_in(branch->then, count);
      loops_in(branch->otherwise, count);
    }
  }
}

TEST(SharedLoops, ARowWhoseMiddleRaisesItsFlagIsSharedWithTheRunAgainOfEachShare) {
  // A rule read at the place that three neighbours spell, a window's sum of Ints behind a test of
  // the rod's ends, and a middle taken apart where a site's test holds: each middle raises the
  // row's flag in place of its checks, and the row is shared out whole, its run again included.
  const std::string_view texts[] = {
      "n = 4096\nrule = [0, 1, 1, 1, 1, 0, 0, 0]\nstate c = for i in 0..n { mod(i, 2) }\nwhile "
      "true {\n  c <- for i in 0..n { rule[4 * c[mod(i - 1, n)] + 2 * c[i] + c[mod(i + 1, n)]] "
      "}\n}",
      "n = 4096\nstate u = for i in 0..n { mod(i, 7) }\nwhile true {\n  u <- for i in 0..n {\n    "
      "if i < 2 or i >= n - 2 then u[i]\n    else reduce t := 0 for k in 0..5 { t + u[i + k - 2] "
      "}\n  }\n}",
      "n = 4096\nport big = 4611686018427387904\nstate c = for i in 0..n { mod(i, 3) }\nwhile "
      "true {\n  c <- for i in 0..n { c[mod(i - 1, n)] + (if i == 700 then big else 0) * 2 + "
      "c[mod(i + 1, n)] }\n}",
  };
  for (std::string_view text : texts) {
    Unit unit = shared_on_wasm(text);
    std::string text_of_unit = dump(unit, unit.body);
    ASSERT_THAT(text_of_unit, HasSubstr("If R(")) << text_of_unit;
    ASSERT_TRUE(std::ranges::any_of(unit.registers, [](const auto& reg) {
      return reg.name == "row_failed";
    })) << text_of_unit;
    std::size_t loops = 0;
    loops_in(unit.body, loops);
    SharedLoops shared = shared_loops(unit);
    EXPECT_EQ(shared.statements.size(), loops) << text_of_unit;
    EXPECT_FALSE(shared.any_waits()) << text_of_unit;
  }
}

TEST(SharedLoops, AFoldThatEveryShareWouldRepeatRunsOnceInALoopOfOnePassThatFillsAPlane) {
  // A mean read at every site of a batch, a sum of squares beside a plain sum, which one walk
  // folds, a total in the arm of a field sown by its first step, and a total of vectors: each fold
  // stands in a loop of one pass, shared as one that fills a plane, which every share then reads
  // after a wait.
  struct Case {
    std::string_view text;
    std::size_t folds;
  };
  const Case cases[] = {
      {"n = 64\nstate u = for (i, j) in [n, n] { 1.0 * i * j }\nlevel = mean(u)\nwhile true {\n"
       "  u <- for (i, j) in [n, n] { u[mod(i - 1, n), j] + 0.1 * (level - u[i, j]) }\n}",
       1},
      {"state u = for i in 0..4096 { 1.0 * i }\nspread = sum(u) + sum(u * u)\n"
       "main = for i in 0..4096 { u[i] / spread }",
       1},
      {"state t = 0\nstate u = for i in 0..1 { 0.0 }\ntotal = sum(u)\nwhile true {\n  t <- t + 1\n"
       "  u <- if t == 0 then for i in 0..4096 { 1.0 * i } else for i in 0..4096 { u[i] / total "
       "}\n}",
       1},
      {"state p = for i in 0..4096 { vec(1.0 * i, 2.0, 3.0) }\ncentre = sum(p)\nwhile true {\n"
       "  p <- for i in 0..4096 { p[i] - 0.001 * centre }\n}",
       1},
  };
  for (const Case& each : cases) {
    Unit unit = shared_on_wasm(each.text);
    SharedLoops shared = shared_loops(unit);
    std::string text_of_unit = dump(unit, unit.body);
    EXPECT_FALSE(shared.repeats()) << text_of_unit;
    std::size_t once = 0;
    for (std::size_t loop = 0; loop < shared.statements.size(); ++loop) {
      const stmt::For& shared_loop_at = shared_loop(unit.body, shared.statements[loop]);
      if (unit.reg(shared_loop_at.variable).name != "once") continue;
      ++once;
      EXPECT_TRUE(shared.waits[loop]) << text_of_unit;
    }
    EXPECT_EQ(once, each.folds) << text_of_unit;
  }
  // A fold that no shared loop follows, as the answer of a cone after one, stays as it is.
  Unit answer = Lowered(
                    "state u = for i in 0..4096 { 1.0 * i }\n"
                    "main = sum(for i in 0..4096 { u[4095 - i] } but ((1): 0.5))")
                    .cone(Target::Wasm)
                    .value();
  ASSERT_TRUE(prepare(answer, Target::Wasm));
  SharedLoops shared = shared_loops(answer);
  EXPECT_FALSE(shared.statements.empty()) << dump(answer, answer.body);
  EXPECT_TRUE(shared.repeats()) << dump(answer, answer.body);
  EXPECT_FALSE(any_statement(answer.body, [&](const Stmt& statement) {
    const auto* loop = statement.as<stmt::For>();
    return loop && answer.reg(loop->variable).name == "once";
  })) << dump(answer, answer.body);
}

/// The loops over a fold's parts that the unit shares, each waited for; and its loops of one
/// pass that fold in order.
std::pair<std::size_t, std::size_t> parts_and_once(const Unit& unit) {
  SharedLoops shared = shared_loops(unit);
  std::pair<std::size_t, std::size_t> found;
  for (std::size_t loop = 0; loop < shared.statements.size(); ++loop) {
    std::string_view name = unit.reg(shared_loop(unit.body, shared.statements[loop]).variable).name;
    if (name != "part" && name != "once") continue;
    EXPECT_TRUE(shared.waits[loop]) << name;
    ++(name == "part" ? found.first : found.second);
  }
  return found;
}

TEST(SharedLoops, AFoldWhoseAnswerNoGroupingChangesRunsInPartsThatTheSharesFoldAtOnce) {
  // The largest or least of Reals and of Ints, and counts, in a batch, in the arm of a field sown
  // by its first step and over a plate, and a sum of terms of either sign that cannot leave the
  // Int range, are folded in parts, in a loop that every share takes passes of; a Real sum, and an
  // Int sum of terms of any size or of either sign that may, keep their order, on one thread.
  // Folds over the same sites that cannot fail walk them in one loop, which keeps its order where
  // one of them must.
  struct Case {
    std::string_view reads;
    std::size_t parts;
    std::size_t once;
  };
  const Case cases[] = {
      {"peak = max(u)", 1, 0},
      {"peak = 1.0 * min(k) + max(u)", 1, 0},
      {"peak = 1.0 * sum(for i in 0..n { if u[i] > 0.5 then 1 else 0 })", 1, 0},
      {"peak = 1.0 * max(plate) + 1.0 * sum(for (i, j) in [64, 64] { if plate[i, j] > 3 then 1 "
       "else 0 })",
       2, 0},
      {"peak = sum(u)", 0, 1},
      {"peak = max(u) + sum(u)", 0, 1},
      {"peak = 1.0 * sum(k)", 0, 1},
      {"peak = 1.0 * sum(for i in 0..n { if u[i] > 0.5 then 1 else 0 }) + 1.0 * sum(for i in 0..n "
       "{ if u[i] > 0.5 then 1 else -1 })",
       2, 0},
      {"peak = 1.0 * sum(for i in 0..n { if u[i] > 0.5 then 1 else 0 }) + 1.0 * sum(for i in 0..n "
       "{ if u[i] > 0.5 then k[i] else -k[i] })",
       1, 1},
  };
  for (const Case& each : cases) {
    std::string text = base::format(R"(n = 4096
state t = 0
state u = for i in 0..1 {{ 0.0 }}
state k = for i in 0..n {{ mod(i * 7, 11) }}
state plate = for (i, j) in [64, 64] {{ mod(i * j, 5) }}
{}
while true {{
  t <- t + 1
  u <- if t == 0 then for i in 0..n {{ 1.0 * i }} else for i in 0..n {{ u[i] / peak }}
  k <- for i in 0..n {{ k[i] + 1 }}
  plate <- for (i, j) in [64, 64] {{ plate[i, j] + 1 }}
}})",
                                    each.reads);
    for (Target target : {Target::Wasm, Target::Bytecode}) {
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target)) << text;
      EXPECT_EQ(parts_and_once(unit), std::pair(each.parts, each.once))
          << spec::target_name(target) << "\n"
          << dump(unit, unit.body);
    }
  }
}

TEST(SharedLoops, AFoldAfterTheLastSharedLoopOrThroughTheTileOfARowRunsInParts) {
  // A count that a step folds after its site loop, of the field that the loop writes as it stood,
  // runs in parts, each of which takes a tile of its own: a count of the Ints at their largest
  // value, of a rod's sites above a level, one beside the largest and least of a ring, which one
  // walk folds in parts of its own, and one of
  // a plate that fills a tile a row, whose position in it each part starts past the rows before.
  // Every share would otherwise repeat it whole. So does a plate's count that the step reads at
  // every site. A Real sum after the loop keeps its order, and is not run once either, as no
  // shared loop waits for it.
  struct Case {
    std::string_view update;
    std::size_t parts;
  };
  const Case cases[] = {
      {R"(top := max(k)
  k <- for i in 0..n { if k[i] == top then 0 else mod(3 * k[i] + k[mod(i + 1, n)] + 1, 1009) }
  total <- total + sum(for x in k { if x == top then 1 else 0 }))",
       2},
      {R"(u <- for i in 0..n { 0.99 * u[i] + 0.01 * u[mod(i + 1, n)] }
  total <- total + sum(for i in 0..n { if u[i] > 0.7 then 1 else 0 }))",
       1},
      {R"(k <- for i in 0..n { mod(k[i] + k[mod(i + 1, n)] + 1, 101) }
  total <- total + max(k) - min(k) + sum(for x in k { if x > 50 then 1 else 0 }))",
       2},
      {R"(plate <- for (i, j) in [300, 200] { 0.5 * plate[i, j] + 0.25 * plate[mod(i + 1, 300), j] }
  total <- total + sum(for (i, j) in [300, 200] { if plate[i, j] > 0.6 then 1 else 0 }))",
       1},
      {R"(over := sum(for (i, j) in [300, 200] { if plate[i, j] > 0.5 then 1 else 0 })
  plate <- for (i, j) in [300, 200] { 0.9 * plate[i, j] + 0.00001 * over })",
       1},
      {R"(u <- for i in 0..n { 0.99 * u[i] + 0.01 * u[mod(i + 1, n)] }
  energy <- energy + sum(for i in 0..n { u[i] * u[i] }))",
       0},
  };
  for (const Case& each : cases) {
    std::string text = base::format(R"(n = 4096
state k = for i in 0..n {{ mod(i * 37, 101) }}
state u = for i in 0..n {{ 0.5 + 0.5 * sin(0.37 * i) }}
state plate = for (i, j) in [300, 200] {{ 0.001 * mod(i * 31 + j * 17, 997) }}
state total = 0
state energy = 0.0
every none {{
  {}
}})",
                                    each.update);
    for (Target target : {Target::Wasm, Target::Bytecode}) {
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target)) << text;
      EXPECT_EQ(parts_and_once(unit), std::pair(each.parts, std::size_t{0}))
          << spec::target_name(target) << "\n"
          << dump(unit, unit.body);
    }
  }
}

TEST(Units, APortThatAStepWritesOverABoxOfConstantsIsReadAsHoldingIt) {
  struct Case {
    std::string_view text;
    bool held;
  };
  const Case cases[] = {
      // Arithmetic over a field of clauses.
      {R"(state u = for i in 0..9 { 1.0 * i }
lap(f) = for i in 0..9 {
  in 0..1 { 0.0 }
  in 8..9 { 0.0 }
  in 1..8 { f[i - 1] + f[i + 1] - 2.0 * f[i] }
}
every none { u <- u + 0.25 * lap(u) })",
       true},
      // A choice of two comprehensions over one box, where the state starts as one site.
      {R"(state t = 0
state u = for (i, j) in [1, 1] { 0.0 }
every none {
  t <- t + 1
  u <- if t == 0 then for (i, j) in [4, 5] { 1.0 * i } else for (i, j) in [4, 5] { u[i, j] * 0.5 }
})",
       true},
      // A cube whose axes start away from the origin.
      {R"(state u = for (i, j, k) in [1..4, 0..3, 2..5] { 1.0 * i * j * k }
every none {
  u <- for (i, j, k) in [1..4, 0..3, 2..5] { if i == 2 then u[i - 1, j, k] else u[i, j, k] }
})",
       true},
      // A box that a state sizes, and arms over different boxes.
      {R"(state n = 4
state u = for i in 0..4 { 1.0 * i }
every none { u <- for i in 0..n { u[i] } })",
       false},
      {R"(state t = 0
state u = for i in 0..4 { 1.0 * i }
every none {
  t <- t + 1
  u <- if t == 0 then for i in 0..4 { u[i] } else for i in 0..5 { 1.0 * i }
})",
       false},
  };
  for (const auto& [text, held] : cases) {
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit unit = Lowered(text).batch(target).value();
      std::string body = dump(unit, unit.body);
      std::size_t check = body.find("Check(26)");
      bool holds = held && target != Target::C;
      EXPECT_EQ(check != std::string::npos, holds) << spec::target_name(target) << "\n" << body;
      if (!holds) continue;
      // The box is read only by the check, and the count not at all.
      std::string line = body.substr(check, body.find('\n', check) - check);
      for (std::string_view part : {"Start(", "Ext("}) {
        auto count = [&](std::string_view in) {
          std::size_t found = 0;
          for (std::size_t at = in.find(part); at != std::string::npos; at = in.find(part, at + 1))
            ++found;
          return found;
        };
        EXPECT_EQ(count(body), count(line)) << body;
      }
      EXPECT_THAT(body, Not(testing::ContainsRegex(R"(Port\([0-9]+, Count\))"))) << body;
    }
  }
  // Where the port stands elsewhere, the check fails, and the evaluator takes the step.
  Lowered sown(cases[1].text);
  EXPECT_EQ(sown.run(sown.batch()), sentence(FailCode::UnheldBox));
}

TEST(Units, SlotsStandInSymbolOrderAndOnlyCDropsABox) {
  Lowered lowered(document("main = w * b + a"));
  Unit unit = lowered.cone().value();
  std::vector<std::string> names;
  for (const PortSlot& port : unit.ports) names.push_back(port.name);
  EXPECT_THAT(names, ElementsAre("a", "b", "w"));
  EXPECT_TRUE(unit.ports[2].boxed);
  EXPECT_FALSE(lowered.cone(Target::C)->ports[2].boxed);
}

TEST(Units, ABoxThatEndsAtTheGreatestIntIsWalkedInBytecodeAndInC) {
  // The end just past the box's last site is no Int, whether the box is written out or follows a
  // port: its sites, the rows of a sum over it, and its clauses. The language's own tests hold
  // wasm to the evaluator on such boxes.
  const std::string_view mains[] = {
      "main = for i in (greatest - 2)..=greatest { 1.0 * (greatest - i) }",
      "main = for i in (big - 2)..=big { 1.0 * (big - i) }",
      "main = sum(for (i, j) in [0..2, (big - 2)..=big] { 1.0 * i + 1.0 * (big - j) })",
      "main = for (i, j) in [(big - 1)..=big, 0..2] {\n"
      "  in [big - 1..=big - 1, 0..2] { 1.0 * j }\n"
      "  in [big..=big, 0..2] { 2.0 * j }\n"
      "}",
  };
  for (std::string_view main : mains) {
    SCOPED_TRACE(main);
    Lowered lowered(
        base::format("port big = 9223372036854775807\ngreatest = 9223372036854775807\n{}\n", main));
    std::string expected = lowered.evaluated();
    ASSERT_NE(expected, "refused");
    for (Target target : {Target::Bytecode, Target::C}) {
      EXPECT_EQ(lowered.run(lowered.cone(target)), expected) << spec::target_name(target);
    }
  }
}

TEST(Units, AnAxisIsWalkedByItsCoordinatesWhereItsEndIsAnInt) {
  // A half-open range ends at its bound; a closed one may end just past the greatest Int, and its
  // sites are counted from the first.
  const std::pair<std::string_view, bool> cases[] = {
      {"main = for i in 1..n { 1.0 * i }", true},
      {"main = for i in k..n { 1.0 * i }", true},
      {"main = for (i, j) in [1..n, k..n] { 1.0 * i * j }", true},
      {"main = for i in 1..=n { 1.0 * i }", false},
      {"main = for i in (big - 2)..=big { 1.0 * i }", false},
  };
  for (auto [main, by_coordinates] : cases) {
    Lowered lowered(
        base::format("port k = 2\nport n = 6\nport big = 9223372036854775807\n{}\n", main));
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit unit = lowered.cone(target).value();
      ASSERT_TRUE(prepare(unit, target));
      std::string body = dump(unit, unit.body);
      EXPECT_EQ(!body.contains("_sites#"), by_coordinates) << main << "\n" << body;
    }
  }
}

TEST(Units, ACutIsReadFromItsSlot) {
  Lowered lowered(
      document("order = argsort(w)\nunread = u * 3.0\ntotal = sum(u)\nmain = order * b"));
  auto cut = [&](std::string_view name, value::Elem fiber) {
    return Cut{cut_name(lowered.node(name)), std::move(fiber), lowered.node(name), 1};
  };
  std::vector cuts = {cut("order", value::Elem::integer()), cut("unread", value::Elem::real())};
  auto lower = [&](std::string_view name) {
    return lower_cut(lowered.graph, lowered.elaborated.symbols, lowered.node(name), name, cuts,
                     spec::Realization::faithful(Target::Bytecode, Width::F64));
  };
  Unit unit = lower("main").value();
  ASSERT_EQ(unit.ports.size(), 2);
  EXPECT_EQ(unit.ports[1].name, cuts[0].name);
  EXPECT_EQ(on_bytecode(unit, {{value::ArrayData::rank0(value::Elem::real(), {2.0})},
                               {value::ArrayData::ints({5, 7})}}),
            "10 14 @ 0 2");
  EXPECT_EQ(lower("total").error(),
            "`total` is a number rather than a field, which the session holds directly");
}

TEST(Units, TheSharesOfALoopFollowEachOtherAndCoverIt) {
  constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t lower, upper;
    std::uint64_t shares;
  };
  // Fewer passes than shares, bounds that cross, and a loop longer than the largest Int.
  for (auto [lower, upper, shares] : {Case{1, 255, 8}, Case{-3, 4, 3}, Case{0, 2, 8},
                                      Case{5, -5, 4}, Case{0, 1, 1}, Case{least, most, 7}}) {
    SCOPED_TRACE(testing::Message() << lower << ".." << upper << " in " << shares);
    std::uint64_t length = upper > lower ? static_cast<std::uint64_t>(upper) - lower : 0;
    EXPECT_EQ(share_start(lower, upper, 0, shares), lower);
    EXPECT_EQ(share_start(lower, upper, shares, shares), length == 0 ? lower : upper);
    for (std::uint64_t share = 0; share < shares; ++share) {
      auto passes = static_cast<std::uint64_t>(share_start(lower, upper, share + 1, shares)) -
                    static_cast<std::uint64_t>(share_start(lower, upper, share, shares));
      EXPECT_TRUE(passes == length / shares || passes == length / shares + 1) << share;
    }
  }
}

/// The body of each edge of constant bounds that the pass gives a row, after every pass.
std::vector<std::string> constant_edges(std::string_view text) {
  Unit unit = Lowered(text).batch(Target::Wasm).value();
  EXPECT_TRUE(prepare(unit, Target::Wasm));
  std::vector<std::string> found;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* choice = statement.as<stmt::If>();
    if (!choice || choice->then.size() != 1) return;
    const auto* edge = choice->then.front().as<stmt::For>();
    if (edge && unit.exprs.as<ex::I>(edge->lower) && unit.exprs.as<ex::I>(edge->upper)) {
      found.push_back(dump(unit, edge->body));
    }
  });
  return found;
}

TEST(Rows, AnEdgeOfConstantBoundsDecidesTheRimsTestsAndWrapsThere) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> gone;  ///< What no edge holds.
  };
  const Case cases[] = {
      // A wrap in the site, by a power of two: the tail's dividend lies in [n, 2n).
      {R"(n = 8
state u = for i in 0..n { 1.0 * i }
every none { u <- for i in 0..n { u[mod(i - 1, n)] + u[mod(i + 1, n)] - 2.0 * u[i] } })",
       {"IRem"}},
      // A test of the rim in a function: the edge takes its arm, and the reads that it guards
      // are no longer checked.
      {R"(n = 6
state u = for (i, j) in [n, n] { 1.0 * i * j }
laplacian(f, i, j) = if i == 0 or j == 0 or i == n - 1 or j == n - 1 then 0.0
  else f[i - 1, j] + f[i + 1, j] + f[i, j - 1] + f[i, j + 1] - 4.0 * f[i, j]
every none { u <- for (i, j) in [n, n] { u[i, j] + 0.2 * laplacian(u, i, j) } })",
       {"Check(", "Sel(R("}},
      // A wrap in an inner comprehension.
      {R"(n = 5
state u = for (i, j, k) in [n, n, n] { 1.0 * i + j * k }
every none {
  u <- for (i, j, k) in [n, n, n] { sum(for a in 0..3 { u[i, j, mod(k + a - 1, n)] }) }
})",
       {"IRem"}},
  };
  for (const Case& shape : cases) {
    std::vector<std::string> edges = constant_edges(shape.text);
    EXPECT_FALSE(edges.empty()) << shape.text;
    for (const std::string& edge : edges) {
      for (std::string_view gone : shape.gone) EXPECT_THAT(edge, Not(HasSubstr(gone))) << edge;
    }
  }
}

TEST(Rows, AClampKeepsTheMiddleToWhereItIsItsCoordinateAndIsItsBoundAtTheEdges) {
  const std::string_view shapes[] = {
      // In the site.
      R"(n = 8
state u = for i in 0..n { 1.0 * i * i }
every none { u <- for i in 0..n { u[clamp(i - 1, [0, n - 1])] + u[clamp(i + 1, [0, n - 1])] } })",
      // In a function.
      R"(n = 6
state u = for i in 0..n { 1.0 * i - 3.0 }
smooth(f, i) = f[clamp(i - 2, [0, n - 1])] - 2.0 * f[i] + f[clamp(i + 1, [0, n - 1])]
every none { u <- for i in 0..n { smooth(u, i) } })",
      // In an inner comprehension.
      R"(n = 7
state u = for i in 0..n { 0.5 * i }
every none { u <- for i in 0..n { sum(for a in 0..3 { u[clamp(i + a - 1, [0, n - 1])] }) } })",
  };
  // A clamp selects between the coordinate's register and a bound; the clamp of a read to the
  // field's box compares the other way, and its bounds are selected from constants.
  constexpr std::string_view clamp = "Sel(Bin(ILe, R(";
  for (std::string_view shape : shapes) {
    std::string middle = middle_of_row(shape);
    EXPECT_THAT(middle, Not(HasSubstr(clamp))) << middle;
    EXPECT_THAT(middle, Not(HasSubstr("Check("))) << middle;
    std::vector<std::string> edges = constant_edges(shape);
    EXPECT_EQ(edges.size(), 2u) << shape;
    for (const std::string& edge : edges) EXPECT_THAT(edge, Not(HasSubstr(clamp))) << edge;
  }
}
/// The scratch planes that a body allocates, and the copies that it makes, at any depth.
std::pair<int, int> allocs_and_copies(const Block& block) {
  std::pair<int, int> counts;
  for_each_statement(block, [&](const Stmt& statement) {
    counts.first += statement.as<stmt::Alloc>() != nullptr;
    counts.second += statement.as<stmt::Copy>() != nullptr;
  });
  return counts;
}

TEST(Units, EachLinkOfAChainOfSiteWritesWritesThePlaneBeforeItInPlaceWhereNothingReadsItAgain) {
  struct Case {
    std::string_view main;
    std::pair<int, int> allocs_and_copies;
  };
  const Case cases[] = {
      // The field that a loop makes is copied once, since the loop's shares may hold it in common,
      // and the copy is written in place by every link.
      {"sum(made but ((1): 0.5) but ((2): 1.5) but ((1): 2.5))", {2, 1}},
      // A port's plane is copied once, and the copy written in place.
      {"sum(u but ((1): 0.5) but ((2): 1.5) but ((1): 2.5))", {1, 1}},
      // The made field is read after the chain, so the first link copies it.
      {"made[mod(floor(sum(made but ((1): 0.5) but ((2): 1.5))), 4)]", {2, 1}},
      // Both arms are made, and each copies the field that the loop fills.
      {"sum(if a > 0 then made but ((1): 0.5) else made but ((2): 1.5)) + made[3]", {3, 2}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.main);
    std::string text =
        document(base::format("made = for i in 0..4 {{ 2.0 * i }}\nmain = {}", each.main));
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      Lowered lowered(text);
      Result<Unit> unit = lowered.cone(target);
      ASSERT_TRUE(unit) << unit.error();
      Unit prepared = *unit;
      ASSERT_TRUE(prepare(prepared, target));
      EXPECT_EQ(allocs_and_copies(prepared.body), each.allocs_and_copies)
          << dump(prepared, prepared.body);
      // The module's answers are those of tests/language/kernels/writes.sorv.
      if (target == Target::Bytecode) {
        EXPECT_EQ(lowered.run(unit), lowered.evaluated());
      }
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
