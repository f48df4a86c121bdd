#include "sorvel-jit/host/stepper.h"

#include <algorithm>

#include "sorvel/kernel/lower/lower.h"

namespace sorvel_jit::host {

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

}  // namespace sorvel_jit::host
