#include "sorvel-jit/host/stepper.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>

#include "sorvel-eval/schedule/input_check.h"
#include "sorvel-jit/abi.h"
#include "sorvel/graph/cone.h"
#include "sorvel/kernel/cuts.h"
#include "sorvel/kernel/lower/lower.h"

namespace sorvel_jit::host {

using sorvel_eval::schedule::is_plain;

namespace {

/// A run of steps over fields that the host hands from one step to the next holds one more copy of
/// what the update writes than a step does, and gives and takes each of them at every step. It pays
/// for that only where a step is short, since a step over many sites hides the host's turn between
/// two steps.
constexpr std::size_t most_sites_ahead = std::size_t{1} << 12;

std::size_t sites_of(std::span<const Value> values) {
  std::size_t sites = 0;
  for (const Value& value : values) {
    if (const auto* array = value.if_array()) sites += array->count();
  }
  return sites;
}

/// The box of a held field, or of the field that a held List crosses into a kernel as.
std::optional<IndexSpace> held_box(const Value& held) {
  if (const ArrayData* field = held.if_array()) return field->space();
  if (held.is_list()) return IndexSpace::with_shape(value::Shape{held.as_list().size()});
  return std::nullopt;
}

bool writes_list(const Graph& graph, NodeId written) {
  const sorvel::graph::kind::Kind* kind = graph.kind(written);
  return kind && kind->is<sorvel::graph::kind::Case::List>();
}

/// Whether a port may move the box of a field: a range or a List that stands as a box in its cone
/// reads one. The kernel then works the field out itself, since what it finds of the field's box
/// would be read from ports that the cut takes away.
bool sized_by_ports(const Graph& graph, NodeId field, sorvel::graph::PortMemo& ports) {
  return std::ranges::any_of(sorvel::kernel::domains(graph, field), [&](NodeId domain) {
    return !sorvel::graph::ports_in_cone(graph, domain, ports)->empty();
  });
}

/// The durable ports that no update writes, and that hold a value: only a control or a run's
/// setting changes them, between steps.
sorvel::graph::PortNames fixed_ports(const Graph& graph, std::span<const Symbol> symbols,
                                     std::span<const AgentDef> agents) {
  sorvel::graph::PortNames fixed;
  for (const Symbol& symbol : symbols) {
    if (symbol.port && !symbol.port->state && !symbol.is_synthetic() &&
        !sorvel::kernel::is_optional_port(graph, symbol)) {
      fixed.insert(symbol.name);
    }
  }
  for (const AgentDef& update : agents) {
    for (const auto& write : update.writes) fixed.erase(write.name);
  }
  return fixed;
}

/// The steady fields of the update's cone, as the evaluator computes them, where the kernel takes
/// them: on bytecode and wasm, at the evaluator's width, each with its box, which no port sizes.
/// A field whose evaluation fails is left to the kernel, which then fails as it would without the
/// cut.
std::vector<lower::Cut> steady_cuts(const Graph& graph, std::span<const Symbol> symbols,
                                    std::span<const AgentDef> agents, const AgentDef& agent,
                                    Realization realization, Evaluator& evaluator) {
  bool on_host = realization.target == Target::Bytecode || realization.target == Target::Wasm;
  if (!on_host || realization.run != evaluator.width) return {};
  std::vector<lower::Cut> cuts;
  sorvel::graph::PortMemo ports;
  for (NodeId node :
       sorvel::kernel::steady_fields(graph, roots_of(agent), fixed_ports(graph, symbols, agents))) {
    sorvel_eval::eval::EvalResult value = evaluator.eval(graph, node);
    const ArrayData* field = value ? value->if_array() : nullptr;
    if (!field || field->rank() == 0 || sized_by_ports(graph, node, ports)) continue;
    std::vector<lower::StatedAxis> box;
    for (std::size_t axis = 0; axis < field->rank(); ++axis) {
      box.push_back({field->start_at(axis), static_cast<std::int64_t>(field->shape()[axis])});
    }
    cuts.push_back({lower::cut_name(node), field->elem(), node, field->rank(), std::move(box)});
  }
  return cuts;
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
                                 Realization realization, Evaluator& evaluator) {
  const AgentDef& agent = agents[index];
  if (agent.writes.empty()) return base::fail("an update that writes nothing has no kernel");
  Stepper stepper;
  // The boxes are planned between the lowering and the back end, which is the costly part.
  auto lowered = [&](Realization asked) -> Result<lower::Unit> {
    stepper.cuts_ = steady_cuts(graph, symbols, agents, agent, asked, evaluator);
    lower::Unit unit =
        TRY(lower::lower_step(graph, symbols, agents.subspan(index, 1), agent.writes[0].name,
                              agent.line, asked, stepper.cuts_));
    for (const PortSlot& port : unit.ports) {
      auto cut = std::ranges::find(stepper.cuts_, port.name, &lower::Cut::name);
      if (cut == stepper.cuts_.end()) {
        stepper.ports_.push_back({port.name});
      } else {
        stepper.cut_slots_.push_back(Slot(&port - unit.ports.data()));
      }
    }
    for (const auto& [name, node] : agent.writes) {
      Slot slot(std::ranges::find(unit.ports, name, &PortSlot::name) - unit.ports.begin());
      stepper.written_slots_.push_back(slot);
      stepper.written_ports_.push_back({name});
      stepper.written_lists_.push_back(unit.port(slot).is_field() && writes_list(graph, node));
      if (!unit.port(slot).is_field()) continue;
      stepper.boxes_.emplace_back(slot, TRY(WriteBox::plan(graph, unit.port(slot), node)));
    }
    return unit;
  };
  stepper.kernel_ = TRY(engine::compile(realization, engine::Purpose::Step, lowered));
  stepper.written_values_.resize(agent.writes.size());
  stepper.boxes_move_ = std::ranges::any_of(stepper.boxes_, [&](const auto& entry) {
    return !entry.second.keeps_its_box() && entry.second.read_from_any(stepper.written_ports_);
  });
  return stepper;
}

Result<> Stepper::load(const Graph& graph, Evaluator& evaluator) {
  for (std::size_t slot = 0; PortRef & port : ports_) {
    const Value* held = evaluator.port(port);
    if (!held) [[unlikely]]
      return base::fail("the port `{}` holds no value", port.name);
    TRY(kernel_->give(Slot(slot++), *held));
  }
  // The evaluator keeps each value that it computed, and giving the one that a slot holds is free.
  for (std::size_t cut = 0; cut < cuts_.size(); ++cut) {
    sorvel_eval::eval::EvalResult value = evaluator.eval(graph, cuts_[cut].node);
    if (!value) [[unlikely]]
      return base::Failure(value.error().text());
    TRY(kernel_->give(cut_slots_[cut], *value));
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
    written_values_[write] = handed_back(write, kernel_->take_written(slot));
    ++write;
  }
  Result<> committed = evaluator.commit(written_ports_, written_values_);
  if (committed) kernel_->keep_written(written_slots_);
  return committed;
}

std::uint64_t Stepper::run_ahead(const Graph& graph, Evaluator& evaluator, std::uint64_t most,
                                 bool until_repeat) {
  if (boxes_move_ || !holds_as_given(evaluator) || !load(graph, evaluator)) return 0;
  if (std::optional<std::uint64_t> ran = run_steps(graph, evaluator, most, until_repeat)) {
    // It cannot be refused, as nothing holds the writes to another fiber.
    return *ran > 0 && commit(evaluator) ? *ran : 0;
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
  for (std::size_t write = 0; write < ahead_.size(); ++write) {
    ahead_[write] = handed_back(write, std::move(ahead_[write]));
  }
  // It cannot be refused, as nothing holds the writes to another fiber.
  if (!evaluator.commit(written_ports_, ahead_)) return 0;
  return landed;
}

std::optional<std::uint64_t> Stepper::run_steps(const Graph& graph, Evaluator& evaluator,
                                                std::uint64_t most, bool until_repeat) {
  std::size_t sites = 0;
  for (auto& [slot, write] : boxes_) {
    auto written = std::ranges::find(written_slots_, slot) - written_slots_.begin();
    std::optional<IndexSpace> held = held_box(*evaluator.port(written_ports_[written]));
    Result<const IndexSpace*> box = write.now(graph, evaluator);
    if (!held || !box || **box != *held || !kernel_->prepare_output(slot, **box)) {
      return std::nullopt;
    }
    sites += held->count();
  }
  // A run of many steps in one call runs on one thread, which would slow a step that is shared;
  // any other takes no turn of the host between two steps, however many sites it writes.
  if (kernel_->shares_over(sites) > 1) return std::nullopt;
  return kernel_->run_steps(written_slots_, most, until_repeat);
}

Value Stepper::handed_back(std::size_t write, Value written) const {
  return written_lists_[write] && written.is_array() ? abi::list_of_sites(written)
                                                     : std::move(written);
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
