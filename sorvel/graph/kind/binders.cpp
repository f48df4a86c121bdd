#include "sorvel/graph/kind/binders.h"

#include <algorithm>

#include "sorvel/graph/kind/pass.h"
#include "sorvel/graph/queries.h"

namespace sorvel::graph::kind {
namespace {

using value::Elem;
using value::ElemKind;

/// The nodes that read `slot` below `bodies`. A closed node reads no slot of a binder around it.
std::vector<NodeId> reads_of_slot(const Graph& graph, std::span<const NodeId> bodies,
                                  SlotNumber slot) {
  std::vector<NodeId> reads;
  std::vector<NodeId> pending(bodies.begin(), bodies.end());
  std::unordered_set<NodeId> seen;
  while (!pending.empty()) {
    NodeId node = pending.back();
    pending.pop_back();
    if (!std::ranges::binary_search(graph.open_slots(node), slot) || !seen.insert(node).second) {
      continue;
    }
    if (graph.is<Op::Slot>(node)) reads.push_back(node);
    for (NodeId operand : children(graph.op(node))) pending.push_back(operand);
  }
  return reads;
}

/// The axes of a box are written as ranges and counts.
bool states_axis(const Kind& kind, const Op& op) {
  const Elem* fiber = kind.single();
  return op.is<Op::Range>() || (fiber && (is_real_or_int(*fiber) || fiber->is(ElemKind::Extent)));
}

Walk box_walk(std::size_t rank) { return {Walk::Sites, Kind::of(Elem::site(rank)), rank}; }

/// Under `each` a tuple takes the element apart: a site's parts are Ints, and a List's are its
/// items. The parts of anything else are not known here.
Kind part_of_element(const Op::Comprehension& op, const Walk& walk, std::size_t position) {
  if (!op.each || walk.over == Walk::Sites) return Kind::of(Elem::integer());
  const auto* row = walk.element.as<Case::List>();
  if (!row) return {};
  if (row->items->size() == 1) return row->items->front();
  return position < row->items->size() ? (*row->items)[position] : Kind{};
}

}  // namespace

Walk BinderRules::walked_as(NodeId node, bool as_items) {
  Kind kind = pass_.kind_of(node);
  if (pass_.graph_.is<Op::Range>(node)) return {Walk::Sites, Kind::of(Elem::integer()), 1};
  if (const auto* list = kind.as<Case::List>()) {
    const auto* literal = pass_.graph_.as<Op::List>(node);
    if (literal && !as_items && !literal->items.empty() &&
        std::ranges::equal(*list->items, literal->items, [&](const Kind& item, NodeId axis) {
          return states_axis(item, pass_.graph_.op(axis));
        })) {
      return box_walk(literal->items.size());
    }
    std::optional<Kind> item = meet_all(*list->items);
    return item ? Walk{Walk::Items, *std::move(item)} : Walk{};
  }
  const auto* of_fiber = kind.as<Case::Elem>();
  if (!of_fiber) return {};
  if (of_fiber->rank > 0) return {Walk::Elements, Kind::of(of_fiber->elem), of_fiber->rank};
  std::optional<std::size_t> rank = space_rank(of_fiber->elem);
  return rank ? box_walk(*rank) : Walk{};
}

/// One walk for each binder. An `each` takes the items of a List literal as they stand, a range
/// among them included, and binders in lockstep walk one item each.
std::vector<Walk> BinderRules::header_walks(const Op::Comprehension& op) {
  auto walk = [&](NodeId node) { return walked_as(node, op.each); };
  if (!walks_in_lockstep(op)) return {walk(op.domain)};
  pass_.kind_of(op.domain);
  std::vector<Walk> walks(op.binders.size());
  const auto* collections = pass_.graph_.as<Op::List>(op.domain);
  if (collections && collections->items.size() == walks.size()) {
    std::ranges::transform(collections->items, walks.begin(), walk);
  }
  return walks;
}

Kind BinderRules::comprehension(NodeId node, const Op::Comprehension& op) {
  std::vector<NodeId> bodies = {op.body};
  for (const Clause& clause : op.clauses) {
    pass_.kind_of(clause.box);
    bodies.push_back(clause.body);
  }
  std::vector<Walk> walks = header_walks(op);

  std::vector<SlotRead> reads;
  for (NodeId read : reads_of_slot(pass_.graph_, bodies, op.base)) {
    const Op::Slot& slot = *pass_.graph_.as<Op::Slot>(read);
    if (slot.role == SlotRole::Binder) {
      reads.push_back({read, slot.position < walks.size() ? walks[slot.position].element : Kind{}});
    } else if (slot.role == SlotRole::Coordinate) {
      reads.push_back({read, part_of_element(op, walks.front(), slot.position)});
    }
  }

  std::optional<Kind> body = meet_all(kinds_under({op.base, node}, reads, bodies));
  if (!body) return {};
  if (op.each) return Kind::list({*std::move(body)});
  std::optional<std::size_t> rank = walks.front().rank;
  return rank && body->single() ? Kind::of(*body->single(), *rank) : Kind{};
}

/// A fold steps along the first axis of a field.
Kind BinderRules::driver_element(NodeId driver) {
  Kind kind = pass_.kind_of(driver);
  if (pass_.graph_.is<Op::Range>(driver)) return Kind::of(Elem::integer());
  if (const auto* list = kind.as<Case::List>()) return meet_all(*list->items).value_or(Kind{});
  const auto* field = kind.as<Case::Elem>();
  return field && field->rank > 0 ? Kind::of(field->elem, field->rank - 1) : Kind{};
}

Kind BinderRules::fold(NodeId node, const Op::Fold& op) {
  pass_.kind_of(op.max_iter);
  Kind seed = pass_.kind_of(op.seed);
  Kind step = op.driver ? driver_element(*op.driver) : Kind::of(Elem::integer());
  std::vector<NodeId> bodies = {op.body};
  if (op.guard) bodies.push_back(*op.guard);

  std::vector<SlotRead> reads;
  for (NodeId read : reads_of_slot(pass_.graph_, bodies, op.base)) {
    SlotRole role = pass_.graph_.as<Op::Slot>(read)->role;
    if (role == SlotRole::Accumulator) reads.push_back({read, seed});
    if (role == SlotRole::Element) reads.push_back({read, step});
  }
  kinds_under({op.base, node}, reads, bodies);

  if (op.reduce) return seed;
  return seed.single() ? Kind::of(*seed.single(), 1) : Kind{};
}

std::vector<Kind> BinderRules::kinds_under(Frame frame, std::span<const SlotRead> reads,
                                           std::span<const NodeId> bodies) {
  pass_.frames_.push_back(frame);
  // A node that reads only this slot is recorded under this binder alone. When an outer frame has
  // changed what the binder walks, those records are stale, and none of them holds for all frames.
  if (std::ranges::any_of(reads, [&](const SlotRead& read) {
        const Kind* earlier = pass_.recorded(read.node);
        return earlier && *earlier != read.kind;
      })) {
    pass_.ambiguous_binders_.insert(frame.binder);
    std::erase_if(pass_.framed_, [&](const auto& entry) {
      return std::ranges::count(entry.first.second, frame.binder) > 0;
    });
  }
  for (const SlotRead& read : reads) pass_.record(read.node, read.kind);
  std::vector<Kind> kinds = pass_.kinds_of(bodies);
  pass_.frames_.pop_back();
  return kinds;
}

}  // namespace sorvel::graph::kind
