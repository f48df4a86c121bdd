#include "sorvel/kernel/admit.h"

#include <algorithm>

#include "sorvel/kernel/compile.h"
#include "sorvel/kernel/lower/lower.h"
#include "sorvel/kernel/lower/prepare.h"

namespace sorvel::kernel::admit {
namespace {

using graph::Graph;
using spec::Realization;
using spec::Target;
using spec::Width;
using Symbols = std::span<const graph::Symbol>;
using Updates = std::span<const graph::AgentDef>;
using Cuts = std::span<const lower::Cut>;

/// Drops what was built.
template <class Built>
Result<> verdict(Result<Built> built) {
  return built ? Result<>() : base::Failure(std::move(built).error());
}

/// As a host would compile the binding for the evaluator, with the values of the `cuts` in hand.
Result<> hosted_cone(const Graph& graph, Symbols symbols, std::string_view name,
                     Realization realization, Cuts cuts) {
  if (realization.target == Target::Wasm) TRY(wasm_accept(realization));
  auto binding = std::ranges::find_if(
      symbols, [&](const graph::Symbol& symbol) { return !symbol.port && symbol.name == name; });
  // The lowering has the sentences for a name that is no derived binding.
  if (binding == symbols.end())
    return verdict(lower::lower_cone(graph, symbols, name, realization));

  if (realization.target == Target::Bytecode) {
    bytecode::Program program =
        TRY(bytecode::compile_cut(graph, symbols, binding->node, name, cuts, realization));
    return spec::answer_leaves(program.answer_fiber);
  }
  lower::Unit unit = TRY(lower::lower_cut(graph, symbols, binding->node, name, cuts, realization));
  TRY(lower::prepare(unit, Target::Wasm));
  TRY(wasm_answer(unit.answer));
  return spec::answer_leaves(unit.answer_fiber);
}

/// As a host would compile the update for the wasm engine, short of generating the module.
Result<> wasm_step(const Graph& graph, Symbols symbols, Updates updates, std::string_view port,
                   std::optional<std::size_t> line, Realization realization) {
  TRY(wasm_accept(realization));
  lower::Unit unit = TRY(lower::lower_step(graph, symbols, updates, port, line, realization));
  return lower::prepare(unit, Target::Wasm);
}

/// What compiles at f32 compiles at f64 too, wherever the target has that width.
Result<std::vector<Width>> widths(Target target, Result<> at_f32) {
  TRY(std::move(at_f32));
  return target == Target::Wgsl ? std::vector{Width::F32} : std::vector{Width::F32, Width::F64};
}

}  // namespace

Result<> wasm_accept(Realization realization) {
  TRY(spec::accept(realization, Target::Wasm));
  TRY(spec::admits(Target::Wasm, realization.store));
  if (realization.store >= realization.run) return {};
  return base::fail(
      "a wasm kernel must store at least as wide as it computes — this one computes at {} and asks "
      "for {} planes, and narrowing on store rounds where widening on read is exact (the "
      "materialization model, \"Storage width is a carrier fact\", rule 1)",
      spec::name(realization.run), spec::name(realization.store));
}

Result<> wasm_answer(const std::optional<lower::Val>& answer) {
  if (!answer || std::holds_alternative<lower::val::Field>(*answer)) return {};
  return base::fail("a hosted node returns a field; this cone answers a value of one site");
}

Result<> cone(const Graph& graph, Symbols symbols, Target target, std::string_view name,
              Width width, Cuts cuts) {
  Realization realization = Realization::faithful(target, width);
  switch (target) {
    case Target::Evaluator: return {};
    case Target::Bytecode:
    case Target::Wasm: return hosted_cone(graph, symbols, name, realization, cuts);
    case Target::Wgsl:
      return base::fail(
          "spells an update's batch and an element channel, not a named cone — a port an update "
          "writes is where the WGSL row is live");
    case Target::C: return verdict(c::emit(graph, symbols, name, realization, cuts));
  }
  base::unreachable("every target has a rule");
}

Result<> step(const Graph& graph, Symbols symbols, Updates updates, Target target,
              std::string_view port, std::optional<std::size_t> line, Width width) {
  Realization realization = Realization::faithful(target, width);
  switch (target) {
    case Target::Evaluator: return {};
    case Target::Bytecode:
      return verdict(bytecode::compile_step(graph, symbols, updates, port, line, realization));
    case Target::Wasm: return wasm_step(graph, symbols, updates, port, line, realization);
    case Target::Wgsl:
      return verdict(wgsl::emit_step(graph, symbols, updates, port, line, realization));
    case Target::C: return verdict(c::emit_step(graph, symbols, updates, port, line, realization));
  }
  base::unreachable("every target has a rule");
}

Result<std::vector<Width>> cone_widths(const Graph& graph, Symbols symbols, Target target,
                                       std::string_view name, Cuts cuts) {
  return widths(target, cone(graph, symbols, target, name, Width::F32, cuts));
}

Result<std::vector<Width>> step_widths(const Graph& graph, Symbols symbols, Updates updates,
                                       Target target, std::string_view port,
                                       std::optional<std::size_t> line) {
  return widths(target, step(graph, symbols, updates, target, port, line, Width::F32));
}

}  // namespace sorvel::kernel::admit
