#include "sorvel/graph/kind/subscripts.h"

#include "base/format.h"
#include "base/text.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/graph/kind/pass.h"
#include "sorvel/graph/queries.h"
#include "sorvel/graph/wording.h"

namespace sorvel::graph::kind {
namespace {

using value::Elem;
using value::ElemKind;

/// The node of a subscript's one selector, unless that is a slice.
std::optional<NodeId> sole_index(std::span<const SelOp> selectors) {
  const auto* index = selectors.size() == 1 ? selectors[0].as<SelOp::Index>() : nullptr;
  return index ? std::optional(index->node) : std::nullopt;
}

std::optional<std::size_t> literal_position(const Graph& graph, NodeId node) {
  const auto* literal = graph.as<Op::Int>(node);
  return literal && literal->value >= 0 ? std::optional<std::size_t>(literal->value) : std::nullopt;
}

}  // namespace

Kind SubscriptRules::subscript(NodeId node, const Op::Subscript& op) {
  pass_.kind_operands(node);
  Kind target = pass_.kind_of(op.base);
  const auto* of_fiber = target.as<Case::Elem>();
  if (of_fiber && of_fiber->rank > 0) {
    std::optional<std::size_t> rank = selected_rank(of_fiber->rank, op.selectors);
    return rank ? Kind{Case::Elem{of_fiber->elem, *rank}, target.optional} : Kind{};
  }
  if (const auto* list = target.as<Case::List>()) {
    if (std::optional<Kind> part = list_part(*list, op.selectors)) return *part;
  }
  std::optional<NodeId> index = sole_index(op.selectors);
  if (!index) return {};
  if (const auto* list = target.as<Case::List>()) return list_item(node, *list->items, *index);
  if (const auto* map = target.as<Case::Map>()) return map_entry(node, map->entries(), *index);
  std::optional<std::size_t> leaf = literal_position(pass_.graph_, *index);
  if (!of_fiber || !leaf || *leaf >= of_fiber->elem.dim()) return {};
  return Kind::of(Elem::of(of_fiber->elem.leaf_at(*leaf)));
}

/// A List read over a span of its positions is a List again: of the items that the span takes where
/// the text states both ends and the kind lists every item, else of the kind that they all meet at.
/// None for a subscript that reads one item.
std::optional<Kind> SubscriptRules::list_part(const Case::List& list,
                                              std::span<const SelOp> selectors) {
  std::optional<SelOp::Slice> span = selected_span(pass_.graph_, selectors);
  if (!span) return std::nullopt;
  const std::vector<Kind>& items = *list.items;
  auto position = [&](std::optional<NodeId> end, std::size_t otherwise) {
    return end ? literal_position(pass_.graph_, *end) : std::optional(otherwise);
  };
  std::optional<std::size_t> start = position(span->start, 0);
  std::optional<std::size_t> end = position(span->end, items.size());
  if (start && end && span->end && span->inclusive) ++*end;
  if (items.size() != 1 && start && end && *start <= *end && *end <= items.size()) {
    return Kind::list(std::vector<Kind>(items.begin() + *start, items.begin() + *end));
  }
  std::optional<Kind> met = meet_all(items);
  return met ? Kind::list({*std::move(met)}) : Kind{};
}

Kind SubscriptRules::list_item(NodeId node, std::span<const Kind> items, NodeId index) {
  if (pass_.graph_.is<Op::Range>(index)) return {};
  // One kind may stand for every item of a List whose length the text does not fix, as that of a
  // state grown by its updates; a literal past the end then reads that kind, or fails at run time.
  if (std::optional<std::size_t> position = literal_position(pass_.graph_, index)) {
    if (items.size() == 1) return items.front();
    return *position < items.size() ? items[*position] : Kind{};
  }
  if (std::optional<Kind> met = meet_all(items); met || items.empty()) return met.value_or(Kind{});
  return pass_.refuse(node,
                      base::format("a computed index reads a List at a position the text does not "
                                   "state, so its items must meet at one kind; this List holds {} "
                                   "and {} — read it at a literal index, or state one kind across "
                                   "the items",
                                   items[0].to_string(), items[1].to_string()));
}

Kind SubscriptRules::map_entry(NodeId node, std::span<const Entry> entries, NodeId key) {
  if (entries.empty()) return {};
  if (const auto* literal = pass_.graph_.as<Op::Str>(key)) {
    if (const Entry* entry = find_entry(entries, literal->text)) return entry->kind;
    std::string keys =
        base::join(entries, ", ", [](const Entry& entry) { return in_backticks(entry.key); });
    return pass_.refuse(node, base::format("no key `{}` — this Map holds {}", literal->text, keys));
  }
  std::vector<Kind> kinds;
  for (const Entry& entry : entries) kinds.push_back(entry.kind);
  if (std::optional<Kind> met = meet_all(kinds)) return *std::move(met);
  return pass_.refuse(
      node, base::format("a computed key reads a Map at an entry the text does not state, "
                         "so its entries must meet at one kind; this Map holds {} and {} "
                         "— read it at a literal key, or state one kind across the "
                         "entries",
                         kinds[0].to_string(), kinds[1].to_string()));
}

std::optional<std::size_t> SubscriptRules::selected_rank(std::size_t rank,
                                                         std::span<const SelOp> selectors) {
  if (std::optional<NodeId> index = sole_index(selectors)) {
    Kind kind = pass_.kind_of(*index);
    if (const auto* by = kind.as<Case::Elem>()) {
      bool gathers_or_masks = by->elem.is(ElemKind::Int) || by->elem.is(ElemKind::Bool);
      if (rank == 1 && by->rank > 0 && gathers_or_masks) return 1;
      if (by->rank == 0 && by->elem == Elem::site(rank)) return 0;
    }
  }
  if (selectors.size() != rank) return std::nullopt;
  std::size_t kept = 0;
  for (const SelOp& selector : selectors) {
    std::optional<bool> keeps = keeps_axis(selector);
    if (!keeps) return std::nullopt;
    kept += *keeps;
  }
  return kept;
}

/// False for a selector that reads one point of its axis; none when that cannot be told.
std::optional<bool> SubscriptRules::keeps_axis(const SelOp& selector) {
  const auto* index = selector.as<SelOp::Index>();
  if (!index || pass_.graph_.is<Op::Range>(index->node)) return true;
  const auto* relative = pass_.graph_.as<Op::Call>(index->node);
  if (relative && relative->builtin() == builtins::BuiltinId::Rel && relative->args.size() == 1) {
    return pass_.graph_.is<Op::Range>(relative->args[0]);
  }
  Kind kind = pass_.kind_of(index->node);
  return kind.single() && is_real_or_int(*kind.single()) ? std::optional(false) : std::nullopt;
}

}  // namespace sorvel::graph::kind
