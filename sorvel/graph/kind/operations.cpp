#include "sorvel/graph/kind/operations.h"

#include <algorithm>

#include "base/format.h"
#include "sorvel/graph/kind/arithmetic.h"
#include "sorvel/graph/kind/pass.h"
#include "sorvel/graph/wording.h"

namespace sorvel::graph::kind {
namespace {

using value::Elem;
using value::ElemKind;

/// An operator is not refused for what such an operand may turn out to be.
bool says_nothing(const Kind& kind) { return kind.is_unknown() || kind.is<Case::Refused>(); }

Kind marked(Kind kind, bool optional) {
  kind.optional = optional;
  return kind;
}

std::optional<Elem> operator_fiber(BinOp code, const Elem& a, const Elem& b) {
  if (code <= BinOp::Act) return arith_elem(code, a, b);
  bool is_logical = code == BinOp::And || code == BinOp::Or;
  bool applies =
      is_logical ? a.is(ElemKind::Bool) && b.is(ElemKind::Bool) : meet_elem(a, b).has_value();
  return applies ? std::optional(Elem::boolean()) : std::nullopt;
}

/// Only the kinds of literals are known to list every item.
Kind joined_lists(const std::vector<Kind>& left, const std::vector<Kind>& right, bool literals) {
  if (!literals) {
    std::optional<Kind> item = meet_items(left, right);
    return item ? Kind::list({*std::move(item)}) : Kind{};
  }
  std::vector<Kind> items = left;
  items.insert(items.end(), right.begin(), right.end());
  return Kind::list(std::move(items));
}

/// The nodes of the items of a List that the text lists, as a literal or a join of two literals
/// does, whose kinds list every item; none for any other.
std::optional<std::vector<NodeId>> listed_items(const Graph& graph, NodeId node) {
  const Op& op = graph.op(node);
  if (const std::vector<NodeId>* items = literal_items(op)) return *items;
  const auto* join = op.as<Op::Join>();
  const std::vector<NodeId>* left = join ? literal_items(graph.op(join->lhs)) : nullptr;
  const std::vector<NodeId>* right = join ? literal_items(graph.op(join->rhs)) : nullptr;
  if (!left || !right) return std::nullopt;
  std::vector<NodeId> items = *left;
  items.insert(items.end(), right->begin(), right->end());
  return items;
}

/// Whether the kind of a List tells each of its items: one that summarises them has one item, as
/// a List literal of one may.
bool lists_every_item(const Case::List& list, std::optional<NodeId> node, const Graph& graph) {
  return list.items->size() != 1 || (node && listed_items(graph, *node));
}

/// The kind of a value of the kind `given` once held to `fit`, as if it stood in no container.
Kind held_kind(const fit::Fit& fit, const Kind& given) {
  const auto* single = given.as<Case::Elem>();
  if (!fit.one_of.empty()) {
    return single && std::ranges::count(fit.one_of, single->elem) > 0 ? given : Kind{};
  }
  if (fit.rank || single) return Kind::of(fit.fiber, fit.rank ? *fit.rank : single->rank);
  return {};
}

/// The kind of a value of the kind `given` once held to `fit`, where it stands `depth` containers
/// within; unknown where it is not the container that the fit states there.
Kind held_contents_kind(const fit::Fit& fit, std::size_t depth, const Kind& given) {
  const auto* field = given.as<Case::Elem>();
  if (depth == fit.within.size() || (field && fit.takes_sites(depth, field->rank))) {
    return held_kind(fit, given);
  }
  if (fit.within[depth] == fit::Container::Map) {
    const auto* map = given.as<Case::Map>();
    if (!map) return {};
    std::vector<Entry> entries;
    for (const Entry& entry : map->entries())
      entries.push_back({entry.key, held_contents_kind(fit, depth + 1, entry.kind)});
    return Kind::map(std::move(entries));
  }
  const auto* list = given.as<Case::List>();
  if (!list) return {};
  std::vector<Kind> items;
  for (const Kind& item : *list->items) items.push_back(held_contents_kind(fit, depth + 1, item));
  return Kind::list(std::move(items));
}

/// The words for a value of the kind `given` where a container or a fiber is stated, as the hold
/// of its value words them; none where the kind does not tell them.
std::optional<std::string> misplaced_desc(const Kind& given, std::optional<NodeId> node,
                                          const Graph& graph) {
  if (const auto* single = given.as<Case::Elem>())
    return fit::value_desc(single->elem, single->rank);
  if (given.is<Case::Str>()) return fit::arg_shape_desc({fit::ArgShape::Str});
  if (given.is<Case::Map>()) return "a Map";
  const auto* list = given.as<Case::List>();
  if (list && lists_every_item(*list, node, graph)) {
    return fit::arg_shape_desc({fit::ArgShape::List, list->items->size()});
  }
  return std::nullopt;
}

/// Why a value of the kind `given` cannot be held to the fiber that `stated` states innermost, as
/// the hold of its value says it; none where it fits, and where only the value can tell.
std::optional<std::string> leaf_misfit(const fit::Stated& stated, const fit::Path& path,
                                       const Kind& given) {
  if (given.is<Case::Str>() && !stated.fit.protocol) {
    std::string got = fit::arg_shape_desc({fit::ArgShape::Str});
    return fit::refused_at(stated, path, got, fit::states_no_fiber(got));
  }
  const auto* single = given.as<Case::Elem>();
  // A fraction is held as a Real, and what that leaves is for the value to tell.
  if (!single || single->elem.leaf().is(ElemKind::Rational)) return std::nullopt;
  Result<Elem> fiber = stated.fit.held_fiber(single->elem, single->rank, stated.inner.back());
  if (fiber) return std::nullopt;
  return fit::refused_at(stated, path, fit::value_desc(single->elem, single->rank), fiber.error());
}

}  // namespace

std::optional<std::string> OperationRules::misfit(const fit::Stated& stated, fit::Path& path,
                                                  std::optional<NodeId> node, const Kind& given) {
  // What may be `none` is held as `none` is, which its kind does not tell.
  if (given.optional) return std::nullopt;
  const fit::Fit& fit = stated.fit;
  std::size_t depth = path.size();
  const auto* field = given.as<Case::Elem>();
  if (depth == fit.within.size() || (field && fit.takes_sites(depth, field->rank))) {
    return leaf_misfit(stated, path, given);
  }
  bool takes_map = fit.within[depth] == fit::Container::Map;
  if (const auto* map = given.as<Case::Map>(); map && takes_map) {
    return members_misfit(stated, path, node, *map);
  }
  if (const auto* list = given.as<Case::List>(); list && !takes_map) {
    return items_misfit(stated, path, node, *list);
  }
  std::optional<std::string> got = misplaced_desc(given, node, pass_.graph_);
  if (!got) return std::nullopt;
  return fit::misplaced_at(stated, path, *got);
}

std::optional<std::string> OperationRules::items_misfit(const fit::Stated& stated, fit::Path& path,
                                                        std::optional<NodeId> node,
                                                        const Case::List& list) {
  if (!lists_every_item(list, node, pass_.graph_)) return std::nullopt;
  std::optional<std::vector<NodeId>> nodes =
      node ? listed_items(pass_.graph_, *node) : std::nullopt;
  for (std::size_t i = 0; i < list.items->size(); ++i) {
    path.push_back({fit::Container::List, {}, i});
    std::optional<NodeId> item = nodes ? std::optional((*nodes)[i]) : std::nullopt;
    std::optional<std::string> why = misfit(stated, path, item, (*list.items)[i]);
    path.pop_back();
    if (why) return why;
  }
  return std::nullopt;
}

std::optional<std::string> OperationRules::members_misfit(const fit::Stated& stated,
                                                          fit::Path& path,
                                                          std::optional<NodeId> node,
                                                          const Case::Map& map) {
  std::span<const Entry> entries = map.entries();
  const auto* literal = node ? pass_.graph_.as<Op::Map>(*node) : nullptr;
  bool by_node = literal && literal->values.size() == entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    path.push_back({fit::Container::Map, entries[i].key});
    std::optional<NodeId> member = by_node ? std::optional(literal->values[i]) : std::nullopt;
    std::optional<std::string> why = misfit(stated, path, member, entries[i].kind);
    path.pop_back();
    if (why) return why;
  }
  return std::nullopt;
}

std::optional<std::string> OperationRules::contents_misfit(const fit::Stated& stated, NodeId node) {
  Kind given = pass_.kind_of(node);
  fit::Path path;
  return misfit(stated, path, initial_of(node).value_or(node), given);
}

std::optional<NodeId> OperationRules::initial_of(NodeId node) const {
  const auto* read = pass_.graph_.as<Op::Port>(node);
  const Symbol* symbol = read ? pass_.symbols_.find(read->name) : nullptr;
  if (!symbol || !symbol->port || symbol->port->stated || pass_.ports_.contains(read->name))
    return std::nullopt;
  return symbol->port->init;
}

Kind OperationRules::port(std::string_view name) {
  const Symbol* symbol = pass_.symbols_.find(name);
  if (!symbol || !symbol->port) return {};
  const PortSym& declared = *symbol->port;
  const fit::Fit* fit = declared.stated ? &pass_.graph_.stated(*declared.stated).fit : nullptr;
  if (fit && !fit->of_contents()) {
    // A generic named without a width may hold any of its instances.
    Kind kind = fit->one_of.empty() ? Kind::of(fit->fiber, fit->rank.value_or(0)) : Kind{};
    return marked(std::move(kind), fit->optional);
  }
  auto settled = pass_.ports_.find(name);
  return settled != pass_.ports_.end() ? settled->second : pass_.kind_of(declared.init);
}

void OperationRules::note_absence(NodeId node, const Kind& operand) {
  if (!operand.optional || !pass_.remarked_.insert(node).second) return;
  std::string message = base::format(
      "an operation reading a value that may be absent stands inside a guard the lowering can see "
      "— `if x == none then … else …`, which the `?` mark and the absence default expand to; this "
      "operand is {0} and stands under no such guard, so the analysis reads it as {0} rather than "
      "as {1}",
      operand.to_string(), operand.present().to_string());
  std::vector<const At*> places = pass_.graph_.places(node);
  if (places.empty()) pass_.reports_.push_back({pass_.line_, message});
  // Equal formulas that bindings write apart share the node, and each place is told.
  for (const At* site : places) pass_.reports_.push_back(site->blamed(message));
}

Kind OperationRules::sign(NodeId node, NodeId operand) {
  Kind kind = pass_.kind_of(operand);
  note_absence(node, kind);
  const auto* of_fiber = kind.as<Case::Elem>();
  return of_fiber && is_number(of_fiber->elem.leaf()) ? kind.present() : Kind{};
}

Kind OperationRules::negation(const Op::Not& op) {
  Kind kind = pass_.kind_of(op.operand);
  const auto* of_fiber = kind.as<Case::Elem>();
  return of_fiber && of_fiber->elem.is(ElemKind::Bool) ? kind.present() : Kind{};
}

Kind OperationRules::binary(NodeId node, const Op::Binary& op) {
  Kind lhs = pass_.kind_of(op.lhs);
  Kind rhs = pass_.kind_of(op.rhs);
  bool tests_equality = op.code == BinOp::Eq || op.code == BinOp::Ne;
  if (tests_equality && (lhs.is<Case::None>() || rhs.is<Case::None>())) {
    return Kind::of(Elem::boolean());
  }
  note_absence(node, lhs);
  note_absence(node, rhs);
  if (op.code == BinOp::Add && (lhs.is<Case::Str>() || rhs.is<Case::Str>()) && !says_nothing(lhs) &&
      !says_nothing(rhs)) {
    return pass_.refuse(node, refuse_text_add(lhs.to_string(), rhs.to_string()));
  }
  const auto* left = lhs.as<Case::Elem>();
  const auto* right = rhs.as<Case::Elem>();
  if (!left || !right) return {};
  std::optional<std::size_t> rank = common_rank(left->rank, right->rank);
  std::optional<Elem> fiber = operator_fiber(op.code, left->elem, right->elem);
  return rank && fiber ? Kind::of(*std::move(fiber), *rank) : Kind{};
}

Kind OperationRules::join(NodeId node, const Op::Join& op) {
  Kind lhs = pass_.kind_of(op.lhs);
  Kind rhs = pass_.kind_of(op.rhs);
  if (says_nothing(lhs) || says_nothing(rhs) || lhs.is<Case::None>() || rhs.is<Case::None>()) {
    return {};
  }
  bool optional = lhs.optional || rhs.optional;
  if (lhs.is<Case::Str>() && rhs.is<Case::Str>()) return {Case::Str{}, optional};
  if (lhs.is<Case::List>() && rhs.is<Case::List>()) {
    bool literals =
        literal_items(pass_.graph_.op(op.lhs)) && literal_items(pass_.graph_.op(op.rhs));
    Kind list = joined_lists(*lhs.as<Case::List>()->items, *rhs.as<Case::List>()->items, literals);
    return marked(list, optional && !list.is_unknown());
  }
  if (lhs.is<Case::Map>() && rhs.is<Case::Map>()) {
    return marked(join_maps(*lhs.as<Case::Map>(), *rhs.as<Case::Map>(), pass_.grower_), optional);
  }
  if (lhs.is<Case::Elem>() && rhs.is<Case::Elem>()) {
    return pass_.refuse(
        node,
        "`<>` joins two strings, two Lists or two Maps, and these are arrays — the axis "
        "join is `concat(a, b)`, which states the axis a rank above one joins along");
  }
  return pass_.refuse(node,
                      base::format("`<>` joins two strings, two Lists or two Maps; this join gives "
                                   "{} and {} — a value reaches text through `str`",
                                   lhs.to_string(), rhs.to_string()));
}

Kind OperationRules::derive(const Op::But& op) {
  Kind base_kind = pass_.kind_of(op.base);
  Kind over_kind = pass_.kind_of(op.over);
  const auto* kept = base_kind.as<Case::Elem>();
  const auto* over = over_kind.as<Case::Elem>();
  if (!kept || !over || !over->elem.product_def()) return {};
  std::optional<std::size_t> rank = common_rank(kept->rank, over->rank);
  return rank ? marked(Kind::of(kept->elem, *rank), base_kind.optional) : Kind{};
}

Kind OperationRules::conditional(NodeId node, const Op::Conditional& op) {
  pass_.kind_of(op.cond);
  Kind then_kind = pass_.kind_of(op.then_branch);
  Kind else_kind = pass_.kind_of(op.else_branch);
  if (std::optional<Kind> met = meet(then_kind, else_kind)) return *std::move(met);
  const auto* one = then_kind.as<Case::Elem>();
  const auto* other = else_kind.as<Case::Elem>();
  const Case::Elem truth = {Elem::boolean()};
  if (!one || !other || meet_elem(one->elem, other->elem) || *one == truth || *other == truth) {
    return {};
  }
  return pass_.refuse(node,
                      base::format("`if`'s branches must meet at one fiber, and the meeting is the "
                                   "lattice ℤ ↪ ℚ ↪ ℝ ↪ ℂ; this `if` returns {} on one branch and "
                                   "{} on the other — rewrite one branch at the other branch's "
                                   "fiber",
                                   one->elem.fmt(), other->elem.fmt()));
}

Kind OperationRules::map(const Op::Map& op) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < op.keys.size(); ++i) {
    entries.push_back({op.keys[i], pass_.kind_of(op.values[i])});
  }
  return Kind::map(std::move(entries));
}

Kind OperationRules::hold(NodeId node, const Op::Hold& op) {
  const fit::Fit& fit = pass_.graph_.fit(op.fit);
  Kind operand = pass_.kind_of(op.operand);
  if (operand.is<Case::None>()) return {Case::None{}, true};
  if (fit.of_contents()) {
    std::optional<std::string> why =
        contents_misfit(pass_.graph_.stated_at(node, op.fit), op.operand);
    if (why) return pass_.refuse(node, *why);
  }
  return marked(held_contents_kind(fit, 0, operand), fit.optional);
}

Kind OperationRules::variant(const Op::Variant& op) {
  Kind payload_kind = pass_.kind_of(op.payload);
  const auto* given = payload_kind.as<Case::Elem>();
  if (!given) return {};
  if (!op.generic.empty()) {
    const Elem* instance = pass_.graph_.sum_instance(op.generic, op.variant, given->elem);
    return instance ? Kind::of(*instance, given->rank) : Kind{};
  }
  const Elem& sum = pass_.graph_.roster(op.roster);
  return op.variant < sum.sum_def()->variants.size() ? Kind::of(sum, given->rank) : Kind{};
}

Kind OperationRules::payload(const Op::SumPayload& op) {
  Kind operand = pass_.kind_of(op.operand);
  const auto* given = operand.as<Case::Elem>();
  const value::SumDef* sum = given ? given->elem.sum_def() : nullptr;
  if (!sum || op.variant >= sum->variants.size()) return {};
  return Kind::of(sum->variants[op.variant].fiber, given->rank);
}

}  // namespace sorvel::graph::kind
