#include "sorvel/kernel/lower/levels.h"

#include <algorithm>
#include <iterator>

#include "base/depth.h"
#include "base/scope.h"
#include "sorvel/graph/chain.h"
#include "sorvel/kernel/lower/boxes.h"
#include "sorvel/kernel/lower/nodes/dispatch.h"
#include "sorvel/kernel/lower/nodes/planes.h"
#include "sorvel/kernel/lower/order.h"
#include "sorvel/kernel/lower/write_boxes.h"

namespace sorvel::kernel::lower {
namespace {

namespace chain = graph::chain;

Arms arms_of(const ArmMap& guards, NodeId node) {
  auto found = guards.find(node);
  return found == guards.end() ? Arms() : found->second;
}

std::size_t rank_of(const Lowering& lowering, NodeId node) {
  std::optional<KernelKind> kind = lowering.context.kinds.get(node);
  return kind ? kind->rank : 0;
}

bool stands_alone(const Lowering& lowering, NodeId node) {
  return lowering.context.port_fed.contains(node) || writes_sites(lowering.context.kinds, node);
}

Result<> node_here(Lowering& lowering, NodeId node) {
  base::ScopedValue arms(lowering.guards.arms, arms_of(lowering.guards.node_arms, node));
  return node_at(lowering, node);
}

/// The fields from outside a chain that it reads site by site, in the order of their first reads.
std::vector<NodeId> chain_sources(const Lowering& lowering, const chain::Pass& pass) {
  NodeSet seen(pass.nodes.begin(), pass.nodes.end());
  std::vector<NodeId> sources;
  for (NodeId node : pass.nodes) {
    graph::Operands operands = graph::children(lowering.context.graph.op(node));
    std::vector<bool> flags =
        chain::site_reads(lowering.context.graph, node).value_or(std::vector<bool>());
    for (std::size_t i = 0; i < std::min(operands.size(), flags.size()); ++i) {
      if (flags[i] && rank_of(lowering, operands[i]) > 0 && seen.insert(operands[i]).second) {
        sources.push_back(operands[i]);
      }
    }
  }
  if (sources.empty()) base::unreachable("a chain reads a field to state its box");
  return sources;
}

/// The box and the count that a chain's sources share, with no planes yet.
val::Field chain_sites(Lowering& lowering, const chain::Pass& pass) {
  Arms any_read = arms_of(lowering.guards.node_arms, pass.nodes.front());
  for (NodeId node : pass.nodes)
    any_read = any_read.either(arms_of(lowering.guards.node_arms, node));
  base::ScopedValue arms(lowering.guards.arms, std::move(any_read));

  std::vector<NodeId> sources = chain_sources(lowering, pass);
  val::Field first = lowering.bindings.field_of(sources.front());
  bool checked = false;
  for (NodeId source : sources)
    checked |= check_same_box(lowering, first.box, lowering.bindings.field_of(source).box);
  if (checked) {
    NodeId name = pass.nodes.front();
    first.box = box_when_read(lowering, reg_name("", name), first.box);
    first.count = lowering.emitter.atom(
        reg_name("n", name), lowering.guards.when_read(first.count, lowering.build.integer(0)));
  }
  return {.planes = {}, .count = first.count, .box = first.box, .owned = true};
}

Result<> site_chain(Lowering& lowering, const chain::Pass& pass) {
  val::Field sites = chain_sites(lowering, pass);
  std::vector<val::Field> outputs;
  for (NodeId output : pass.stores) {
    outputs.push_back(sites);
    outputs.back().planes = alloc_planes(lowering, "m", output, sites.count);
  }

  Reg index = lowering.build.reg(reg_name("i", pass.nodes.front()), Ty::Int);
  Block body = TRY(lowering.emitter.try_scope([&]() -> Result<> {
    base::ScopedValue site(lowering.context.chain_site, lowering.build.r(index));
    base::ScopedValue count(lowering.context.chain_count, sites.count);
    for (NodeId node : pass.nodes) TRY(node_here(lowering, node));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      store_site(lowering, outputs[i].planes, lowering.build.r(index),
                 [&](std::size_t leaf) { return lowering.values.at(pass.stores[i], leaf); });
    }
    return {};
  }));
  lowering.emitter.emit(stmt::MapFor{index, sites.count, std::move(body)});

  for (std::size_t i = 0; i < outputs.size(); ++i)
    lowering.bindings.bind(pass.stores[i], std::move(outputs[i]));
  // A hold stores nothing: it now stands for the planes of its operand.
  for (NodeId node : pass.nodes) {
    const auto* hold = lowering.context.graph.as<Op::Hold>(node);
    if (hold && lowering.bindings.depth_of(hold->operand))
      lowering.bindings.bind(node, lowering.bindings.value_of(hold->operand));
  }
  return {};
}

Result<> run_passes(Lowering& lowering, std::vector<chain::Pass> passes,
                    std::span<const NodeId> nodes) {
  for (const chain::Pass& pass : conditions_first(lowering.context.graph, std::move(passes), nodes,
                                                  lowering.guards.node_arms)) {
    if (pass.chain) {
      TRY(site_chain(lowering, pass));
    } else {
      for (NodeId node : pass.nodes) TRY(node_here(lowering, node));
    }
  }
  return {};
}

}  // namespace

void install_guards(Lowering& lowering, const Cone& cone, std::span<const NodeId> roots) {
  lowering.guards.node_arms = arm_guards(lowering.context.graph, cone.nodes, roots);
  lowering.guards.demands =
      demand_arms(lowering.context.graph, cone.nodes, lowering.guards.node_arms);
}

Result<> lower_closed(Lowering& lowering, std::span<const NodeId> nodes, const NodeSet& stated,
                      base::FunctionRef<bool(NodeId)> needed) {
  std::vector<NodeId> walked;
  std::ranges::copy_if(nodes, std::back_inserter(walked), [&](NodeId node) {
    return !stated.contains(node) && !lowering.context.graph.is_open(node);
  });
  chain::Questions questions{
      .rank = [&](NodeId node) { return rank_of(lowering, node); },
      .standalone = [&](NodeId node) { return stands_alone(lowering, node); },
      .needed = needed,
      .supplied = [&](NodeId node) { return lowering.context.port_fed.contains(node); }};
  return run_passes(lowering, chain::plan(lowering.context.graph, walked, questions), nodes);
}

Result<> open_at(Lowering& lowering, graph::SlotNumber level, NodeId root, SlotValues slots,
                 NodeSet* settled, Root absence) {
  base::DepthGuard depth(lowering.context.binder_depth, base::nesting_limit);
  if (depth.exceeded()) return base::Failure(depth.refusal("this loop"));

  std::vector<NodeId> nodes = collect_open(lowering.context.graph, root, level);
  ArmMap guards = arm_guards(lowering.context.graph, nodes, {&root, 1});
  std::vector<chain::Pass> passes;
  for (NodeId node : nodes) {
    if (lowering.context.graph.deep_slot(node) != level || (settled && settled->contains(node)))
      continue;
    if (settled && guards.at(node) == Arms()) settled->insert(node);
    guards.at(node) = lowering.guards.arms.both(guards.at(node));
    // The loops of one level have nodes in common.
    lowering.bindings.forget(node);
    if (const auto* slot = lowering.context.graph.as<Op::Slot>(node)) {
      lowering.bindings.bind(node, slots(node, *slot));
    } else if (lowering.context.kinds.get(node)) {
      bool by_site = rank_of(lowering, node) > 0 && chain::site_reads(lowering.context.graph, node);
      passes.push_back({{node}, {node}, by_site && !stands_alone(lowering, node)});
    }
  }

  base::ScopedValue installed(lowering.guards.node_arms, std::move(guards));
  TRY(run_passes(lowering, std::move(passes), nodes));
  if (absence == Root::Present) lowering.guards.check_present(root, lowering.guards.arms);
  return {};
}

}  // namespace sorvel::kernel::lower
