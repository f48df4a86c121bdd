#include "sorvel/graph/graph.h"

#include "base/contains.h"
#include "sorvel/value/read.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace sorvel::graph {
namespace {

constexpr const char* components_differ =
    "`{}` is declared twice with different components — one declaration per fiber name "
    "(R:product-fiber)";

template <class Table, class Tag>
auto& entry(Table& table, base::Id<Tag> id) {
  if (id.index >= table.size()) base::unreachable("an index that this graph did not give");
  return table[id.index];
}

template <class Map, class Key>
const typename Map::mapped_type* find(const Map& map, const Key& key) {
  auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

/// The fiber that stands under the name afterwards; null when it is not an equal one.
const value::Elem* declare(DeclaredFibers::Table& table, const std::string& name,
                           const value::Elem& fiber) {
  const value::Elem& declared = table.try_emplace(name, fiber).first->second;
  return declared == fiber ? &declared : nullptr;
}

bool same_fibers(const DeclaredFibers& a, const DeclaredFibers& b) {
  return a.products == b.products && a.sums == b.sums && a.affines == b.affines &&
         std::ranges::equal(a.generics, b.generics, [](const auto& x, const auto& y) {
           return x.first == y.first && x.second.instances == y.second.instances;
         });
}

/// What `op` answers for a node marked refused. It lies outside the function, whose every call
/// would otherwise test that it has been made.
const Op refused_op = Op::Refused{};

}  // namespace

NodeId Graph::intern(Op op) {
  std::size_t key = hash(op);
  auto performs_op = [&](NodeId candidate) { return nodes_[candidate.index].op == op; };
  if (std::optional<NodeId> known = by_hash_.find(key, performs_op)) return *known;
  NodeId node(nodes_.size());
  std::uint32_t slot_set = intern_slot_set(open_of(op));
  nodes_.push_back({std::move(op)});
  node_slot_sets_.push_back(slot_set);
  by_hash_.add(key, node);
  return node;
}

void Graph::NodeBlocks::push_back(Node node) {
  if (size_ % block_size == 0) blocks_.emplace_back().reserve(block_size);
  blocks_.back().push_back(std::move(node));
  ++size_;
}

Graph::SlotSet Graph::open_of(const Op& op) const {
  if (const auto* read = op.as<Op::Slot>()) return {read->slot};
  SlotSet slots;
  // The enclosing frames tell the instances of a `state` apart, whatever its initial value reads.
  if (const auto* state = op.as<Op::State>(); state && state->depth > 0) {
    slots.resize(state->depth);
    std::iota(slots.begin(), slots.end(), SlotNumber{0});
    return slots;
  }
  for (NodeId operand : children(op)) {
    std::span<const SlotNumber> open = open_slots(operand);
    slots.insert(slots.end(), open.begin(), open.end());
  }
  if (slots.empty()) return slots;
  std::ranges::sort(slots);
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());

  auto close_from = [&](SlotNumber base) {
    std::erase_if(slots, [&](SlotNumber slot) { return slot >= base && slot != gesture_slot; });
  };
  if (const auto* fold = op.as<Op::Fold>()) close_from(fold->base);
  if (const auto* comprehension = op.as<Op::Comprehension>()) close_from(comprehension->base);
  if (op.is<Op::View>()) std::erase(slots, gesture_slot);
  return slots;
}

std::uint32_t Graph::intern_slot_set(SlotSet slots) {
  if (slots.empty()) return 0;
  auto [position, added] = slot_set_index_.try_emplace(slots, slot_sets_.size());
  if (added) slot_sets_.push_back(std::move(slots));
  return position->second;
}

const Op& Graph::op(NodeId node) const {
  const Node& found = entry(nodes_, node);
  return found.refused ? refused_op : found.op;
}

std::span<const SlotNumber> Graph::open_slots(NodeId node) const {
  std::uint32_t slot_set = entry(node_slot_sets_, node);
  if (slot_set == 0) return {};
  return slot_sets_[slot_set];
}

std::optional<SlotNumber> Graph::free_slot(NodeId node) const {
  std::span<const SlotNumber> open = open_slots(node);
  return open.empty() ? std::nullopt : std::optional(open.front());
}

std::optional<SlotNumber> Graph::deep_slot(NodeId node) const {
  std::span<const SlotNumber> open = open_slots(node);
  return open.empty() ? std::nullopt : std::optional(open.back());
}

void Graph::note_at(NodeId node, At site) {
  std::optional<At>& recorded = entry(nodes_, node).site;
  if (!recorded) {
    recorded = std::move(site);
  } else if (recorded->binding != site.binding) {
    auto& own = other_sites_.try_emplace(site.binding).first->second;
    auto [record, added] = own.try_emplace(node, std::move(site));
    if (added) others_of_[node].push_back(&record->second);
  }
}

bool Graph::placed_in(NodeId node, std::string_view binding) const {
  const At* first = at(node);
  if (!first) return false;
  return first->binding == binding || other_site(node, binding);
}

const At* Graph::other_site(NodeId node, std::string_view binding) const {
  auto own = other_sites_.find(binding);
  if (own == other_sites_.end()) return nullptr;
  auto site = own->second.find(node);
  return site == own->second.end() ? nullptr : &site->second;
}

const At* Graph::at(NodeId node) const {
  const std::optional<At>& site = entry(nodes_, node).site;
  return site ? &*site : nullptr;
}

std::vector<const At*> Graph::places(NodeId node) const {
  const At* first = at(node);
  if (!first) return {};
  std::vector<const At*> all = {first};
  if (auto others = others_of_.find(node); others != others_of_.end()) {
    all.insert(all.end(), others->second.begin(), others->second.end());
  }
  // The others in the order of their bindings' names, whatever the table's order.
  std::ranges::sort(all.begin() + 1, all.end(), {}, &At::binding);
  return all;
}

const At* Graph::at(NodeId node, std::string_view binding) const {
  const At* first = at(node);
  if (!first || first->binding == binding) return first;
  if (!others_of_.contains(node)) return first;
  // Breadth first, so that the nearest binding on the way from `binding` to the node is told.
  std::vector<std::string_view> around = {binding};
  std::set<std::string_view> seen = {binding};
  for (std::size_t next = 0; next < around.size(); ++next) {
    if (first->binding == around[next]) return first;
    if (const At* own = other_site(node, around[next])) return own;
    auto read = reads_.find(around[next]);
    if (read == reads_.end()) continue;
    for (const std::string& name : read->second) {
      if (seen.insert(name).second) around.push_back(name);
    }
  }
  return first;
}

void Graph::note_read(std::string_view reader, std::string_view read) {
  if (reader.empty() || reader == read) return;
  std::vector<std::string>& names = reads_.try_emplace(std::string(reader)).first->second;
  if (!base::contains(names, read)) names.emplace_back(read);
}

void Graph::name_binder(NodeId node, std::string_view name) { binders_.try_emplace(node, name); }

std::optional<std::string_view> Graph::binder(NodeId node) const {
  if (const std::string* name = find(binders_, node)) return *name;
  return std::nullopt;
}

Result<value::Elem> Graph::declare_fiber(const value::Elem& product) {
  const std::string& name = product.product_def()->name;
  if (const value::Elem* declared = declare(declared_.products, name, product)) return *declared;
  return base::fail(components_differ, name);
}

Result<value::Elem> Graph::declare_sum(const value::Elem& sum) {
  const std::string& name = sum.sum_def()->name;
  if (const value::Elem* declared = declare(declared_.sums, name, sum)) return *declared;
  return base::fail(
      "`{}` is declared twice with different variants — one declaration per fiber name "
      "(R:sum-fiber)",
      name);
}

Result<value::Elem> Graph::declare_affine(const value::Elem& affine) {
  const std::string& name = affine.affine_def()->name;
  if (const value::Elem* declared = declare(declared_.affines, name, affine)) return *declared;
  return base::fail(
      "`{}` is declared twice over different modules — one declaration per fiber name "
      "(R:affine-fiber)",
      name);
}

Result<void> Graph::declare_generic(Generic declared) {
  if (const Generic* earlier = generic(declared.name)) {
    if (earlier->instances == declared.instances) return {};
    return base::fail(components_differ, declared.name);
  }
  std::string name = declared.name;
  declared_.generics.emplace(std::move(name), std::move(declared));
  return {};
}

void Graph::widen_generic(std::string_view name, std::size_t width, value::Elem elem) {
  auto found = declared_.generics.find(name);
  if (found == declared_.generics.end()) return;
  std::vector<Generic::Instance>& instances = found->second.instances;
  auto position = std::ranges::lower_bound(instances, width, {}, &Generic::Instance::width);
  if (position == instances.end() || position->width != width) {
    instances.insert(position, {width, std::move(elem)});
  }
}

const value::Elem* Graph::fiber(std::string_view name) const {
  return find(declared_.products, name);
}

const value::Elem* Graph::sum(std::string_view name) const { return find(declared_.sums, name); }

const value::Elem* Graph::affine(std::string_view name) const {
  return find(declared_.affines, name);
}

const Generic* Graph::generic(std::string_view name) const {
  return find(declared_.generics, name);
}

const value::Elem* Graph::generic_at(std::string_view name, std::size_t width) const {
  const Generic* declared = generic(name);
  if (!declared) return nullptr;
  auto instance = std::ranges::find(declared->instances, width, &Generic::Instance::width);
  return instance == declared->instances.end() ? nullptr : &instance->elem;
}

const value::Elem* Graph::sum_instance(std::string_view name, std::size_t variant,
                                       const value::Elem& payload) const {
  const Generic* declared = generic(name);
  if (!declared) return nullptr;
  auto holding = [&](auto&& holds) -> const value::Elem* {
    for (const Generic::Instance& instance : declared->instances) {
      const value::SumDef* sum = instance.elem.sum_def();
      if (sum && variant < sum->variants.size() && holds(sum->variants[variant].fiber))
        return &instance.elem;
    }
    return nullptr;
  };
  if (const value::Elem* exact = holding([&](const value::Elem& held) { return held == payload; }))
    return exact;
  return holding(
      [&](const value::Elem& held) { return value::embed_plan(held, payload).has_value(); });
}

bool Graph::declares(std::string_view name) const {
  return declared_.products.contains(name) || declared_.affines.contains(name) ||
         declared_.generics.contains(name);
}

std::optional<std::vector<std::string>> Graph::ctor_fields(std::string_view name) const {
  const value::Elem* built = fiber(name);
  if (const Generic* declared = generic(name); !built && declared && !declared->instances.empty()) {
    built = &declared->instances.front().elem;
  }
  if (!built || !built->product_def()) return std::nullopt;
  std::vector<std::string> names;
  for (const value::Field& field : built->product_def()->fields) names.push_back(field.name);
  return names;
}

RosterId Graph::intern_roster(const value::Elem& sum) {
  auto equal = std::ranges::find(rosters_, sum);
  RosterId id(equal - rosters_.begin());
  if (equal == rosters_.end()) rosters_.push_back(sum);
  return id;
}

FitId Graph::intern_fit(fit::Fit fit, StatedId stated) {
  auto equal = std::ranges::find(fits_, fit, &FitRecord::fit);
  FitId id(equal - fits_.begin());
  if (equal == fits_.end()) fits_.push_back({std::move(fit), stated});
  return id;
}

// Each typed binding has a statement of its own, so a scan would make elaboration quadratic.
StatedId Graph::intern_stated(fit::Stated stated) {
  std::hash<std::string> hash_text;
  std::size_t key = base::hash_combine(hash_text(stated.subject), hash_text(stated.place));
  auto is_equal = [&](StatedId candidate) { return stated_[candidate.index] == stated; };
  if (std::optional<StatedId> known = stated_by_hash_.find(key, is_equal)) return *known;
  StatedId id(stated_.size());
  stated_.push_back(std::move(stated));
  stated_by_hash_.add(key, id);
  return id;
}

const value::Elem& Graph::roster(RosterId id) const { return entry(rosters_, id); }

const fit::Fit& Graph::fit(FitId id) const { return entry(fits_, id).fit; }

const fit::Stated& Graph::stated(StatedId id) const { return entry(stated_, id); }

void Graph::note_site(NodeId node, StatedId stated) {
  if (node.index >= stated_sites_.size()) stated_sites_.resize(std::size_t{node.index} + 1);
  std::optional<StatedId>& recorded = stated_sites_[node.index];
  if (!recorded) recorded = stated;
}

void Graph::carry_site(NodeId from, NodeId to) {
  if (std::optional<StatedId> recorded = site_of(from)) note_site(to, *recorded);
}

const fit::Stated& Graph::stated_at(NodeId node, FitId fit) const {
  return stated(site_of(node).value_or(entry(fits_, fit).stated));
}

std::optional<StatedId> Graph::site_of(NodeId node) const {
  return node.index < stated_sites_.size() ? stated_sites_[node.index] : std::nullopt;
}

void Graph::begin_elaboration() {
  for (NodeId node : refused_) nodes_[node.index].refused = false;
  Outcome ended = {std::exchange(refused_, {}), std::exchange(declared_, {}),
                   std::exchange(kinds_, std::make_shared<kind::KindTable>())};
  if (!nodes_.empty() && !last_) last_ = std::move(ended);
  framed_ = std::make_shared<kind::Framed>();
  for (std::size_t index = 0; index < nodes_.size(); ++index) nodes_[index].site.reset();
  other_sites_.clear();
  others_of_.clear();
  reads_.clear();
  binders_.clear();
  stated_sites_.clear();
}

void Graph::mark_refused(NodeId node) {
  entry(nodes_, node).refused = true;
  refused_.insert(node);
}

void Graph::set_kinds(kind::KindTable kinds, kind::Framed framed) {
  kinds_ = std::make_shared<kind::KindTable>(std::move(kinds));
  framed_ = std::make_shared<kind::Framed>(std::move(framed));
  if (last_ && differs_from(*last_)) ++revision_;
  last_.reset();
}

bool Graph::differs_from(const Outcome& last) const {
  if (refused_ != last.refused || !same_fibers(declared_, last.declared)) return true;
  // An `if` converts the branch that it takes to its own kind, so that kind is part of its value.
  for (std::size_t index = 0; index < last.kinds->size(); ++index) {
    NodeId node(index);
    const kind::Kind* before = last.kinds->find(node);
    if (!before || !is<Op::Conditional>(node)) continue;
    const kind::Kind* now = kind(node);
    if (!now || *now != *before) return true;
  }
  return false;
}

}  // namespace sorvel::graph
