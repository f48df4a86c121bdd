#include "sorvel-jit/host/write_boxes.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/contains.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/kernel/cone.h"
#include "sorvel/kernel/lower/write_boxes.h"
#include "sorvel/value/read.h"

namespace sorvel_jit::host {
namespace {

using sorvel::graph::Op;

using sorvel::builtins::BuiltinId;

constexpr BuiltinId box_readers[] = {BuiltinId::Space, BuiltinId::Shape, BuiltinId::Len};

/// The field of which a call reads only the box.
std::optional<NodeId> measured_field(const Graph& graph, const Op::Call* call) {
  if (!call || call->args.size() != 1 || !call->builtin() ||
      !base::contains(box_readers, *call->builtin()))
    return {};
  return is_field(graph, call->args[0]) ? std::optional(call->args[0]) : std::nullopt;
}

std::optional<NodeId> same_box_as(const Graph& graph, NodeId node) {
  if (const auto* call = graph.as<Op::Call>(node); call && call->builtin() == BuiltinId::Space) {
    return measured_field(graph, call);
  }
  if (const auto* lockstep = graph.as<Op::List>(node)) {
    bool of_fields = !lockstep->items.empty() && is_field(graph, lockstep->items[0]);
    return of_fields ? std::optional(lockstep->items[0]) : std::nullopt;
  }
  if (!is_field(graph, node)) return std::nullopt;
  lower::BoxPlans plans;
  std::optional<lower::BoxPlanId> id = lower::write_box_node(graph, node, plans);
  if (!id) return std::nullopt;
  lower::BoxPlan plan = plans[*id];
  const auto* named = std::get_if<lower::box_plan::Node>(&plan);
  return named && named->node != node ? std::optional(named->node) : std::nullopt;
}

bool is_none(const Graph& graph, NodeId node) {
  while (const auto* hold = graph.as<Op::Hold>(node)) node = hold->operand;
  return graph.is<Op::None>(node);
}

IndexSpace no_sites(std::size_t rank) { return IndexSpace::with_shape(value::Shape(rank, 0)); }

bool stands_over(const ArrayData& field, const IndexSpace& box) {
  if (field.shape() != box.shape) return false;
  for (std::size_t axis = 0; axis < box.rank(); ++axis) {
    if (field.start_at(axis) != box.start[axis]) return false;
  }
  return true;
}

}  // namespace

NodeId box_source(const Graph& graph, NodeId node) {
  while (std::optional<NodeId> cheaper = same_box_as(graph, node)) node = *cheaper;
  return node;
}

Result<IndexSpace> read_box(const Value& value) {
  const ArrayData* field = value.if_array();
  return field && field->rank() > 0 ? field->space() : value::as_space(value);
}

Result<WriteBox> WriteBox::plan(const Graph& graph, const PortSlot& port, NodeId written) {
  WriteBox write;
  write.port_ = port.name;
  write.rank_ = port.rank;
  write.plan_ = lower::write_box_node(graph, written, write.plans_, port.rank);
  if (!write.plan_ && !is_none(graph, written)) {
    return base::fail(
        "the write `{} <- …` states no box the session reads ahead of the step, and the buffer a "
        "compiled batch fills is the session's",
        port.name);
  }
  if (write.plan_) write.collect_reads(graph);
  write.keeps_its_box_ = write.plan_ && write.is_own_box(graph);
  return write;
}

bool WriteBox::is_own_box(const Graph& graph) const {
  lower::BoxPlan plan = plans_[*plan_];
  std::optional<NodeId> source;
  if (const auto* items = std::get_if<lower::box_plan::Items>(&plan)) source = items->list;
  if (const auto* named = std::get_if<lower::box_plan::Node>(&plan)) {
    source = box_source(graph, named->node);
  }
  const auto* port = source ? graph.as<Op::Port>(*source) : nullptr;
  return port && port->name == port_;
}

void WriteBox::collect_reads(const Graph& graph) {
  std::map<std::string, bool> only_box;
  auto note_box = [&](NodeId node) {
    const auto* port = graph.as<Op::Port>(node);
    if (port) only_box.emplace(port->name, true);
    return port != nullptr;
  };
  sorvel::kernel::NodeSet seen;
  auto note_value = [&](NodeId root) {
    sorvel::kernel::walk_pre_order(graph, root, [&](NodeId node) {
      if (!seen.insert(node).second) return false;
      if (const auto* port = graph.as<Op::Port>(node)) only_box[port->name] = false;
      std::optional<NodeId> measured = measured_field(graph, graph.as<Op::Call>(node));
      return !measured || !note_box(box_source(graph, *measured));
    });
  };

  std::set<lower::BoxPlanId> met;
  for (std::vector pending{*plan_}; !pending.empty();) {
    lower::BoxPlanId id = pending.back();
    pending.pop_back();
    if (!met.insert(id).second) continue;
    lower::BoxPlan plan = plans_[id];
    if (const auto* choice = std::get_if<lower::box_plan::Choice>(&plan)) {
      note_value(choice->condition);
      pending.insert(pending.end(), {choice->then, choice->otherwise});
    } else if (const auto* series = std::get_if<lower::box_plan::Series>(&plan)) {
      pending.insert(pending.end(), series->of.begin(), series->of.end());
    } else if (const auto* fullest = std::get_if<lower::box_plan::Fullest>(&plan)) {
      pending.insert(pending.end(), fullest->of.begin(), fullest->of.end());
    } else if (const auto* items = std::get_if<lower::box_plan::Items>(&plan)) {
      note_value(items->list);
    } else if (NodeId source = box_source(graph, std::get<lower::box_plan::Node>(plan).node);
               !note_box(source)) {
      note_value(source);
    }
  }
  for (const auto& [name, only_its_box] : only_box) reads_.push_back({{name}, only_its_box});
}

bool WriteBox::Read::has_changed(const Evaluator& evaluator) {
  const Value* held = evaluator.port(port);
  if (!held) return true;
  const ArrayData* field = held->if_array();
  if (only_its_box && field && field->rank() > 0) {
    if (box && stands_over(*field, *box)) return false;
    box = field->space();
    value = Value();
  } else {
    if (value.is_same(*held)) return false;
    box.reset();
    value = *held;
  }
  return true;
}

Result<const IndexSpace*> WriteBox::now(const Graph& graph, Evaluator& evaluator) {
  for (Read& read : reads_) {
    if (read.has_changed(evaluator)) box_.reset();
  }
  if (!box_) box_ = TRY(resolve(graph, evaluator));
  return &*box_;
}

bool WriteBox::read_from_any(std::span<const PortRef> ports) const {
  return std::ranges::any_of(reads_, [&](const Read& read) {
    return std::ranges::find(ports, read.port.name, &PortRef::name) != ports.end();
  });
}

Result<IndexSpace> WriteBox::resolve(const Graph& graph, Evaluator& evaluator) const {
  if (!plan_) return no_sites(rank_);
  auto refused = [&](std::string_view why) {
    return base::fail("the box of `{} <- …`: {}", port_, why);
  };
  auto decide = [&](NodeId condition) -> Result<bool> {
    auto truth = evaluator.eval_capped(graph, condition);
    if (!truth) return base::Failure(truth.error().text());
    if (!truth->is_bool()) return base::fail("its condition is {}", truth->type_name());
    return truth->as_bool();
  };
  auto measure = [&](NodeId node) -> Result<IndexSpace> {
    NodeId source = box_source(graph, node);
    // The memo would keep a port's field alive after the step has replaced it.
    const auto* port = graph.as<Op::Port>(source);
    const Value* held = port ? evaluator.port(port->name) : nullptr;
    auto value = held ? *held : evaluator.eval_capped(graph, source);
    if (!value) return refused(value.error().text());
    if (value->is_none()) return no_sites(rank_);
    Result<IndexSpace> box = read_box(*value);
    if (!box) return refused(box.error());
    return box;
  };
  auto count_items = [&](NodeId node) -> Result<std::size_t> {
    const auto* port = graph.as<Op::Port>(node);
    const Value* held = port ? evaluator.port(port->name) : nullptr;
    auto value = held ? *held : evaluator.eval_capped(graph, node);
    if (!value) return refused(value.error().text());
    if (!value->is_list()) return refused(base::format("it walks {}", value->type_name()));
    return value->as_list().size();
  };
  IndexSpace box = TRY(lower::box_now(plans_, *plan_, port_, decide, measure, count_items));
  if (box.rank() != rank_) return refused(base::format("{} is not of rank {}", box.fmt(), rank_));
  return box;
}

}  // namespace sorvel_jit::host
