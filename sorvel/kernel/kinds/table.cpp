#include "sorvel/kernel/kinds/table.h"

#include <algorithm>

#include "base/small_vector.h"
#include "sorvel/value/rational.h"

namespace sorvel::kernel::kinds {
namespace {

using graph::kind::Case;
using graph::kind::Kind;
using value::Elem;
using value::ElemKind;

std::string_view item_word(const Op& op) {
  if (std::optional<std::string_view> word = outside_subset(op)) return *word;
  if (op.is<Op::None>()) return "`none`";
  if (op.is<Op::Pos>() || op.is<Op::Neg>() || op.is<Op::Not>() || op.is<Op::Binary>()) {
    return "a computed item";
  }
  if (op.is<Op::Conditional>()) return "a chosen item";
  if (op.is<Op::Subscript>()) return "a sample read out of a field";
  if (op.is<Op::Component>()) return "a component read off a value";
  if (op.is<Op::Fold>() || op.is<Op::Comprehension>()) return "a field";
  return "an item whose kind no kernel holds";
}

}  // namespace

Kinds::Kinds(const Graph& graph) : graph_(&graph), elems_{Elem::real(), Elem::integer()} {}

graph::kind::Framed::Key Kinds::key(NodeId node) const {
  return graph::kind::Framed::key(node, graph_->open_slots(node), frame_);
}

std::optional<KernelKind> Kinds::get(NodeId node) const {
  if (!graph_->is_open(node)) {
    auto found = closed_.find(node);
    return found == closed_.end() ? std::nullopt : std::optional(found->second);
  }
  base::SmallVector<NodeId, 4> binders;
  graph::kind::Framed::find_binders(graph_->open_slots(node), frame_, binders);
  auto found = open_.find(graph::kind::Framed::KeyView(node, binders));
  return found == open_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::size_t> Kinds::written_rank(NodeId node) const {
  auto found = written_ranks.find(node);
  return found == written_ranks.end() ? std::nullopt : std::optional(found->second);
}

KernelKind Kinds::of(NodeId node) const {
  std::optional<KernelKind> kind = get(node);
  if (!kind) base::unreachable("no entry found for key");
  return *kind;
}

KernelKind Kinds::record(NodeId node, KernelKind kind) {
  if (graph_->is_open(node)) {
    open_.insert_or_assign(key(node), kind);
  } else {
    closed_.insert_or_assign(node, kind);
  }
  return kind;
}

const Elem& Kinds::elem(KernelKind kind) const {
  static const Elem boolean = Elem::boolean();
  if (kind.is(KernelKind::Refused)) base::unreachable("a refusal has no fiber");
  if (kind.is(KernelKind::None)) base::unreachable("`none` has no fiber");
  return kind.is(KernelKind::Truth) ? boolean : elems_[kind.element.index];
}

const Elem* Kinds::fiber(KernelKind kind) const {
  return kind.is(KernelKind::Fiber) ? &elem(kind) : nullptr;
}

std::optional<Carrier> Kinds::num(KernelKind kind) const {
  return kind.is(KernelKind::Fiber) ? carrier(kind) : std::nullopt;
}

std::optional<Carrier> Kinds::carrier(KernelKind kind) const {
  if (!kind.has_value()) return std::nullopt;
  return Carrier{elem(kind).dim(), kind.rank};
}

std::optional<std::size_t> Kinds::space_rank(KernelKind kind) const {
  return kind.is_single() ? graph::kind::space_rank(elem(kind)) : std::nullopt;
}

std::string Kinds::word(KernelKind kind) const {
  if (!kind.has_value()) return kind.is(KernelKind::None) ? "`none`" : "stated refusal";
  if (kind.is_single()) {
    return kind.is(KernelKind::Truth) ? "Bool"
           : kind.is_number()         ? "number"
                                      : elem(kind).fmt() + " value";
  }
  std::string field = base::format("rank-{} field", kind.rank);
  if (kind.is_number()) return field;
  return field + " of " + (kind.is(KernelKind::Truth) ? "truth" : elem(kind).fmt() + " values");
}

std::string Kinds::fiber_word(KernelKind kind) const {
  if (!kind.has_value()) return kind.is(KernelKind::None) ? "`none`" : "a stated refusal";
  if (kind.is_single()) return base::format("`{}`", elem(kind).fmt());
  return base::format("a rank-{} field of `{}`", kind.rank, elem(kind).fmt());
}

std::optional<NodeId> Kinds::under(graph::SlotNumber slot) const {
  for (auto frame = frame_.rbegin(); frame != frame_.rend(); ++frame) {
    if (frame->slot == slot) return frame->binder;
  }
  return std::nullopt;
}

void Kinds::take(graph::kind::Tables prepared) { prepared_ = std::move(prepared); }

void Kinds::seed(NodeId node, const Elem& fiber, std::size_t rank) {
  Result<KernelKind> known = read(node);
  record(node, known ? *known : kind_of(fiber, rank));
}

const Kind* Kinds::document_kind(NodeId node) const {
  std::span<const graph::SlotNumber> open = graph_->open_slots(node);
  if (const Kind* kind = prepared_.framed.kind(node, open, frame_)) return kind;
  if (const Kind* kind = prepared_.kinds.find(node)) return kind;
  if (const Kind* kind = graph_->framed()->kind(node, open, frame_)) return kind;
  return graph_->kind(node);
}

std::optional<KernelKind> Kinds::project(const Kind& kind) {
  if (const auto* of_fiber = kind.as<Case::Elem>()) return kind_of(of_fiber->elem, of_fiber->rank);
  if (const auto* list = kind.as<Case::List>()) {
    std::optional<Kind> item = graph::kind::meet_all(*list->items);
    if (!item || item->optional || !item->single()) return std::nullopt;
    return kind_of(*item->single(), 1);
  }
  if (kind.is<Case::None>()) return KernelKind{KernelKind::None};
  if (kind.is<Case::Refused>()) return KernelKind{KernelKind::Refused};
  return std::nullopt;
}

Result<KernelKind> Kinds::read(NodeId node) {
  const Kind* known = document_kind(node);
  std::optional<KernelKind> kind = known ? project(*known) : std::nullopt;
  if (!kind) return outside_slice(item_word(graph_->op(node)));
  if (kind->is(KernelKind::Fiber) && value::rational::is_rational(elem(*kind))) {
    if (stated_ratios.contains(node)) return KernelKind::fiber(real_elem, kind->rank);
    if (index_quotients.contains(node)) return KernelKind::fiber(int_elem, kind->rank);
  }
  return *kind;
}

ElemId Kinds::intern(const Elem& elem) {
  auto found =
      std::ranges::find_if(elems_, [&](const Elem& held) { return same_fiber(held, elem); });
  std::size_t index = found - elems_.begin();
  if (index == elems_.size()) elems_.push_back(elem);
  return ElemId(index);
}

KernelKind Kinds::kind_of(const Elem& elem, std::size_t rank) {
  return elem.is(ElemKind::Bool) ? KernelKind::truth(rank) : KernelKind::fiber(intern(elem), rank);
}

base::Failure outside_slice(std::string_view what) {
  return base::fail(
      "{} is outside what a kernel computes — a kernel holds numbers, truths and the fibers made "
      "of them (vectors, complex numbers, matrices, colours, products and sums), one register per "
      "scalar leaf, as single values or over a box of any rank, and leaves the rest to the "
      "evaluator",
      what);
}

std::optional<std::string_view> outside_subset(const Op& op) {
  if (op.is<Op::Str>()) return "text";
  if (op.is<Op::Map>()) return "a Map";
  if (op.is<Op::Join>()) return "a `<>` join";
  if (op.is<Op::View>()) return "a view";
  if (op.is<Op::LeftOut>()) return "an absent configuration slot";
  if (op.is<Op::Mark>()) return "a derivative's mark";
  if (op.is<Op::State>()) return "instance state";
  if (op.is<Op::Refused>()) return "an expression that did not elaborate";
  return std::nullopt;
}

}  // namespace sorvel::kernel::kinds
