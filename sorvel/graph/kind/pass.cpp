#include "sorvel/graph/kind/pass.h"

#include <algorithm>
#include <atomic>

#include "base/depth.h"
#include "base/match.h"
#include "base/scope.h"
#include "base/text.h"
#include "sorvel/graph/walk.h"

namespace sorvel::graph::kind {
namespace {

using value::Elem;

/// Past this depth, a rule kinds what lies beneath it from the bottom up before it goes on.
constexpr std::size_t rule_depth_limit = 513;

constexpr std::size_t scans_before_hashing = 8;

std::uint64_t next_grower() {
  static std::atomic<std::uint64_t> passes = 0;
  return ++passes;
}

std::size_t open_nodes(const Graph& graph) {
  std::size_t open = 0;
  for (std::size_t index = 0; index < graph.size(); ++index) open += graph.is_open(NodeId(index));
  return open;
}

}  // namespace

void SymbolIndex::build() const {
  index_.emplace();
  for (std::uint32_t at = 0; at < symbols_.size(); ++at) {
    std::string_view name = symbols_[at].name;
    std::size_t hash = base::StringHash()(name);
    auto same = [&](std::uint32_t candidate) { return symbols_[candidate].name == name; };
    if (!index_->find(hash, same)) index_->add(hash, at);
  }
}

const Symbol* SymbolIndex::find(std::string_view name) const {
  if (!index_ && ++scans_ <= scans_before_hashing) {
    auto found = std::ranges::find(symbols_, name, &Symbol::name);
    return found == symbols_.end() ? nullptr : &*found;
  }
  if (!index_) build();
  std::optional<std::uint32_t> at =
      index_->find(base::StringHash()(name),
                   [&](std::uint32_t candidate) { return symbols_[candidate].name == name; });
  return at ? &symbols_[*at] : nullptr;
}

Pass::Pass(const Graph& graph, const SymbolIndex& symbols, const PortKinds& ports, Reach reach,
           KindTable seeds)
    : graph_(graph),
      grower_(next_grower()),
      symbols_(symbols),
      ports_(ports),
      seeds_(std::move(seeds)),
      last_(reach == Reach::Document ? KindTable(graph.size()) : KindTable()) {
  // Most open nodes stand under one binder each, so the table of a whole document is sized once.
  if (reach == Reach::Document) framed_.reserve(open_nodes(graph));
}

Kind Pass::kind_of(NodeId node) {
  // A rule leaves the frames as it found them, so the node keeps its place while it runs.
  const Place at = place(node);
  if (const Kind* known = recorded(node, at)) return *known;
  const Kind* seed = seeds_.find(node);
  base::DepthGuard guard(depth_, rule_depth_limit);
  if (!seed && guard.exceeded()) {
    // Where the stack itself is spent, the node stays unknown from here.
    if (depth_ <= rule_depth_limit) return {};
    kind_beneath(node);
    const Kind* known = recorded(node, at);
    return known ? *known : Kind{};
  }
  Kind kind = seed ? *seed : apply_rule(node);
  record(node, at, kind);
  return kind;
}

void Pass::kind_beneath(NodeId node) {
  base::ScopedValue fresh(depth_, std::size_t{0});
  // A binder is left to its own rule, which kinds its body under the binder's frame.
  auto enter = [&](NodeId reached) {
    return !graph_.is<Op::Fold>(reached) && !graph_.is<Op::Comprehension>(reached) &&
           !recorded(reached) && !seeds_.find(reached);
  };
  auto leave = [&](NodeId reached) { kind_of(reached); };
  if (enter(node)) {
    walk_post_order(graph_, node, enter, leave);
  } else {
    leave(node);
  }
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
      [&](const Op::Port& op) { return operations_.port(op.name); },
      [&](const Op::List& op) { return Kind::list(kinds_of(op.items)); },
      [&](const Op::CellList& op) { return Kind::list(kinds_of(op.items)); },
      [&](const Op::Map& op) { return operations_.map(op); },
      [&](const Op::Pos& op) { return operations_.sign(node, op.operand); },
      [&](const Op::Neg& op) { return operations_.sign(node, op.operand); },
      [&](const Op::Not& op) { return operations_.negation(op); },
      [&](const Op::Binary& op) { return operations_.binary(node, op); },
      [&](const Op::Join& op) { return operations_.join(node, op); },
      [&](const Op::But& op) { return operations_.derive(op); },
      [&](const Op::SiteBut& op) {
        kinds_of(site_but_reads(op.pairs));
        return kind_of(op.base);
      },
      [&](const Op::Range&) {
        kind_operands(node);
        return Kind{Case::Range{}};
      },
      [&](const Op::Conditional& op) { return operations_.conditional(node, op); },
      [&](const Op::Call& op) { return calls_.call(op); },
      [&](const Op::Subscript& op) { return subscripts_.subscript(node, op); },
      [&](const Op::Component& op) { return kind_of(op.operand).component(op.key); },
      [&](const Op::View& op) { return views_.view(node, op); },
      [](const Op::LeftOut&) { return Kind{Case::LeftOut{}}; },
      // A binder records the kinds of its slot's other reads before it kinds its body.
      [](const Op::Slot& op) {
        return op.role == SlotRole::Coordinate ? Kind::of(Elem::integer()) : Kind{};
      },
      [&](const Op::Fold& op) { return binders_.fold(node, op); },
      [&](const Op::Comprehension& op) { return binders_.comprehension(node, op); },
      [](const Op::Mark&) { return Kind{}; },
      [&](const Op::State& op) { return kind_of(op.initial); },
      [&](const Op::Hold& op) { return operations_.hold(node, op); },
      [&](const Op::Variant& op) { return operations_.variant(op); },
      [](const Op::SumTag&) { return Kind::of(Elem::integer()); },
      [&](const Op::SumPayload& op) { return operations_.payload(op); },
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
  if (open.empty()) return std::nullopt;
  Place binders(std::in_place);
  Framed::find_binders(open, frames_, *binders);
  return binders;
}

const Kind* Pass::recorded(NodeId node, const Place& place) const {
  if (!place) return last_.find(node);
  auto found = framed_.find(Framed::KeyView(node, *place));
  return found == framed_.end() ? nullptr : &found->second;
}

void Pass::record(NodeId node, const Place& place, const Kind& kind) {
  if (place) {
    if (auto found = framed_.find(Framed::KeyView(node, *place)); found != framed_.end()) {
      found->second = kind;
    } else {
      framed_.emplace(Framed::Key(node, std::span<const NodeId>(*place)), kind);
    }
  }
  const Kind* last = last_.find(node);
  if (last && *last != kind) varies_.insert(node);
  last_.set(node, kind);
}

Kind Pass::refuse(NodeId node, std::string_view message) {
  std::vector<const At*> places = graph_.places(node);
  if (places.empty()) return {};
  // Equal formulas that bindings write apart share the node, and each place is told.
  if (remarked_.insert(node).second) {
    for (const At* site : places) {
      Placed placed = site->blamed(message);
      refusals_.push_back({{std::nullopt, std::move(placed.message), placed.line}, node});
    }
  }
  return {Case::Refused{}};
}

void Pass::refuse_write(WriteAt write, NodeId value, Placed placed) {
  refusals_.push_back({{std::nullopt, std::move(placed.message), placed.line}, value, write});
}

Analysis Pass::finish() && {
  last_.erase_if(
      [&](NodeId node, const Kind& last) { return varies_.contains(node) || last.is_unknown(); });
  Analysis analysis = {std::move(refusals_), std::move(reports_), std::move(last_)};
  std::erase_if(framed_, [&](const auto& entry) {
    const auto& binders = entry.first.second;
    return binders.empty() || entry.second.is_unknown() ||
           std::ranges::any_of(binders, [&](NodeId b) { return ambiguous_binders_.contains(b); });
  });
  analysis.framed.kinds = std::move(framed_);
  return analysis;
}

}  // namespace sorvel::graph::kind
