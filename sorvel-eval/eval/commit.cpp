// The evaluator's ports as its hosts read and change them.

#include <unordered_set>

#include "sorvel-eval/eval/instance.h"
#include "sorvel-eval/eval/tables.h"
#include "sorvel/present/literal.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::eval {
namespace {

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

}  // namespace

const Value* Evaluator::port(std::string_view name) const {
  const Port* found = tables_->ports.find(name);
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

Result<> Evaluator::commit(std::vector<PortWrite> batch) {
  PortTable& ports = tables_->ports;
  TRY(require_distinct_ports(batch));
  for (auto& [name, value] : batch) {
    if (const auto* fiber = stated(name)) value = TRY(fiber->hold(value));
    value = adapt_write(name, std::move(value));
  }
  for (const auto& [name, value] : batch) {
    const Port* target = ports.find(name);
    if (!target || !target->durable) continue;
    if (auto refusal = sorvel::literal::durable_refusal(name, value)) {
      return base::Failure(*std::move(refusal));
    }
  }

  ++tables_->generation;
  for (auto& [name, value] : batch) {
    Port& target = ports[ports.intern(name)];
    if (!target.value || !same_scalar(*target.value, value)) target.stamp = tables_->generation;
    target.value = std::move(value);
    target.written = true;
    tables_->fresh_writes.insert(std::move(name));
  }
  tables_->forget_capped();
  return {};
}

Generation Evaluator::generation() const { return tables_->generation; }

Value Evaluator::adapt_write(std::string_view name, Value value) const {
  const Value* held = port(name);
  if (!held || !held->is_frame() || value.is_frame()) return value;
  std::optional<value::Frame> interval = value::as_interval(value);
  return interval ? Value::frame(interval->lo, interval->hi) : value;
}

bool Evaluator::was_written(std::string_view name) const {
  const Port* found = tables_->ports.find(name);
  return found && found->written;
}

PortNames Evaluator::take_fresh_writes() { return std::exchange(tables_->fresh_writes, {}); }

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
