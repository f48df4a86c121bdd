#include "sorvel/kernel/lower/write_boxes.h"

#include <algorithm>
#include <unordered_map>

#include "base/contains.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/graph/chain.h"
#include "sorvel/graph/queries.h"
#include "sorvel/graph/walk.h"
#include "sorvel/kernel/kinds/calls.h"
#include "sorvel/kernel/kinds/planes.h"
#include "sorvel/kernel/lower/truth_planes.h"

namespace sorvel::kernel::lower {
namespace {

using Plan = std::optional<BoxPlanId>;

/// Whether `list` is a field of a site for each item, written whole: one that mixes fibers keeps
/// each item's as it stands, which a field does not.
bool holds_one_fiber(const Graph& graph, const Op::List& list) {
  if (list.items.empty()) return false;
  const graph::kind::Kind* first = graph.kind(list.items.front());
  return first && first->single() && !first->optional &&
         std::ranges::all_of(list.items, [&](NodeId item) {
           const graph::kind::Kind* kind = graph.kind(item);
           return kind && *kind == *first;
         });
}

/// Whether every item of a List of `kind` is a single value of one fiber.
bool items_of_one_fiber(const graph::kind::Kind* kind) {
  const auto* list = kind ? kind->as<graph::kind::Case::List>() : nullptr;
  if (!list || !list->items || list->items->empty()) return false;
  const graph::kind::Kind& first = list->items->front();
  return first.single() && !first.optional &&
         std::ranges::all_of(*list->items,
                             [&](const graph::kind::Kind& item) { return item == first; });
}

/// The axis of an entry of a box header, a range or a count, where the text states it in constants.
std::optional<StatedAxis> stated_axis(const Graph& graph, NodeId entry) {
  const auto* range = graph.as<Op::Range>(entry);
  std::optional<std::int64_t> start = range ? graph::const_int(graph, range->lo) : 0;
  std::optional<std::int64_t> end = graph::const_int(graph, range ? range->hi : entry);
  std::int64_t extent = 0;
  if (!start || !end || (range && range->inclusive && __builtin_add_overflow(*end, 1, &*end)) ||
      __builtin_sub_overflow(*end, *start, &extent)) {
    return std::nullopt;
  }
  return StatedAxis{*start, std::max<std::int64_t>(extent, 0)};
}

/// The count of items of the List that an `each` at `node` makes, where the text states it in
/// constants: one for each item of a List written whole, or each Int of a range of constants.
std::optional<std::int64_t> each_count(const Graph& graph, NodeId node) {
  const auto* loop = graph.as<Op::Comprehension>(node);
  if (!loop || !loop->each || !loop->clauses.empty()) return std::nullopt;
  if (const auto* walked = graph.as<Op::List>(loop->domain)) {
    if (!graph::each_walks_items(graph, loop->each, loop->domain)) return std::nullopt;
    return static_cast<std::int64_t>(walked->items.size());
  }
  if (!graph.is<Op::Range>(loop->domain)) return std::nullopt;
  std::optional<StatedAxis> axis = stated_axis(graph, loop->domain);
  return axis ? std::optional(axis->extent) : std::nullopt;
}

/// The count of sites of a List at `node` that is a field of a site for each item: one written
/// whole, or made by an `each` of a count of items that the text states.
std::optional<std::int64_t> list_count(const Graph& graph, NodeId node) {
  if (const auto* list = graph.as<Op::List>(node)) {
    if (!holds_one_fiber(graph, *list)) return std::nullopt;
    return static_cast<std::int64_t>(list->items.size());
  }
  std::optional<std::int64_t> count = each_count(graph, node);
  return count && *count > 0 && items_of_one_fiber(graph.kind(node)) ? count : std::nullopt;
}

/// Plans each node once, after its operands.
class BoxPlanner {
 public:
  BoxPlanner(const Graph& graph, BoxPlans& plans, std::optional<std::size_t> written_rank)
      : graph_(graph), plans_(plans), written_rank_(written_rank) {}

  Plan plan(NodeId root) {
    root_ = kinds::ranked_by_port(graph_, root);
    if (Plan listed = written_list(root)) return listed;
    graph::walk_post_order(
        graph_, root,
        [&](NodeId node) { return planned_.try_emplace(node).second && may_be_field(node); },
        [&](NodeId node) { planned_[node] = from_operands(node); });
    return planned_[root];
  }

 private:
  bool may_be_field(NodeId node) const {
    const graph::kind::Kind* kind = graph_.kind(node);
    return !graph_.is_open(node) &&
           !(kind && (kind->single() || kind->is<graph::kind::Case::List>()));
  }

  BoxPlanId box_of(NodeId node) { return plans_.intern(box_plan::Node{node}); }

  /// A List written whole, whose items are single values of one fiber, is a field of a site for
  /// each item, and so are an `each` of such items over a count that the text states or over the
  /// items of a List that a port holds, and a choice between two such Lists.
  Plan written_list(NodeId node) {
    if (const auto* choice = graph_.as<Op::Conditional>(node)) {
      Plan then = list_of_one_fiber(choice->then_branch);
      Plan otherwise = list_of_one_fiber(choice->else_branch);
      if (!then || !otherwise) return std::nullopt;
      if (then == otherwise) return then;
      return plans_.intern(box_plan::Choice{choice->cond, *then, *otherwise});
    }
    return list_of_one_fiber(node);
  }

  Plan list_of_one_fiber(NodeId node) {
    if (Plan walked = each_of_port(node)) return walked;
    if (const auto* join = graph_.as<Op::Join>(node)) {
      Plan first = list_of_one_fiber(join->lhs);
      Plan second = list_of_one_fiber(join->rhs);
      return first && second ? series({*first, *second}, 0) : Plan();
    }
    if (const auto* part = graph_.as<Op::Subscript>(node)) return list_part(*part);
    if (graph_.is<Op::Port>(node) && is_list(node)) return plans_.intern(box_plan::Items{node});
    std::optional<std::int64_t> count = list_count(graph_, node);
    return count ? series({}, static_cast<std::size_t>(*count)) : Plan();
  }

  bool is_list(NodeId node) const {
    const graph::kind::Kind* kind = graph_.kind(node);
    return kind && kind->is<graph::kind::Case::List>();
  }

  /// The items of a List from a first position that the text states in constants to a last that
  /// it states so, or as the List's own count less a constant, or leaves to the List's end.
  Plan list_part(const Op::Subscript& part) {
    std::optional<graph::SelOp::Slice> span = graph::selected_span(graph_, part.selectors);
    if (!span || !is_list(part.base)) return std::nullopt;
    std::optional<std::int64_t> start =
        span->start ? graph::const_int(graph_, *span->start) : std::optional<std::int64_t>(0);
    if (!start || *start < 0) return std::nullopt;
    std::int64_t past_end = span->inclusive ? 1 : 0;
    if (std::optional<std::int64_t> end =
            span->end ? graph::const_int(graph_, *span->end) : std::nullopt) {
      std::int64_t taken = 0;
      if (__builtin_add_overflow(*end, past_end, &taken) ||
          __builtin_sub_overflow(taken, *start, &taken)) {
        return std::nullopt;
      }
      return series({}, std::size_t(std::max<std::int64_t>(taken, 0)));
    }
    std::optional<std::int64_t> short_of = span->end ? short_of_count(*span->end, part.base) : 0;
    std::int64_t fewer = 0;
    if (!short_of || __builtin_add_overflow(*start, *short_of - past_end, &fewer) || fewer < 0) {
      return std::nullopt;
    }
    Plan whole = list_of_one_fiber(part.base);
    return whole ? plans_.intern(box_plan::Series{{*whole}, 0, std::size_t(fewer)}) : Plan();
  }

  /// c, where `end` is `len(list) - c` for a constant c that is not negative, or `len(list)`.
  std::optional<std::int64_t> short_of_count(NodeId end, NodeId list) const {
    std::int64_t less = 0;
    if (const auto* difference = graph_.as<Op::Binary>(end)) {
      std::optional<std::int64_t> constant = graph::const_int(graph_, difference->rhs);
      if (difference->code != graph::BinOp::Sub || !constant || *constant < 0) return std::nullopt;
      less = *constant;
      end = difference->lhs;
    }
    const auto* count = graph_.as<Op::Call>(end);
    bool counts_list = count && count->builtin() == builtins::BuiltinId::Len &&
                       count->args.size() == 1 && count->args[0] == list;
    return counts_list ? std::optional(less) : std::nullopt;
  }

  /// An `each` that walks the items of a List that a port holds makes an item for each of them.
  Plan each_of_port(NodeId node) {
    const auto* loop = graph_.as<Op::Comprehension>(node);
    if (!loop || !loop->each || !loop->clauses.empty() || !graph_.is<Op::Port>(loop->domain))
      return std::nullopt;
    const graph::kind::Kind* walked = graph_.kind(loop->domain);
    if (!walked || !walked->is<graph::kind::Case::List>()) return std::nullopt;
    return plans_.intern(box_plan::Items{loop->domain});
  }

  Plan from_operands(NodeId node) {
    const Op& op = graph_.op(node);
    if (op.is<Op::Port>()) return box_of(node);
    if (const auto* hold = op.as<Op::Hold>()) return planned_.at(hold->operand);
    if (const auto* write = op.as<Op::SiteBut>()) return planned_.at(write->base);
    if (const auto* choice = op.as<Op::Conditional>()) return from_arms(*choice);
    if (const auto* loop = op.as<Op::Comprehension>()) {
      if (loop->each) return Plan();
      // Fields walked in lockstep stand over the box of the first.
      return box_of(graph::walks_in_lockstep(*loop)
                        ? graph::list_items(graph_, loop->domain).front()
                        : loop->domain);
    }
    if (Plan plan = is_series(node) ? of_series(op) : Plan()) return plan;
    return from_site_reads(node, op);
  }

  Plan of_series(const Op& op) {
    if (const auto* call = op.as<Op::Call>()) return series_of_call(*call);
    if (const auto* fold = op.as<Op::Fold>()) return trajectory(*fold);
    if (const auto* subscript = op.as<Op::Subscript>()) return gathered(*subscript);
    return std::nullopt;
  }

  /// What is computed site by site lies over the box of any field that it reads so; a call that
  /// lines its arguments up by their counts, over that of the first with the most sites among
  /// those of its own rank, since a field of another rank beside them holds one site.
  Plan from_site_reads(NodeId node, const Op& op) {
    std::vector<bool> at_site =
        graph::chain::site_reads(graph_, node).value_or(std::vector<bool>());
    graph::Operands operands = graph::children(op);
    bool pairs = pairs_by_count(graph_, node);
    std::vector<std::size_t> ranks;
    for (NodeId operand : operands) ranks.push_back(rank_of(operand).value_or(0));
    std::size_t own = kinds::paired_rank(ranks, node == root_ ? written_rank_ : std::nullopt);
    std::vector<BoxPlanId> read;
    for (std::size_t i = 0; i < std::min(at_site.size(), operands.size()); ++i) {
      bool other = pairs && rank_of(operands[i]).value_or(own) != own;
      Plan plan = at_site[i] && !other ? planned_.at(operands[i]) : Plan();
      if (plan && !base::contains(read, *plan)) read.push_back(*plan);
    }
    if (read.empty()) return std::nullopt;
    if (read.size() == 1 || !pairs) return read.front();
    return plans_.intern(box_plan::Fullest{std::move(read)});
  }

  std::optional<std::size_t> rank_of(NodeId node) const {
    const graph::kind::Kind* kind = graph_.kind(node);
    const auto* field = kind ? kind->as<graph::kind::Case::Elem>() : nullptr;
    return field ? std::optional(field->rank) : std::nullopt;
  }

  bool is_series(NodeId node) const { return rank_of(node) == 1; }

  Plan planned(NodeId node) const {
    auto found = planned_.find(node);
    return found == planned_.end() ? Plan() : found->second;
  }

  Plan series(std::vector<BoxPlanId> of, std::size_t more) {
    return plans_.intern(box_plan::Series{std::move(of), more});
  }

  /// A series whose count is that of its operands' sites, or of the items it is stated with.
  Plan series_of_call(const Op::Call& call) {
    using builtins::BuiltinId;
    if (call.builtin() == BuiltinId::Flatten) {
      if (Plan of = planned(call.args[0])) return series({*of}, 0);
    } else if (call.builtin() == BuiltinId::Concat) {
      Plan first = planned(call.args[0]);
      Plan second = planned(call.args[1]);
      if (first && second) return series({*first, *second}, 0);
    } else if (call.builtin() == BuiltinId::Array) {
      const auto* list = graph_.as<Op::List>(call.args[0]);
      if (list) return series({}, list->items.size());
    }
    return std::nullopt;
  }

  /// A `fold` keeps its seed and a value for each site of the field or the range that it walks.
  Plan trajectory(const Op::Fold& fold) {
    if (fold.reduce || fold.guard || !fold.driver) return std::nullopt;
    Plan walked = graph_.is<Op::Range>(*fold.driver) ? box_of(*fold.driver) : planned(*fold.driver);
    return walked ? series({*walked}, 1) : std::nullopt;
  }

  /// A field read at the coordinates of an Int field over its own box.
  Plan gathered(const Op::Subscript& subscript) {
    if (subscript.selectors.size() != 1) return std::nullopt;
    const auto* index = subscript.selectors.front().as<graph::SelOp::Index>();
    const graph::kind::Kind* kind = index ? graph_.kind(index->node) : nullptr;
    const auto* field = kind ? kind->as<graph::kind::Case::Elem>() : nullptr;
    if (!field || field->rank != 1 || !field->elem.is(value::ElemKind::Int)) return std::nullopt;
    return planned(index->node);
  }

  bool writes_no_field(NodeId arm) const {
    const auto* call = graph_.as<Op::Call>(arm);
    return graph_.is<Op::None>(arm) || (call && call->builtin() == builtins::BuiltinId::Refuse);
  }

  Plan from_arms(const Op::Conditional& op) {
    Plan then = planned_.at(op.then_branch);
    Plan otherwise = planned_.at(op.else_branch);
    if (then == otherwise || writes_no_field(op.else_branch)) return then;
    if (writes_no_field(op.then_branch)) return otherwise;
    return plans_.intern(box_plan::Choice{op.cond, then ? *then : box_of(op.then_branch),
                                          otherwise ? *otherwise : box_of(op.else_branch)});
  }

  const Graph& graph_;
  BoxPlans& plans_;
  std::optional<std::size_t> written_rank_;  ///< Of the port that the root is written to.
  NodeId root_;
  std::unordered_map<NodeId, Plan> planned_;
};

bool starts_at_zero(const Graph& graph, NodeId entry) {
  const auto* range = graph.as<Op::Range>(entry);
  if (!range) return true;
  const auto* start = graph.as<Op::Int>(range->lo);
  return start && start->value == 0;
}

/// The nodes that must lie at the origin for `node` to; none when it may lie elsewhere regardless.
std::optional<graph::Operands> origin_sources(const Graph& graph, NodeId node) {
  const Op& op = graph.op(node);
  if (op.is<Op::Int>() || op.is<Op::Real>() || op.is<Op::Bool>() || op.is<Op::Slot>() ||
      op.is<Op::Fold>()) {
    return graph::Operands();
  }
  if (op.is<Op::Pos>() || op.is<Op::Neg>() || op.is<Op::Not>() || op.is<Op::Present>() ||
      op.is<Op::Binary>() || op.is<Op::Call>()) {
    return children(graph, node);
  }
  if (const auto* choice = op.as<Op::Conditional>()) {
    return graph::Operands{choice->then_branch, choice->else_branch};
  }
  const auto* loop = op.as<Op::Comprehension>();
  if (!loop) return std::nullopt;
  if (graph::walks_in_lockstep(*loop)) {
    return graph::Operands(std::span<const NodeId>(graph::list_items(graph, loop->domain)));
  }
  if (!graph.is<Op::List>(loop->domain) && !graph.is<Op::Range>(loop->domain)) {
    return graph::Operands{loop->domain};
  }
  for (NodeId entry : graph::list_items(graph, loop->domain)) {
    if (!starts_at_zero(graph, entry)) return std::nullopt;
  }
  return graph::Operands();
}

}  // namespace

bool pairs_by_count(const Graph& graph, NodeId node) {
  const auto* call = graph.as<Op::Call>(node);
  using enum builtins::BuiltinId;
  return call && (call->builtin() == Rgb || call->builtin() == Rgba || call->builtin() == Oklch ||
                  call->builtin() == Mix);
}

std::optional<BoxPlanId> write_box_node(const Graph& graph, NodeId node, BoxPlans& plans,
                                        std::optional<std::size_t> written_rank) {
  return BoxPlanner(graph, plans, written_rank).plan(node);
}

Result<value::IndexSpace> box_now(const BoxPlans& plans, BoxPlanId plan, std::string_view port,
                                  base::FunctionRef<Result<bool>(NodeId)> decide,
                                  base::FunctionRef<Result<value::IndexSpace>(NodeId)> measure,
                                  base::FunctionRef<Result<std::size_t>(NodeId)> count_items) {
  BoxPlan next = plans[plan];
  while (const auto* choice = std::get_if<box_plan::Choice>(&next)) {
    Result<bool> holds = decide(choice->condition);
    if (!holds) return base::fail("the box of `{} <- …`: {}", port, holds.error());
    next = plans[*holds ? choice->then : choice->otherwise];
  }
  if (const auto* named = std::get_if<box_plan::Node>(&next)) return measure(named->node);
  if (const auto* items = std::get_if<box_plan::Items>(&next)) {
    return value::IndexSpace::with_shape(value::Shape{TRY(count_items(items->list))});
  }
  if (const auto* fullest = std::get_if<box_plan::Fullest>(&next)) {
    std::optional<value::IndexSpace> best;
    for (BoxPlanId part : fullest->of) {
      value::IndexSpace box = TRY(box_now(plans, part, port, decide, measure, count_items));
      if (!best || box.count() > best->count()) best = std::move(box);
    }
    return *std::move(best);
  }
  const auto& series = std::get<box_plan::Series>(next);
  std::size_t count = series.more;
  for (BoxPlanId part : series.of) {
    value::IndexSpace box = TRY(box_now(plans, part, port, decide, measure, count_items));
    if (__builtin_add_overflow(count, box.count(), &count)) {
      return base::fail("the box of `{} <- …` holds more sites than can be counted", port);
    }
  }
  count -= std::min(count, series.fewer);
  return value::IndexSpace::with_shape(value::Shape{count});
}

std::optional<std::vector<StatedAxis>> stated_box(const Graph& graph, NodeId node) {
  const Op& op = graph.op(node);
  if (const auto* choice = op.as<Op::Conditional>()) {
    auto then = stated_box(graph, choice->then_branch);
    return then && then == stated_box(graph, choice->else_branch) ? then : std::nullopt;
  }
  if (const auto* sign = op.as<Op::Neg>()) return stated_box(graph, sign->operand);
  if (const auto* sign = op.as<Op::Pos>()) return stated_box(graph, sign->operand);
  if (const auto* binary = op.as<Op::Binary>()) {
    auto left = stated_box(graph, binary->lhs);
    return left ? left : stated_box(graph, binary->rhs);
  }
  if (std::optional<std::int64_t> count = list_count(graph, node)) {
    return std::vector<StatedAxis>{{0, *count}};
  }
  // A List is a box where one binder names a coordinate of each of its entries; else the walk
  // takes its items whole.
  const auto* loop = op.as<Op::Comprehension>();
  const auto* axes = loop ? graph.as<Op::List>(loop->domain) : nullptr;
  bool over_box =
      loop && (graph.is<Op::Range>(loop->domain) ||
               (axes && loop->binders.size() == 1 && loop->binders.front() == axes->items.size()));
  if (!over_box) return std::nullopt;
  std::vector<StatedAxis> box;
  for (NodeId entry : graph::list_items(graph, loop->domain)) {
    std::optional<StatedAxis> axis = stated_axis(graph, entry);
    if (!axis) return std::nullopt;
    box.push_back(*axis);
  }
  return box;
}

bool origin_box(const Graph& graph, NodeId node) {
  std::vector<NodeId> pending = {node};
  NodeSet seen = {node};
  while (!pending.empty()) {
    std::optional<graph::Operands> sources = origin_sources(graph, pending.back());
    pending.pop_back();
    if (!sources) return false;
    for (NodeId source : *sources) {
      if (seen.insert(source).second) pending.push_back(source);
    }
  }
  return true;
}

bool writes_sites(const kinds::Kinds& kinds, NodeId node) {
  const auto* write = kinds.graph().as<Op::But>(node);
  if (!write) return false;
  std::optional<kinds::KernelKind> base = kinds.get(write->base);
  std::optional<kinds::KernelKind> over = kinds.get(write->over);
  if (!base || !over || !base->is_field() || !over->is_single()) return false;
  const value::ProductDef* keys = kinds.elem(*over).product_def();
  return keys && kinds::names_sites(*keys);
}

stmt::Check write_fit(Builder& builder, Slot slot, Ex count) {
  return {FailCode::WriteFit, builder.bin(BOp::IEq, count, builder.port(slot, PortPart::OutCount)),
          std::nullopt,
          base::format("`{} <- …` must fit the buffer the session sized from this write's own box",
                       builder.unit().port(slot).name)};
}

void write_through(Builder& builder, Block& body, std::span<const Reg> planes, Ex count,
                   Slot slot) {
  const PortSlot& port = builder.unit().port(slot);
  std::size_t first = body.size();
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto* alloc = body[i].as<stmt::Alloc>();
    auto plane = alloc ? std::ranges::find(planes, alloc->reg) : planes.end();
    if (plane == planes.end()) continue;
    first = std::min(first, i);
    auto leaf = static_cast<std::uint32_t>(plane - planes.begin());
    if (port.leaf(leaf) != value::Leaf::Bool) {
      body[i] = stmt::Let{*plane, builder.port(slot, PortPart::OutPlane, leaf)};
    }
  }
  if (first == body.size()) base::unreachable("a plane of the write");
  body.insert(body.begin() + first, write_fit(builder, slot, count));
  for (std::uint32_t leaf = 0; leaf < planes.size(); ++leaf) {
    if (port.leaf(leaf) == value::Leaf::Bool) {
      store_truths_through(builder, body, planes[leaf], slot, leaf);
    }
  }
}

}  // namespace sorvel::kernel::lower
