#include "sorvel/kernel/wgsl/emit.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "sorvel/kernel/wgsl/frame.h"
#include "sorvel/kernel/wgsl/speller.h"

namespace sorvel::kernel::wgsl {
namespace {

using namespace lower;

/// Whether a channel needs no scratch. No barrier reaches across workgroups, so several can share
/// its sites only when it allocates nothing but the planes of its answer, stores to those in
/// parallel loops, and never reads them. The result buffer then stands in for them.
bool needs_no_scratch(const Unit& unit) {
  const auto& answer = std::get<val::Field>(*unit.answer);
  std::unordered_set<Reg> results;
  auto reads_result = [&](Ex expression) {
    return any_expression(unit.exprs, expression, [&](Ex part) {
      auto read = unit.exprs.as<ex::R>(part);
      return read && results.contains(read->reg);
    });
  };
  auto needs_scratch = [&](const Stmt& statement) {
    if (const auto* alloc = statement.as<stmt::Alloc>()) {
      results.insert(alloc->reg);
      auto is_this = [&](Ex plane) { return unit.exprs.as<ex::R>(plane) == ex::R{alloc->reg}; };
      return alloc->count != answer.count || std::ranges::count_if(answer.planes, is_this) != 1;
    }
    if (const auto* store = statement.as<stmt::Store>()) {
      return reads_result(store->index) || reads_result(store->value);
    }
    return std::ranges::any_of(expressions(statement), reads_result);
  };
  auto stores_serially = [](const Stmt& statement) {
    return !statement.as<stmt::MapFor>() && !statement.as<stmt::MapBox>() &&
           holds<stmt::Store>(statement);
  };
  return !any_statement(unit.body, needs_scratch) &&
         std::ranges::none_of(unit.body, stores_serially);
}

Result<Module> spell(const Unit& unit) {
  Layout layout(unit);
  layout.spans_workgroups = unit.answer && needs_no_scratch(unit);
  std::string body = TRY(Speller(unit, layout).spell());
  std::string text = frame(unit, layout, body);
  return Module{unit.name, std::move(text), std::move(layout)};
}

}  // namespace

Result<> accept_step(spec::Realization realization) {
  return spec::accept(realization, spec::Target::Wgsl, "an update's batch");
}

Result<> accept_channel(spec::Realization realization) {
  return spec::accept(realization, spec::Target::Wgsl);
}

Result<Module> emit_step(Unit step) {
  TRY(accept_step(step.realization));
  TRY(lower::prepare(step, spec::Target::Wgsl));
  return spell(step);
}

Result<Module> emit_channel(Unit channel) {
  TRY(accept_channel(channel.realization));
  TRY(lower::prepare(channel, spec::Target::Wgsl));
  return spell(channel);
}

}  // namespace sorvel::kernel::wgsl
