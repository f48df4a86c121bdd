#include "sorvel-jit/host/stepper.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "sorvel-eval/schedule/input_check.h"
#include "sorvel/kernel/lower/lower.h"

namespace sorvel_jit::host {

using sorvel_eval::schedule::is_plain;

namespace {

/// A run of steps over fields holds one more copy of what the update writes than a step does. It
/// pays for that only where a step is short, since a step over many sites hides the host's turn
/// between two steps.
constexpr std::size_t most_sites_ahead = std::size_t{1} << 12;

std::size_t sites_of(std::span<const Value> values) {
  std::size_t sites = 0;
  for (const Value& value : values) {
    if (const auto* array = value.if_array()) sites += array->count();
  }
  return sites;
}

}  // namespace

std::vector<NodeId> roots_of(const AgentDef& agent) {
  std::vector<NodeId> roots;
  if (agent.guard) roots.push_back(*agent.guard);
  for (const auto& write : agent.writes) roots.push_back(write.node);
  return roots;
}

Result<Stepper> Stepper::compile(const Graph& graph, std::span<const Symbol> symbols,
                                 std::span<const AgentDef> agents, std::size_t index,
                                 Realization realization) {
  const AgentDef& agent = agents[index];
  if (agent.writes.empty()) return base::fail("an update that writes nothing has no kernel");
  Stepper stepper;
  // The boxes are planned between the lowering and the back end, which is the costly part.
  auto lowered = [&](Realization asked) -> Result<lower::Unit> {
    lower::Unit unit = TRY(lower::lower_step(graph, symbols, agents.subspan(index, 1),
                                             agent.writes[0].name, agent.line, asked));
    for (const PortSlot& port : unit.ports) stepper.ports_.push_back({port.name});
    for (const auto& [name, node] : agent.writes) {
      Slot slot(std::ranges::find(unit.ports, name, &PortSlot::name) - unit.ports.begin());
      stepper.written_slots_.push_back(slot);
      stepper.written_ports_.push_back({name});
      if (!unit.port(slot).is_field()) continue;
      stepper.boxes_.emplace_back(slot, TRY(WriteBox::plan(graph, unit.port(slot), node)));
    }
    return unit;
  };
  stepper.kernel_ = TRY(engine::compile(realization, engine::Purpose::Step, lowered));
  stepper.written_values_.resize(agent.writes.size());
  stepper.boxes_move_ = std::ranges::any_of(stepper.boxes_, [&](const auto& entry) {
    return entry.second.read_from_any(stepper.written_ports_);
  });
  return stepper;
}

Result<> Stepper::load(const Evaluator& evaluator) {
  for (std::size_t slot = 0; PortRef & port : ports_) {
    const Value* held = evaluator.port(port);
    if (!held) [[unlikely]]
      return base::fail("the port `{}` holds no value", port.name);
    TRY(kernel_->give(Slot(slot++), *held));
  }
  return {};
}

Result<engine::Ending, engine::Failure> Stepper::run(const Graph& graph, Evaluator& evaluator) {
  for (auto& [slot, write] : boxes_) {
    Result<const IndexSpace*> box = write.now(graph, evaluator);
    Result<> prepared = box ? kernel_->prepare_output(slot, **box) : base::Failure(box.error());
    if (!prepared) return std::unexpected(engine::Failure{std::move(prepared).error()});
  }
  return kernel_->run();
}

Result<> Stepper::commit(Evaluator& evaluator) {
  for (std::size_t write = 0; Slot slot : written_slots_) {
    written_values_[write++] = kernel_->take_written(slot);
  }
  Result<> committed = evaluator.commit(written_ports_, written_values_);
  if (committed) kernel_->keep_written(written_slots_);
  return committed;
}

std::uint64_t Stepper::run_ahead(const Graph& graph, Evaluator& evaluator, std::uint64_t most,
                                 bool until_repeat) {
  if (boxes_move_ || !holds_as_given(evaluator) || !load(evaluator)) return 0;
  if (boxes_.empty()) {
    std::optional<std::uint64_t> ran = kernel_->run_steps(written_slots_, most, until_repeat);
    // It cannot be refused, as nothing holds the writes to another fiber.
    if (ran) return *ran > 0 && commit(evaluator) ? *ran : 0;
  }
  ahead_.clear();
  for (PortRef& port : written_ports_) ahead_.push_back(*evaluator.port(port));
  if (sites_of(ahead_) > most_sites_ahead) {
    ahead_.clear();
    return 0;
  }
  std::uint64_t landed = 0;
  while (landed < most && step_ahead(graph, evaluator, until_repeat)) ++landed;
  if (landed == 0) return 0;
  // It cannot be refused, as nothing holds the writes to another fiber.
  if (!evaluator.commit(written_ports_, ahead_)) return 0;
  return landed;
}

bool Stepper::holds_as_given(Evaluator& evaluator) {
  return std::ranges::all_of(written_ports_,
                             [&](PortRef& port) { return evaluator.stores_as_given(port); });
}

bool Stepper::step_ahead(const Graph& graph, Evaluator& evaluator, bool until_repeat) {
  for (std::size_t write = 0; Slot slot : written_slots_) {
    if (!kernel_->give(slot, ahead_[write++])) return false;
  }
  Result<engine::Ending, engine::Failure> ending = run(graph, evaluator);
  if (!ending || *ending == engine::Ending::GuardFalse) return false;
  bool repeats = until_repeat;
  for (std::size_t write = 0; write < written_slots_.size(); ++write) {
    Value& written = written_values_[write];
    written = kernel_->take_written(written_slots_[write]);
    if (until_repeat && !is_plain(written)) return false;
    repeats = repeats && written.is_same(ahead_[write]);
  }
  if (repeats) return false;
  kernel_->keep_written(written_slots_);
  std::swap(ahead_, written_values_);
  return true;
}

}  // namespace sorvel_jit::host
