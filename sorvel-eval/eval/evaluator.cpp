#include "sorvel-eval/eval/evaluator.h"

#include <algorithm>
#include <unordered_set>

#include "sorvel-eval/eval/explain.h"
#include "sorvel-eval/eval/instance.h"
#include "sorvel-eval/eval/request.h"
#include "sorvel-eval/eval/tables.h"
#include "sorvel/present/literal.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::eval {
namespace {

/// Runs `work` in the request that is under way when the realizer asks, and else in a new one.
template <class Work>
auto in_request(Evaluator& evaluator, const Graph& graph, Work work) {
  if (Request* outer = evaluator.tables().request) return work(*outer);
  Request request(evaluator, graph);
  return work(request);
}

bool seeding_ran_out(const Port& port) { return port.error && port.error->refusal()->exhausted; }

Result<> require_distinct_ports(std::span<const PortWrite> batch) {
  if (batch.size() < 2) return {};
  std::unordered_set<std::string_view> seen;
  for (const auto& [name, value] : batch) {
    if (!seen.insert(name).second) {
      return base::fail("a batch writes a port at most once — `{}` twice", name);
    }
  }
  return {};
}

void adapt(Value& written, const Value& held) {
  if (!held.is_frame() || written.is_frame()) return;
  if (auto interval = value::as_interval(written))
    written = Value::frame(interval->lo, interval->hi);
}

}  // namespace

Evaluator::Evaluator() : tables_(std::make_unique<Tables>()) {}
Evaluator::Evaluator(Evaluator&&) noexcept = default;
Evaluator& Evaluator::operator=(Evaluator&&) noexcept = default;
Evaluator::~Evaluator() = default;

void Evaluator::describe(std::span<const sorvel::graph::Symbol> symbols,
                         std::span<const sorvel::graph::AgentDef> agents) {
  tables_->provenance =
      std::make_shared<spell::Provenance>(spell::Provenance::read(symbols, agents));
}

const spell::Provenance& Evaluator::provenance() const { return *tables_->provenance; }

EvalResult Evaluator::eval(const Graph& graph, NodeId node) {
  return in_request(*this, graph,
                    [&](Request& request) { return request.eval(node, Request::unbounded); });
}

EvalResult Evaluator::eval_binding(const Graph& graph, NodeId node, std::string_view binding) {
  return explain::in_own_words(graph, eval(graph, node), binding);
}

EvalResult Evaluator::eval_capped(const Graph& graph, NodeId node) {
  return in_request(*this, graph,
                    [&](Request& request) { return request.eval(node, step_ceiling); });
}

EvalResult Evaluator::eval_operand(const Graph& graph, NodeId node) {
  return in_request(*this, graph, [&](Request& request) { return request.eval_operand(node); });
}

EvalResult Evaluator::eval_write(const Graph& graph, NodeId node, BoundFrames bound,
                                 const Value* gesture, const PortValues* overlay) {
  return in_request(*this, graph, [&](Request& request) {
    return request.eval_write(node, bound, gesture, overlay);
  });
}

std::uint64_t Evaluator::computed() const { return tables_->computed; }

const EvalResult* Evaluator::current(NodeId node) const {
  const Memo* memo = tables_->memo(node);
  return memo && memo->verified == tables_->generation ? &memo->result : nullptr;
}

const EvalResult* Evaluator::verify_current(const Graph& graph, NodeId node) {
  if (peek(node) && !current(node)) {
    // A halt leaves the node unverified, and `current` tells so.
    std::ignore = in_request(
        *this, graph, [&](Request& request) { return request.verify(node, Request::Check::Lazy); });
  }
  return current(node);
}

const EvalResult* Evaluator::peek(NodeId node) const {
  const Memo* memo = tables_->memo(node);
  return memo ? &memo->result : nullptr;
}

std::vector<std::string> Evaluator::reads(NodeId node) const {
  return tables_->ports.names(tables_->reads(node));
}

bool Evaluator::reads_any(NodeId node, const PortNames& ports) const {
  return std::any_of(ports.begin(), ports.end(), [&](const std::string& name) {
    std::optional<PortId> id = tables_->ports.id_of(name);
    return id && tables_->reads(node).contains(*id);
  });
}

void Evaluator::invalidate_port(std::string_view name) {
  if (std::optional<PortId> id = tables_->ports.id_of(name)) tables_->invalidate(*id);
}

void Evaluator::forget(NodeId node) {
  if (node.index < tables_->entries.size()) tables_->entries[node.index] = {};
}

void Evaluator::forget_all() {
  tables_->entries.clear();
  tables_->capped.clear();
  tables_->cone_state.clear();
}

void Evaluator::keep_only(base::FunctionRef<bool(NodeId)> is_live) {
  for (std::size_t index = 0; index < tables_->entries.size(); ++index) {
    if (!is_live(NodeId(index))) forget(NodeId(index));
  }
}

bool Evaluator::has_limit_failures() const {
  for (NodeId node : tables_->capped) {
    if (const EvalResult* result = peek(node); result && is_exhausted(*result)) return true;
  }
  std::vector<PortId> ports = tables_->ports.ids();
  return std::any_of(ports.begin(), ports.end(),
                     [&](PortId id) { return seeding_ran_out(tables_->ports[id]); });
}

void Evaluator::forget_limit_failures() {
  tables_->forget_capped();
  for (PortId id : tables_->ports.ids()) {
    if (seeding_ran_out(tables_->ports[id])) tables_->ports[id].error.reset();
  }
}

void Evaluator::install(MemoRecord record) {
  tables_->remember(record.node, {std::move(record.memo), tables_->ports.read_set(record.reads)});
}

// The ports, as the evaluator's hosts read and change them.

const Value* Evaluator::port(std::string_view name) const {
  const Port* found = tables_->ports.find(name);
  return found && found->value ? &*found->value : nullptr;
}

const Value* Evaluator::port(PortRef& reference) const {
  const Port* found = tables_->ports.find(reference.name, reference.place, reference.layout);
  return found && found->value ? &*found->value : nullptr;
}

PortValues Evaluator::port_values() const {
  PortValues values;
  for (PortId id : tables_->ports.ids()) {
    const Port& held = tables_->ports[id];
    if (held.value) values.emplace(held.name, *held.value);
  }
  return values;
}

const sorvel::graph::fit::Stated* Evaluator::stated(std::string_view name) const {
  const Port* found = tables_->ports.find(name);
  return found ? found->stated.get() : nullptr;
}

bool Evaluator::stores_as_given(PortRef& reference) const {
  const Port* found = tables_->ports.find(reference.name, reference.place, reference.layout);
  if (!found || found->durable || (found->value && found->value->is_frame())) return false;
  if (!found->stated) return true;
  if (!found->value) return false;
  std::optional<Elem> fiber = found->value->site_fiber();
  const ArrayData* held = found->value->if_array();
  return fiber && found->stated->fit.holds_unchanged(*fiber, held ? held->rank() : 0);
}

Result<> Evaluator::commit(std::vector<PortWrite> batch) {
  TRY(require_distinct_ports(batch));
  base::SmallVector<PortRef, 4> ports;
  base::SmallVector<Value, 4> values;
  for (auto& [name, value] : batch) {
    ports.push_back({std::move(name)});
    values.push_back(std::move(value));
  }
  return commit(ports, values);
}

Result<> Evaluator::commit(std::span<PortRef> ports, std::span<Value> values) {
  PortTable& table = tables_->ports;
  // A port that has no number yet is given one only when nothing is refused.
  bool all_known = true;
  bool any_durable = false;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const Port* target = table.find(ports[i].name, ports[i].place, ports[i].layout);
    if (!target) {
      all_known = false;
      continue;
    }
    if (target->stated) values[i] = TRY(target->stated->hold(values[i]));
    if (target->value) adapt(values[i], *target->value);
    any_durable |= target->durable;
  }
  for (std::size_t i = 0; any_durable && i < ports.size(); ++i) {
    const Port* target = table.find(ports[i].name, ports[i].place, ports[i].layout);
    if (!target || !target->durable) continue;
    if (auto refusal = sorvel::literal::durable_refusal(target->name, values[i])) {
      return base::Failure(*std::move(refusal));
    }
  }

  Generation generation = ++tables_->generation;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    PortId id = all_known ? PortId(ports[i].place) : table.intern(ports[i].name);
    Port& target = table[id];
    if (!target.value || !same_scalar(*target.value, values[i])) target.stamp = generation;
    target.value = std::move(values[i]);
    target.written = true;
    target.freshly_written = true;
  }
  if (!tables_->capped.empty()) tables_->forget_capped();
  return {};
}

Generation Evaluator::generation() const { return tables_->generation; }

Value Evaluator::adapt_write(std::string_view name, Value value) const {
  if (const Value* held = port(name)) adapt(value, *held);
  return value;
}

bool Evaluator::was_written(std::string_view name) const {
  const Port* found = tables_->ports.find(name);
  return found && found->written;
}

PortNames Evaluator::take_fresh_writes() {
  PortNames names;
  for (PortId id : tables_->ports.ids()) {
    Port& held = tables_->ports[id];
    if (std::exchange(held.freshly_written, false)) names.insert(held.name);
  }
  return names;
}

void Evaluator::seed_port(std::string_view name, Value value) {
  PortId id = tables_->ports.intern(name);
  tables_->replace_value(id, std::move(value));
  tables_->ports[id].error.reset();
  tables_->ports[id].written = false;
}

void Evaluator::unset_port(std::string_view name) {
  if (auto id = tables_->ports.id_of(name)) tables_->replace_value(*id, std::nullopt);
}

void Evaluator::unset_ports() {
  for (PortId id : tables_->ports.ids()) tables_->replace_value(id, std::nullopt);
}

void Evaluator::sweep_instances(const Instances& live) {
  PortTable& ports = tables_->ports;
  std::vector<PortId> all = ports.ids();
  std::vector<PortId> vanished;
  for (const auto& [serial, names] : live) {
    std::string prefix = instance_prefix(serial);
    for (PortId id : all) {
      const std::string& name = ports[id].name;
      if (name.starts_with(prefix) && !names.contains(name)) vanished.push_back(id);
    }
  }
  if (vanished.empty()) return;

  ReadSet swept(std::move(vanished));
  for (Entry& entry : tables_->entries) {
    std::span<const PortId> reads = entry.reads.ports();
    if (std::any_of(reads.begin(), reads.end(), [&](PortId id) { return swept.contains(id); })) {
      entry = {};
    }
  }
  for (PortId id : swept.ports()) ports.release(id);
}

void Evaluator::adopt_instances(std::vector<PortWrite> instances) {
  PortTable& ports = tables_->ports;
  for (auto& [name, value] : instances) {
    // A control may have written the instance while the walk was under way.
    Port& instance = ports[ports.intern(name)];
    if (!instance.written || !instance.value) instance.value = std::move(value);
  }
}

}  // namespace sorvel_eval::eval
