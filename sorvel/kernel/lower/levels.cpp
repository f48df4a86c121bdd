#include "sorvel/kernel/lower/levels.h"

#include <algorithm>
#include <iterator>

#include "base/contains.h"
#include "base/depth.h"
#include "base/scope.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/graph/chain.h"
#include "sorvel/kernel/lower/boxes.h"
#include "sorvel/kernel/lower/nodes/dispatch.h"
#include "sorvel/kernel/lower/nodes/planes.h"
#include "sorvel/kernel/lower/order.h"
#include "sorvel/kernel/lower/write_boxes.h"

namespace sorvel::kernel::lower {
namespace {

namespace chain = graph::chain;
using enum BOp;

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

/// Whether the chain reads `source` only as an argument of calls that pair by count.
bool is_channel(const Lowering& lowering, const chain::Pass& pass, NodeId source) {
  return std::ranges::all_of(pass.nodes, [&](NodeId node) {
    graph::Operands operands = graph::children(lowering.context.graph.op(node));
    return !base::contains(operands, source) || pairs_by_count(lowering.context.graph, node);
  });
}

/// The box of the first of `channels` with the most sites, over which the evaluator pairs them.
val::Field fullest(Lowering& lowering, NodeId key, std::span<const NodeId> channels) {
  val::Field best = lowering.bindings.field_of(channels.front());
  for (std::size_t k = 1; k < channels.size(); ++k) {
    val::Field next = lowering.bindings.field_of(channels[k]);
    if (next.box == best.box) continue;
    Ex more = lowering.emitter.let(reg_name("wider", key, {k}),
                                   lowering.build.bin(IGt, next.count, best.count));
    auto pick = [&](std::string_view prefix, std::size_t a, Ex wide, Ex held) {
      return lowering.emitter.let(reg_name(prefix, key, {k, a}),
                                  lowering.build.sel(more, wide, held));
    };
    for (std::size_t a = 0; a < best.box.size(); ++a) {
      best.box[a].start = pick("ws", a, next.box[a].start, best.box[a].start);
      best.box[a].extent = pick("we", a, next.box[a].extent, best.box[a].extent);
    }
    best.count = pick("wn", 0, next.count, best.count);
  }
  return best;
}

/// Those of `channels` of the chain's own rank, in their order.
std::vector<NodeId> of_chain_rank(const Lowering& lowering, const chain::Pass& pass,
                                  std::span<const NodeId> channels) {
  std::size_t rank = rank_of(lowering, pass.nodes.front());
  std::vector<NodeId> own;
  std::ranges::copy_if(channels, std::back_inserter(own),
                       [&](NodeId channel) { return rank_of(lowering, channel) == rank; });
  if (own.empty()) base::unreachable("a chain that pairs by count reads a field of its rank");
  return own;
}

using LoneSites = std::unordered_map<NodeId, Ex>;

/// Whether a call of the chain that reads `channel` makes a colour: those fields of the most sites
/// must then share one box, where a blend of numbers pairs them by position.
bool colors_read(const Lowering& lowering, const chain::Pass& pass, NodeId channel) {
  return std::ranges::any_of(pass.nodes, [&](NodeId node) {
    const auto* call = lowering.context.graph.as<Op::Call>(node);
    return call && base::contains(call->args, channel) &&
           lowering.context.elem_of(node).is(value::ElemKind::Color);
  });
}

/// Checks that a channel of another rank than the chain's holds one site for their several, or, in
/// a blend of numbers, one for each of them. Counts that cannot line up fail as the evaluator's do.
/// Where the chain has one site or none, or the counts agree beside a colour, the evaluator refuses
/// or lines the call up over a box of another rank, and the kernel fails; its host then repeats the
/// step.
void pair_other_rank(Lowering& lowering, NodeId key, const val::Field& sites, NodeId channel,
                     bool by_position, LoneSites& lone_sites) {
  Ex count = lowering.bindings.field_of(channel).count;
  Ex zero = lowering.build.integer(0);
  Ex one = lowering.build.integer(1);
  auto both = [&](Ex a, Ex b) { return lowering.build.bin(And, a, b); };
  auto either = [&](Ex a, Ex b) { return lowering.build.bin(Or, a, b); };
  Ex lone = lowering.build.bin(IEq, count, one);
  Ex same = lowering.build.bin(IEq, count, sites.count);
  Ex zips = either(same, either(both(lone, lowering.build.bin(INe, sites.count, zero)),
                                both(lowering.build.bin(IEq, sites.count, one),
                                     lowering.build.bin(INe, count, zero))));
  lowering.guards.check(zips, FailCode::ChannelsZip);
  Ex several = lowering.build.bin(IGt, sites.count, one);
  lowering.guards.check(by_position ? either(same, lone) : both(lone, several),
                        FailCode::FieldsDiffer);
  lone_sites.emplace(
      channel, lowering.emitter.let(reg_name("lone", key, {channel.index}), both(lone, several)));
}

/// Checks that `channel` pairs with the sites of the chain, or holds one site for their several,
/// and notes in `lone_sites` whether it does. False when that needs no check.
bool pair_channel(Lowering& lowering, NodeId key, const val::Field& sites, NodeId channel,
                  const chain::Pass& pass, LoneSites& lone_sites) {
  val::Field field = lowering.bindings.field_of(channel);
  if (field.box.size() != sites.box.size()) {
    pair_other_rank(lowering, key, sites, channel, !colors_read(lowering, pass, channel),
                    lone_sites);
    return true;
  }
  std::optional<Ex> same = same_box(lowering, sites.box, field.box);
  if (!same) return false;
  Ex one = lowering.build.integer(1);
  Ex lone = lowering.build.bin(IEq, field.count, one);
  if (colors_read(lowering, pass, channel)) {
    lone = lowering.build.bin(And, lone, lowering.build.bin(INe, sites.count, one));
  } else {
    same = lowering.build.bin(IEq, field.count, sites.count);
  }
  lone = lowering.emitter.let(reg_name("lone", key, {channel.index}), lone);
  lowering.guards.check(lowering.build.bin(Or, *same, lone), FailCode::FieldsDiffer);
  lone_sites.emplace(channel, lone);
  return true;
}

/// Whether `node` blends numbers, whose ends pair by position where their counts agree.
bool blends_numbers(const Lowering& lowering, NodeId node) {
  const auto* call = lowering.context.graph.as<Op::Call>(node);
  return call && call->builtin() == builtins::BuiltinId::Mix &&
         !lowering.context.elem_of(node).is(value::ElemKind::Color);
}

/// A blend of numbers lies over the box of the first of its fields that holds all of its sites.
/// Where that is one of another rank than the chain's, the evaluator answers a field of that rank,
/// and the kernel fails; its host then repeats the step. What the chain computes itself holds a
/// value at each of its sites.
void check_first_full(Lowering& lowering, const chain::Pass& pass, std::span<const NodeId> sources,
                      const val::Field& sites) {
  std::size_t rank = rank_of(lowering, pass.nodes.front());
  for (NodeId node : pass.nodes) {
    if (!blends_numbers(lowering, node)) continue;
    std::optional<Ex> full_before;
    std::optional<Ex> lies_over_own;
    for (NodeId argument : lowering.context.graph.as<Op::Call>(node)->args) {
      std::size_t own = rank_of(lowering, argument);
      if (own == 0) continue;
      Ex full =
          base::contains(sources, argument)
              ? lowering.build.bin(IEq, lowering.bindings.field_of(argument).count, sites.count)
              : lowering.build.boolean(true);
      if (own == rank) {
        full_before = lowering.build.join(Or, full_before, full);
        continue;
      }
      Ex earlier = full_before.value_or(lowering.build.boolean(false));
      lies_over_own = lowering.build.join(
          And, lies_over_own, lowering.build.bin(Or, earlier, lowering.build.logical_not(full)));
    }
    if (lies_over_own) lowering.guards.check(*lies_over_own, FailCode::FieldsDiffer);
  }
}

/// The box and the count that a chain's sources share, with no planes yet. Where a source that
/// only pairs by count may hold one site, `lone_sites` holds whether it does.
val::Field chain_sites(Lowering& lowering, const chain::Pass& pass, LoneSites& lone_sites) {
  Arms any_read = arms_of(lowering.guards.node_arms, pass.nodes.front());
  for (NodeId node : pass.nodes)
    any_read = any_read.either(arms_of(lowering.guards.node_arms, node));
  base::ScopedValue arms(lowering.guards.arms, std::move(any_read));

  std::vector<NodeId> sources = chain_sources(lowering, pass);
  auto channels = std::ranges::stable_partition(
      sources, [&](NodeId source) { return !is_channel(lowering, pass, source); });
  NodeId key = pass.nodes.front();
  val::Field first = channels.begin() == sources.begin()
                         ? fullest(lowering, key, of_chain_rank(lowering, pass, channels))
                         : lowering.bindings.field_of(sources.front());
  bool checked = false;
  for (NodeId source : std::span(sources.begin(), channels.begin()))
    checked |= check_same_box(lowering, first.box, lowering.bindings.field_of(source).box);
  for (NodeId channel : channels)
    checked |= pair_channel(lowering, key, first, channel, pass, lone_sites);
  check_first_full(lowering, pass, sources, first);
  if (checked) {
    NodeId name = pass.nodes.front();
    first.box = box_when_read(lowering, reg_name("", name), first.box);
    first.count = lowering.emitter.atom(
        reg_name("n", name), lowering.guards.when_read(first.count, lowering.build.integer(0)));
  }
  return {.planes = {}, .count = first.count, .box = first.box, .owned = true};
}

Result<> site_chain(Lowering& lowering, const chain::Pass& pass) {
  LoneSites lone_sites;
  val::Field sites = chain_sites(lowering, pass, lone_sites);
  std::vector<val::Field> outputs;
  for (NodeId output : pass.stores) {
    outputs.push_back(sites);
    outputs.back().planes = alloc_planes(lowering, "m", output, sites.count);
  }

  Reg index = lowering.build.reg(reg_name("i", pass.nodes.front()), Ty::Int);
  // A field of one site is read there throughout.
  for (auto& [channel, lone] : lone_sites) {
    lone = lowering.build.sel(lone, lowering.build.integer(0), lowering.build.r(index));
  }
  Block body = TRY(lowering.emitter.try_scope([&]() -> Result<> {
    base::ScopedValue site(lowering.context.chain_site, lowering.build.r(index));
    base::ScopedValue count(lowering.context.chain_count, sites.count);
    base::ScopedValue lone(lowering.context.lone_sites, std::move(lone_sites));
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
