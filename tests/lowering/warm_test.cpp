// A warm step allocates nothing: it runs in the scratch and the written buffers of earlier runs.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "sorvel-jit/host/stepper.h"
#include "tests/support/document.h"

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

// Every allocation of this program is counted.
void* operator new(std::size_t bytes) {
  ++allocations;
  if (void* block = std::malloc(bytes > 0 ? bytes : 1)) return block;
  throw std::bad_alloc();
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return operator new(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace sorvel_jit::host {
namespace {

TEST(Steps, AWarmStepAllocatesNothing) {
  // A field of scratch read at its neighbours, a sum of a comprehension, and a range subscript.
  test::Document document(R"(state u = for (i, j) in [64, 64] { 1.0 * i * j }
state w = for i in 0..64 { 1.0 * i }
state total = 0.0
every none {
  u <- u + 0.1 * (for (i, j) in [64, 64] {
    if i == 0 or j == 0 or i == 63 or j == 63 then 0.0 else u[i - 1, j] + u[i + 1, j] - 2.0 * u[i, j]
  })
  total <- sum(for i in 0..64 { u[i, i] * u[63 - i, i] }) + sum(w[2..9])
}
)");
  for (Target target : {Target::Bytecode, Target::Wasm}) {
    auto stepper =
        Stepper::compile(document.graph, document.elaborated.symbols, document.elaborated.agents, 0,
                         Realization::faithful(target, Width::F64), document.evaluator);
    ASSERT_TRUE(stepper) << stepper.error();
    std::vector<std::size_t> counts;
    for (int step = 0; step < 4; ++step) {
      ASSERT_TRUE(stepper->load(document.graph, document.evaluator));
      std::size_t before = allocations;
      ASSERT_TRUE(stepper->run(document.graph, document.evaluator));
      counts.push_back(allocations - before);
      ASSERT_TRUE(stepper->commit(document.evaluator));
    }
    // The first two runs fill the two sets of written buffers, which then take turns.
    EXPECT_EQ(counts[2], 0) << sorvel::kernel::spec::target_name(target);
    EXPECT_EQ(counts[3], 0) << sorvel::kernel::spec::target_name(target);
  }
}

}  // namespace
}  // namespace sorvel_jit::host
