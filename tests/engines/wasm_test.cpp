#include "sorvel-jit/wasm/kernel.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>

#include "sorvel-jit/wasm/blocks.h"
#include "sorvel-jit/wasm/generate.h"
#include "sorvel/kernel/lower/lower.h"
#include "sorvel/kernel/lower/prepare.h"
#include "tests/support/document.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel_jit::wasm {
namespace {

// Runs a module as any WebAssembly host would: scratch from the top of a memory that grows, one
// share of each shared loop, and the run's words at address 8.
constexpr std::string_view node_host = R"(
const fs = require('fs');
const bytes = fs.readFileSync(process.argv[2]);
let memory, top = 1n << 16n;
const env = {
  scratch_alloc(count, log2) {
    const at = top;
    top += (count << BigInt(log2)) + 64n;
    const wanted = Number((top >> 16n) + 1n) - memory.buffer.byteLength / 65536;
    if (wanted > 0) memory.grow(wanted);
    return at;
  },
  shared_alloc(count, log2) { return env.scratch_alloc(count, log2); },
  scratch_free() {},
  share_start(lower, upper, part, parts) {
    const length = upper > lower ? upper - lower : 0n;
    const left = length % parts;
    return lower + part * (length / parts) + (part < left ? part : left);
  },
  share_wait() { return 1; },
};
WebAssembly.instantiate(bytes, { env }).then(({ instance }) => {
  memory = instance.exports.memory;
  memory.grow(2);
  const code = instance.exports.run(8n, 0n, 1n);
  const answer = new DataView(memory.buffer).getBigUint64(8 + 8 * Number(process.argv[3]), true);
  console.log(code, answer.toString(16));
});
)";

TEST(Wasm, NodeRunsAModuleToTheEvaluatorsAnswer) {
  // Scratch planes, a division made safe, a comparison and a fold, but no imported mathematics.
  test::Document document(
      "xs = for i in 0..300 { sqrt(1.0 * i) / (1.0 + div(i, 7)) }\n"
      "main = sum(for i in 0..300 { max(xs[i], 2.5) }) + reduce s := 0.0 for i in 0..9 { s * 0.5 + "
      "i }\n");
  double expected = document.value("main").as_real();
  Result<lower::Unit> unit = lower::lower_cone(document.graph, document.elaborated.symbols, "main",
                                               Realization::faithful(Target::Wasm, Width::F64));
  ASSERT_TRUE(unit) << unit.error();
  ASSERT_TRUE(lower::prepare(*unit, Target::Wasm));
  Layout layout(*unit);
  auto module = module_of(*unit);
  ASSERT_TRUE(module) << module.error();

  test::Scratch scratch;
  std::string path = scratch.write(
      "kernel.wasm",
      std::string_view(reinterpret_cast<const char*>(module->data()), module->size()));
  std::string host = scratch.write("host.js", node_host);
  test::Outcome outcome = test::run(
      {"node", "--experimental-wasm-memory64", host, path, std::to_string(layout.answer_leaf(0))});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, base::format("0 {:x}\n", std::bit_cast<std::uint64_t>(expected)));
}

TEST(Scratch, APlaneThatGrowsFromOnePassToTheNextKeepsAFewBuffers) {
  Scratch scratch;
  std::set<Address> addresses;
  for (std::int64_t count = 1; count <= 1000; ++count) {
    Address address = scratch.allocate(count, 3);
    ASSERT_NE(address, 0u);
    addresses.insert(address);
    scratch.release(address);
  }
  // Each buffer at least twice the last: from 8 bytes to 8,000, eleven at most.
  EXPECT_LE(addresses.size(), 11u);
  // A plane in use is never given up for a larger one.
  Address held = scratch.allocate(1000, 3);
  Address larger = scratch.allocate(5000, 3);
  EXPECT_NE(held, larger);
  EXPECT_NE(scratch.take(held), nullptr);
}

}  // namespace
}  // namespace sorvel_jit::wasm
