#include "sorvel/graph/kind/pass.h"

#include <algorithm>

#include "base/depth.h"
#include "base/match.h"

namespace sorvel::graph::kind {
namespace {

using value::Elem;

/// A node deeper than this is unknown from here, and is kinded when a shallower reader asks.
constexpr std::size_t rule_depth_limit = 513;

}  // namespace

Pass::Pass(const Graph& graph, const SymbolIndex& symbols, const PortKinds& ports, KindTable seeds)
    : graph_(graph),
      symbols_(symbols),
      ports_(ports),
      seeds_(std::move(seeds)),
      memo_(graph.size()) {}

Kind Pass::kind_of(NodeId node) {
  // A rule leaves the frames as it found them, so the node keeps its place while it runs.
  const Place at = place(node);
  if (const Kind* known = recorded(node, at)) return *known;
  const Kind* seed = seeds_.find(node);
  base::DepthGuard guard(depth_, rule_depth_limit);
  if (!seed && guard.exceeded()) return {};
  Kind kind = seed ? *seed : apply_rule(node);
  record(node, at, kind);
  return kind;
}

Kind Pass::apply_rule(NodeId node) {
  return base::match(
      graph_.op(node).form,  //
      [](const Op::Int&) { return Kind::of(Elem::integer()); },
      [](const Op::Real&) { return Kind::of(Elem::real()); },
      [](const Op::Bool&) { return Kind::of(Elem::boolean()); },
      [](const Op::None&) {
        return Kind{Case::None{}, true};
      },
      [](const Op::Str&) { return Kind{Case::Str{}}; },
      [&](const Op::Port& op) { return port(op.name); },
      [&](const Op::List& op) { return Kind::list(kinds_of(op.items)); },
      [&](const Op::CellList& op) { return Kind::list(kinds_of(op.items)); },
      [&](const Op::Map& op) { return map(op); },
      [&](const Op::Pos& op) { return sign(node, op.operand); },
      [&](const Op::Neg& op) { return sign(node, op.operand); },
      [&](const Op::Not& op) { return negation(op); },
      [&](const Op::Binary& op) { return binary(node, op); },
      [&](const Op::Join& op) { return join(node, op); },
      [&](const Op::But& op) { return derive(op); },
      [&](const Op::SiteBut& op) {
        kinds_of(site_but_reads(op.pairs));
        return kind_of(op.base);
      },
      [&](const Op::Range&) {
        kind_operands(node);
        return Kind{Case::Range{}};
      },
      [&](const Op::Conditional& op) { return conditional(node, op); },
      [&](const Op::Call& op) { return call(op); },
      [&](const Op::Subscript& op) { return subscript(node, op); },
      [&](const Op::Component& op) { return kind_of(op.operand).component(op.key); },
      [&](const Op::View& op) { return view(node, op); },
      [](const Op::LeftOut&) { return Kind{Case::LeftOut{}}; },
      // A binder records the kinds of its slot's other reads before it kinds its body.
      [](const Op::Slot& op) {
        return op.role == SlotRole::Coordinate ? Kind::of(Elem::integer()) : Kind{};
      },
      [&](const Op::Fold& op) { return fold(node, op); },
      [&](const Op::Comprehension& op) { return comprehension(node, op); },
      [](const Op::Mark&) { return Kind{}; },
      [&](const Op::State& op) { return kind_of(op.initial); },
      [&](const Op::Hold& op) { return hold(op); },
      [&](const Op::Variant& op) { return variant(op); },
      [](const Op::SumTag&) { return Kind::of(Elem::integer()); },
      [&](const Op::SumPayload& op) { return payload(op); },
      [&](const Op::Present& op) { return kind_of(op.operand).present(); },
      [](const Op::Refused&) { return Kind{Case::Refused{}}; });
}

std::vector<Kind> Pass::kinds_of(std::span<const NodeId> nodes) {
  std::vector<Kind> kinds;
  kinds.reserve(nodes.size());
  for (NodeId node : nodes) kinds.push_back(kind_of(node));
  return kinds;
}

void Pass::kind_operands(NodeId node) {
  for (NodeId operand : children(graph_.op(node))) kind_of(operand);
}

Pass::Place Pass::place(NodeId node) const {
  std::span<const SlotNumber> open = graph_.open_slots(node);
  return open.empty() ? Place() : Framed::key(node, open, frames_);
}

const Kind* Pass::recorded(NodeId node, const Place& place) const {
  if (!place) {
    const std::optional<Kind>& kind = memo_[node.index].last;
    return kind ? &*kind : nullptr;
  }
  auto found = framed_.find(*place);
  return found == framed_.end() ? nullptr : &found->second;
}

void Pass::record(NodeId node, const Place& place, const Kind& kind) {
  if (place) framed_.insert_or_assign(*place, kind);
  Memo& memo = memo_[node.index];
  memo.varies |= memo.last && *memo.last != kind;
  memo.last = kind;
}

Kind Pass::refuse(NodeId node, std::string_view message) {
  const At* site = graph_.at(node);
  if (!site) return {};
  if (remarked_.insert(node).second) {
    Placed placed = site->quoted(message);
    refusals_.push_back({{std::nullopt, std::move(placed.message), placed.line}, node});
  }
  return {Case::Refused{}};
}

Analysis Pass::finish() && {
  Analysis analysis = {std::move(refusals_), std::move(reports_)};
  for (std::size_t index = memo_.size(); index-- > 0;) {
    Memo& memo = memo_[index];
    if (memo.last && !memo.varies && !memo.last->is_unknown()) {
      analysis.kinds.set(NodeId(index), *std::move(memo.last));
    }
  }
  std::erase_if(framed_, [&](const auto& entry) {
    const std::vector<NodeId>& binders = entry.first.second;
    return binders.empty() || entry.second.is_unknown() ||
           std::ranges::any_of(binders, [&](NodeId b) { return ambiguous_binders_.contains(b); });
  });
  for (const auto& [key, kind] : framed_) {
    std::span<const SlotNumber> open = graph_.open_slots(key.first);
    analysis.framed.slots.try_emplace(key.first, open.begin(), open.end());
  }
  analysis.framed.kinds = std::move(framed_);
  return analysis;
}

}  // namespace sorvel::graph::kind
