#include "sorvel/graph/kind_lattice.h"

#include <algorithm>

#include "base/depth.h"
#include "base/format.h"
#include "base/match.h"
#include "base/small_vector.h"

namespace sorvel::graph::kind {
namespace {

using value::Elem;
using value::ElemKind;

std::size_t depth_of(const Kind& kind) {
  if (const auto* list = kind.as<Case::List>()) return list->depth;
  if (const auto* map = kind.as<Case::Map>()) return map->depth;
  return 0;
}

std::size_t inner_depth(std::span<const Entry> entries) {
  std::size_t inner = 0;
  for (const Entry& entry : entries) inner = std::max(inner, depth_of(entry.kind));
  return inner;
}

/// Whether every key of `later` that `spine` holds has the same kind there, so that the join only
/// adds the other keys. A spine whose keys repeat is not indexed by every entry.
bool only_adds(const MapSpine& spine, std::span<const Entry> later) {
  if (spine.repeats_keys) return false;
  return std::ranges::all_of(later, [&](const Entry& entry) {
    auto held = spine.first.find(entry.key);
    return held == spine.first.end() || spine.entries[held->second].kind == entry.kind;
  });
}

/// A spine that `grower` may lengthen, and which indexes its keys for that.
std::shared_ptr<MapSpine> growing_spine(std::vector<Entry> entries, std::uint64_t grower) {
  auto spine =
      std::make_shared<MapSpine>(MapSpine{.entries = std::move(entries), .grower = grower});
  for (std::size_t at = 0; at < spine->entries.size(); ++at) {
    spine->repeats_keys |= !spine->first.try_emplace(spine->entries[at].key, at).second;
  }
  return spine;
}

/// Appends to the spine of `earlier`, which ends where the spine does, the entries of `later` under
/// keys that it does not hold yet.
Kind lengthened(const Case::Map& earlier, std::vector<Entry> later) {
  MapSpine& spine = *earlier.spine;
  std::erase_if(later, [&](const Entry& entry) { return spine.first.contains(entry.key); });
  std::size_t inner = std::max(earlier.depth - 1, inner_depth(later));
  if (inner >= base::nesting_limit) return {};
  for (Entry& entry : later) {
    spine.repeats_keys |= !spine.first.try_emplace(entry.key, spine.entries.size()).second;
    spine.entries.push_back(std::move(entry));
  }
  return {Case::Map{earlier.spine, spine.entries.size(), inner + 1}};
}

/// The join written out afresh: the entries of `earlier` with those that `later` replaces, then
/// the later ones under other keys.
std::vector<Entry> joined_entries(std::span<const Entry> earlier, std::span<const Entry> later) {
  std::unordered_map<std::string_view, const Entry*> replacements = first_entries(later);
  std::unordered_map<std::string_view, const Entry*> kept = first_entries(earlier);
  std::vector<Entry> entries;
  entries.reserve(earlier.size() + later.size());
  for (const Entry& entry : earlier) {
    auto replaced = replacements.find(entry.key);
    entries.push_back(
        {entry.key, replaced == replacements.end() ? entry.kind : replaced->second->kind});
  }
  for (const Entry& entry : later) {
    if (!kept.contains(entry.key)) entries.push_back(entry);
  }
  return entries;
}

std::optional<Case> meet_lists(const Case::List& a, const Case::List& b) {
  if (a.items == b.items) return a;
  if (a.items->size() != b.items->size()) {
    std::optional<Kind> item = meet_items(*a.items, *b.items);
    return item ? std::optional(Kind::list({*item}).which) : std::nullopt;
  }
  std::vector<Kind> items;
  for (std::size_t i = 0; i < a.items->size(); ++i) {
    std::optional<Kind> item = meet((*a.items)[i], (*b.items)[i]);
    if (!item) return std::nullopt;
    items.push_back(*std::move(item));
  }
  return Kind::list(std::move(items)).which;
}

std::optional<Case> meet_maps(const Case::Map& a, const Case::Map& b) {
  if (a.spine == b.spine && a.count == b.count) return a;
  std::unordered_map<std::string_view, const Entry*> partners = first_entries(b.entries());
  std::vector<Entry> shared;
  for (const Entry& entry : a.entries()) {
    auto partner = partners.find(entry.key);
    if (partner == partners.end()) continue;
    std::optional<Kind> met = meet(entry.kind, partner->second->kind);
    if (!met) return std::nullopt;
    shared.push_back({entry.key, *std::move(met)});
  }
  return Kind::map(std::move(shared)).which;
}

std::optional<Case> meet_cases(const Case& a, const Case& b) {
  auto steps_aside = [](const Case& c) { return c.is<Case::None>() || c.is<Case::Refused>(); };
  if (steps_aside(a)) return b;
  if (steps_aside(b)) return a;
  if (a.is<Case::Unknown>() || b.is<Case::Unknown>()) return Case::Unknown{};
  if (a.form.index() != b.form.index()) return std::nullopt;
  if (const auto* left = a.as<Case::Elem>()) {
    const auto* right = b.as<Case::Elem>();
    std::optional<Elem> elem = meet_elem(left->elem, right->elem);
    if (!elem || left->rank != right->rank) return std::nullopt;
    return Case::Elem{*std::move(elem), left->rank};
  }
  if (const auto* list = a.as<Case::List>()) return meet_lists(*list, *b.as<Case::List>());
  if (const auto* map = a.as<Case::Map>()) return meet_maps(*map, *b.as<Case::Map>());
  if (a.is<Case::Protocol>() && a != b) return Case::Protocol{"view"};
  return a;
}

}  // namespace

bool Cases::List::operator==(const List& other) const {
  return items == other.items || *items == *other.items;
}

std::span<const Entry> Cases::Map::entries() const {
  return std::span(spine->entries).first(count);
}

bool Cases::Map::operator==(const Map& other) const {
  return (spine == other.spine && count == other.count) ||
         std::ranges::equal(entries(), other.entries());
}

Kind Kind::of(Elem elem, std::size_t rank) { return {Case::Elem{std::move(elem), rank}}; }

Kind Kind::list(std::vector<Kind> items) {
  std::size_t inner = 0;
  for (const Kind& item : items) inner = std::max(inner, depth_of(item));
  if (inner >= base::nesting_limit) return {};
  return {Case::List{std::make_shared<const std::vector<Kind>>(std::move(items)), inner + 1}};
}

Kind Kind::map(std::vector<Entry> entries) {
  std::size_t inner = inner_depth(entries);
  if (inner >= base::nesting_limit) return {};
  std::size_t count = entries.size();
  auto spine = std::make_shared<MapSpine>(MapSpine{.entries = std::move(entries)});
  return {Case::Map{std::move(spine), count, inner + 1}};
}

const Elem* Kind::single() const {
  const auto* of_fiber = as<Case::Elem>();
  return of_fiber && of_fiber->rank == 0 ? &of_fiber->elem : nullptr;
}

Kind Kind::component(const value::CompKey& key) const {
  const auto* of_fiber = as<Case::Elem>();
  if (!of_fiber) return {};
  Result<value::Component> read = of_fiber->elem.component(key);
  return read ? of(read->fiber, of_fiber->rank) : Kind{};
}

std::string Kind::to_string() const {
  std::string text = base::match(
      which.form,
      [](const Case::Elem& of_fiber) {
        std::string fiber = of_fiber.elem.fmt();
        return of_fiber.rank == 0 ? fiber : base::format("Array<{}, {}>", fiber, of_fiber.rank);
      },
      [](const Case::List& list) -> std::string {
        std::optional<Kind> item = meet_all(*list.items);
        return item ? base::format("List<{}>", item->to_string()) : "List";
      },
      [](const Case::Protocol& protocol) { return std::string(protocol.name); },
      [](const Case::Map&) -> std::string { return "Map"; },
      [](Case::Str) -> std::string { return "Str"; },
      [](Case::Range) -> std::string { return "a range"; },
      [](Case::LeftOut) -> std::string { return "a slot the call left out"; },
      [](Case::None) -> std::string { return "`none`"; },
      [](Case::Refused) -> std::string { return "a stated refusal"; },
      [](Case::Unknown) -> std::string { return "an unknown kind"; });
  return optional && !is<Case::None>() ? text + "|None" : text;
}

Kind join_maps(const Case::Map& earlier, const Case::Map& later, std::uint64_t grower) {
  // The later entries are copied first: `m <> m` reads the spine that it may lengthen.
  std::vector<Entry> added(later.entries().begin(), later.entries().end());
  const MapSpine& spine = *earlier.spine;
  bool grows_here = grower != 0 && spine.grower == grower && earlier.count == spine.entries.size();
  if (grows_here && only_adds(spine, added)) return lengthened(earlier, std::move(added));
  std::vector<Entry> entries = joined_entries(earlier.entries(), added);
  std::size_t inner = inner_depth(entries);
  if (inner >= base::nesting_limit) return {};
  std::size_t count = entries.size();
  return {Case::Map{growing_spine(std::move(entries), grower), count, inner + 1}};
}

const Entry* find_entry(std::span<const Entry> entries, std::string_view key) {
  auto found = std::ranges::find(entries, key, &Entry::key);
  return found == entries.end() ? nullptr : &*found;
}

std::unordered_map<std::string_view, const Entry*> first_entries(std::span<const Entry> entries) {
  std::unordered_map<std::string_view, const Entry*> first(entries.size());
  for (const Entry& entry : entries) first.try_emplace(entry.key, &entry);
  return first;
}

std::optional<Kind> meet(const Kind& a, const Kind& b) {
  std::optional<Case> met = meet_cases(a.which, b.which);
  if (!met) return std::nullopt;
  return Kind{*std::move(met), a.optional || b.optional};
}

std::optional<Kind> meet_all(std::span<const Kind> kinds) {
  if (kinds.empty()) return std::nullopt;
  std::optional<Kind> met = kinds.front();
  for (std::size_t i = 1; met && i < kinds.size(); ++i) met = meet(*met, kinds[i]);
  return met;
}

std::optional<Kind> meet_items(std::span<const Kind> a, std::span<const Kind> b) {
  std::optional<Kind> left = meet_all(a);
  std::optional<Kind> right = meet_all(b);
  return left && right ? meet(*left, *right) : std::nullopt;
}

std::optional<std::size_t> common_rank(std::size_t a, std::size_t b) {
  return a == 0 || b == 0 || a == b ? std::optional(std::max(a, b)) : std::nullopt;
}

std::optional<Elem> meet_elem(const Elem& a, const Elem& b) {
  if (a == b) return a;
  Elem left = a.leaf();
  Elem right = b.leaf();
  if (!is_number(left) || !is_number(right)) return std::nullopt;
  auto either_is = [&](ElemKind kind) { return left.is(kind) || right.is(kind); };
  auto widened = [&](const Elem& fiber) {
    if (either_is(ElemKind::Complex)) return fiber.realified().complexified();
    return either_is(ElemKind::Real) ? fiber.realified() : fiber.rationalized();
  };
  Elem met = widened(a);
  return met == widened(b) ? std::optional(met) : std::nullopt;
}

bool is_number(const Elem& elem) {
  return is_real_or_int(elem) || elem.is(ElemKind::Rational) || elem.is(ElemKind::Complex);
}

bool is_real_or_int(const Elem& elem) { return elem.is(ElemKind::Real) || elem.is(ElemKind::Int); }

std::optional<std::size_t> real_vector_width(const Elem& elem) {
  return elem.is_vec_of(ElemKind::Real) ? std::optional(elem.width()) : std::nullopt;
}

std::optional<std::size_t> space_rank(const Elem& elem) {
  const value::ProductDef* product = elem.product_def();
  if (!product || product->fields.size() != 2) return std::nullopt;
  const value::Field& start = product->fields[0];
  const value::Field& extent = product->fields[1];
  bool is_box = start.name == "start" && start.fiber.is(ElemKind::Site) &&
                extent.name == "extent" && extent.fiber == Elem::extent(start.fiber.width());
  return is_box ? std::optional(start.fiber.width()) : std::nullopt;
}

const Kind* KindTable::find(NodeId node) const {
  if (node.index < dense_.size()) return dense_[node.index] ? &*dense_[node.index] : nullptr;
  auto found = sparse_.find(node);
  return found == sparse_.end() ? nullptr : &found->second;
}

void KindTable::set(NodeId node, Kind kind) {
  if (node.index < dense_.size()) {
    dense_[node.index] = std::move(kind);
  } else {
    sparse_.insert_or_assign(node, std::move(kind));
  }
}

std::size_t KindTable::size() const {
  std::size_t size = dense_.size();
  for (const auto& [node, kind] : sparse_) size = std::max(size, std::size_t{node.index} + 1);
  return size;
}

Framed::Key Framed::key(NodeId node, std::span<const SlotNumber> open,
                        std::span<const Frame> frames) {
  Key key = {node, {}};
  find_binders(open, frames, key.second);
  return key;
}

const Kind* Framed::kind(NodeId node, std::span<const SlotNumber> open,
                         std::span<const Frame> frames) const {
  if (open.empty()) return nullptr;
  base::SmallVector<NodeId, 4> binders;
  find_binders(open, frames, binders);
  auto found = kinds.find(KeyView(node, binders));
  return found == kinds.end() ? nullptr : &found->second;
}

}  // namespace sorvel::graph::kind
