#include "sorvel/kernel/lower/passes.h"

#include <algorithm>
#include <iterator>

#include "base/depth.h"
#include "base/scope.h"
#include "sorvel/graph/chain.h"
#include "sorvel/kernel/lower/boxes.h"
#include "sorvel/kernel/lower/nodes/nodes.h"
#include "sorvel/kernel/lower/order.h"
#include "sorvel/kernel/lower/write_boxes.h"

namespace sorvel::kernel::lower {
namespace {

namespace chain = graph::chain;

Arms arms_of(const ArmMap& guards, NodeId node) {
  auto found = guards.find(node);
  return found == guards.end() ? Arms() : found->second;
}

std::size_t rank_of(const Lo& lo, NodeId node) {
  std::optional<K> kind = lo.kinds.get(node);
  return kind ? kind->rank : 0;
}

bool stands_alone(const Lo& lo, NodeId node) {
  return lo.port_fed.contains(node) || writes_sites(lo.kinds, node);
}

Result<> node_here(Lo& lo, NodeId node) {
  base::ScopedValue arms(lo.arms, arms_of(lo.guards, node));
  return node_at(lo, node);
}

/// The fields from outside a chain that it reads site by site, in the order of their first reads.
std::vector<NodeId> chain_sources(const Lo& lo, const chain::Pass& pass) {
  NodeSet seen(pass.nodes.begin(), pass.nodes.end());
  std::vector<NodeId> sources;
  for (NodeId node : pass.nodes) {
    graph::Operands operands = graph::children(lo.graph.op(node));
    std::vector<bool> flags = chain::site_reads(lo.graph, node).value_or(std::vector<bool>());
    for (std::size_t i = 0; i < std::min(operands.size(), flags.size()); ++i) {
      if (flags[i] && rank_of(lo, operands[i]) > 0 && seen.insert(operands[i]).second) {
        sources.push_back(operands[i]);
      }
    }
  }
  if (sources.empty()) base::unreachable("a chain reads a field to state its box");
  return sources;
}

/// The box and the count that a chain's sources share, with no planes yet.
val::Field chain_sites(Lo& lo, const chain::Pass& pass) {
  Arms any_read = arms_of(lo.guards, pass.nodes.front());
  for (NodeId node : pass.nodes) any_read = any_read.either(arms_of(lo.guards, node));
  base::ScopedValue arms(lo.arms, std::move(any_read));

  std::vector<NodeId> sources = chain_sources(lo, pass);
  val::Field first = lo.field_of(sources.front());
  bool checked = false;
  for (NodeId source : sources) checked |= check_same_box(lo, first.box, lo.field_of(source).box);
  if (checked) {
    NodeId name = pass.nodes.front();
    first.box = box_when_read(lo, reg_name("", name), first.box);
    first.count = lo.atom(reg_name("n", name), lo.when_read(first.count, lo.integer(0)));
  }
  return {.planes = {}, .count = first.count, .box = first.box, .owned = true};
}

Result<> site_chain(Lo& lo, const chain::Pass& pass) {
  val::Field sites = chain_sites(lo, pass);
  std::vector<val::Field> outputs;
  for (NodeId output : pass.stores) {
    outputs.push_back(sites);
    outputs.back().planes = alloc_planes(lo, "m", output, sites.count);
  }

  Reg index = lo.reg(reg_name("i", pass.nodes.front()), Ty::Int);
  Block body = TRY(lo.try_scope([&]() -> Result<> {
    base::ScopedValue site(lo.chain_site, lo.r(index));
    base::ScopedValue count(lo.chain_count, sites.count);
    for (NodeId node : pass.nodes) TRY(node_here(lo, node));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      store_site(lo, outputs[i].planes, lo.r(index),
                 [&](std::size_t leaf) { return lo.at(pass.stores[i], leaf); });
    }
    return {};
  }));
  lo.emit(stmt::MapFor{index, sites.count, std::move(body)});

  for (std::size_t i = 0; i < outputs.size(); ++i) lo.bind(pass.stores[i], std::move(outputs[i]));
  // A hold stores nothing: it now stands for the planes of its operand.
  for (NodeId node : pass.nodes) {
    const auto* hold = lo.graph.as<Op::Hold>(node);
    if (hold && lo.depth_of(hold->operand)) lo.bind(node, lo.value_of(hold->operand));
  }
  return {};
}

Result<> run_passes(Lo& lo, std::vector<chain::Pass> passes, std::span<const NodeId> nodes) {
  for (const chain::Pass& pass : conditions_first(lo.graph, std::move(passes), nodes, lo.guards)) {
    if (pass.chain) {
      TRY(site_chain(lo, pass));
    } else {
      for (NodeId node : pass.nodes) TRY(node_here(lo, node));
    }
  }
  return {};
}

}  // namespace

void install_guards(Lo& lo, const Cone& cone, std::span<const NodeId> roots) {
  lo.guards = arm_guards(lo.graph, cone.nodes, roots);
  lo.demands = demand_arms(lo.graph, cone.nodes, lo.guards);
}

Result<> lower_closed(Lo& lo, std::span<const NodeId> nodes, const NodeSet& stated,
                      base::FunctionRef<bool(NodeId)> needed) {
  std::vector<NodeId> walked;
  std::ranges::copy_if(nodes, std::back_inserter(walked), [&](NodeId node) {
    return !stated.contains(node) && !lo.graph.is_open(node);
  });
  chain::Questions questions{.rank = [&](NodeId node) { return rank_of(lo, node); },
                             .standalone = [&](NodeId node) { return stands_alone(lo, node); },
                             .needed = needed,
                             .supplied = [&](NodeId node) { return lo.port_fed.contains(node); }};
  return run_passes(lo, chain::plan(lo.graph, walked, questions), nodes);
}

Result<> open_at(Lo& lo, graph::SlotNumber level, NodeId root, SlotValues slots, NodeSet* settled,
                 Root absence) {
  base::DepthGuard depth(lo.binder_depth, base::nesting_limit);
  if (depth.exceeded()) return base::Failure(depth.refusal("this loop"));

  std::vector<NodeId> nodes = collect_open(lo.graph, root, level);
  ArmMap guards = arm_guards(lo.graph, nodes, {&root, 1});
  std::vector<chain::Pass> passes;
  for (NodeId node : nodes) {
    if (lo.graph.deep_slot(node) != level || (settled && settled->contains(node))) continue;
    if (settled && guards.at(node) == Arms()) settled->insert(node);
    guards.at(node) = lo.arms.both(guards.at(node));
    // The loops of one level have nodes in common.
    lo.forget(node);
    if (const auto* slot = lo.graph.as<Op::Slot>(node)) {
      lo.bind(node, slots(node, *slot));
    } else if (lo.kinds.get(node)) {
      bool by_site = rank_of(lo, node) > 0 && chain::site_reads(lo.graph, node);
      passes.push_back({{node}, {node}, by_site && !stands_alone(lo, node)});
    }
  }

  base::ScopedValue installed(lo.guards, std::move(guards));
  TRY(run_passes(lo, std::move(passes), nodes));
  if (absence == Root::Present) lo.check_present(root, lo.arms);
  return {};
}

}  // namespace sorvel::kernel::lower
