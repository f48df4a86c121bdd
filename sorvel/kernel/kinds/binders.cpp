#include "sorvel/kernel/kinds/binders.h"
#include "sorvel/kernel/kinds/subscripts.h"
#include "sorvel/kernel/kinds/tables.h"

namespace sorvel::kernel::kinds {
namespace {

base::Failure refuse_each() { return outside_slice("an `each` over a field or a List of ranges"); }

/// Whether a header is a box by the way it is written, whatever its kind.
bool is_written_box(const Graph& graph, const Op::Comprehension& op) {
  if (graph::walks_in_lockstep(op)) return false;
  return graph.is<Op::Range>(op.domain) ||
         (graph.is<Op::List>(op.domain) && !graph::each_walks_items(graph, op.each, op.domain));
}

Result<> admit_driver(Pass& pass, std::string_view name, NodeId driver) {
  if (const auto* range = pass.graph.as<Op::Range>(driver)) {
    auto sentence = [&](const std::string& word) {
      return base::fail("`{}`: a range's bound must be a number; this bound is a {}", name, word);
    };
    TRY(admit_int(pass, range->lo, sentence));
    return admit_int(pass, range->hi, sentence);
  }
  KernelKind kind = TRY(pass.admit(driver));
  if (kind.is(KernelKind::Fiber) && kind.rank == 1) return {};
  return base::fail(
      "`{}`: the driver must be a sequence (a range, or a rank-1 field walked site by site); this "
      "driver is a {}",
      name, pass.kinds.word(kind));
}

Result<> admit_field_header(Pass& pass, const Op::Comprehension& op, std::size_t rank) {
  if (op.each && rank != 1) {
    return base::fail(
        "`each` answers a `List`, which lays out as one axis; this `each` walks a rank-{} field — "
        "write `for`, which answers the field the collection's box states (spec §2.7)",
        rank);
  }
  if (!op.clauses.empty()) {
    return outside_slice("a clause over a comprehension whose collection is a field");
  }
  const Elem* rows = rows_of(pass, op.domain);
  bool names_each_column = rows && op.binders.size() == 1 && op.binders[0] &&
                           *op.binders[0] == rows->product_def()->fields.size();
  if (op.binders.size() != 1 || (op.binders[0] && !names_each_column)) {
    return outside_slice(
        "a comprehension over a field binding coordinates rather than the whole element");
  }
  return op.each && !pass.is_list(op.domain) ? refuse_each() : Result<>();
}

/// Each binder takes the sample of its own field at the site, and the fields stand over one box,
/// which the lowering checks.
Result<> admit_lockstep_header(Pass& pass, const Op::Comprehension& op) {
  const auto* collections = pass.graph.as<Op::List>(op.domain);
  if (op.each || !collections || collections->items.size() != op.binders.size()) {
    return outside_slice("a lockstep walk of anything but a List of fields written in its header");
  }
  if (!op.clauses.empty()) return outside_slice("a clause over a lockstep walk");
  std::optional<std::size_t> rank;
  for (std::size_t binder = 0; binder < op.binders.size(); ++binder) {
    KernelKind kind = TRY(pass.admit(collections->items[binder]));
    if (!kind.has_value() || !kind.is_field() || op.binders[binder] || (rank && rank != kind.rank))
      return outside_slice("a lockstep walk of anything but whole samples of fields of one rank");
    rank = kind.rank;
  }
  return {};
}

Result<> admit_box_header(Pass& pass, const Op::Comprehension& op) {
  std::size_t rank = TRY(admit_box(pass, op.domain));
  if (op.each && rank != 1) {
    return base::fail(
        "`each` answers a `List`, which lays out as one axis; this `each` walks a rank-{} box — "
        "write `for`, which answers the field the box states (spec §2.7)",
        rank);
  }
  for (const graph::Clause& clause : op.clauses) {
    std::size_t painted = TRY(admit_box(pass, clause.box));
    if (painted == rank) continue;
    return base::fail(
        "the clauses of one comprehension must state one box's rank (they paint one field); the "
        "header states a rank-{} box and a clause states a rank-{} one",
        rank, painted);
  }
  std::optional<std::size_t> coordinates = op.binders[0];
  if (coordinates && coordinates != rank) {
    return base::fail(
        "`for`: the binders must pair one to one with the box's axes; this `for` gives {} "
        "binder(s) over a rank-{} box",
        *coordinates, rank);
  }
  if (!coordinates && rank == 0) {
    return base::fail("`for`: a site names a coordinate per axis, and a rank-0 box has none");
  }
  return op.each && pass.graph.is<Op::List>(op.domain) ? refuse_each() : Result<>();
}

Result<> admit_header(Pass& pass, const Op::Comprehension& op) {
  if (graph::walks_in_lockstep(op)) return admit_lockstep_header(pass, op);
  std::size_t field_rank = 0;
  if (!is_written_box(pass.graph, op)) {
    Result<KernelKind> header = pass.admit(op.domain);
    // A List that makes no field is refused for what it would be as a box.
    if (!header && !pass.graph.is<Op::List>(op.domain)) return base::Failure(header.error());
    if (header && header->is(KernelKind::Fiber)) field_rank = header->rank;
  }
  return field_rank > 0 ? admit_field_header(pass, op, field_rank) : admit_box_header(pass, op);
}

}  // namespace

// All the headers of one level share their slot node, so the frame decides.
bool is_axis_site(const Pass& pass, NodeId node) {
  const auto* slot = pass.graph.as<Op::Slot>(node);
  if (!slot || slot->role != graph::SlotRole::Binder) return false;
  const graph::kind::Kind* kind = pass.kinds.document_kind(node);
  if (!kind || !kind->single() || *kind->single() != Elem::site(1)) return false;
  std::optional<NodeId> binder = pass.kinds.under(slot->slot);
  const auto* loop = binder ? pass.graph.as<Op::Comprehension>(*binder) : nullptr;
  if (!loop) return false;
  std::optional<KernelKind> header = pass.kinds.get(loop->domain);
  return is_written_box(pass.graph, *loop) || !header || !header->is_field();
}

Result<KernelKind> admit_or_axis_site(Pass& pass, NodeId node) {
  return is_axis_site(pass, node) ? pass.kinds.record(node, pass.kinds.kind_of(Elem::site(1)))
                                  : pass.admit(node);
}

Result<> admit_slot(Pass& pass, const Op::Slot& op) {
  if (op.role == graph::SlotRole::Coordinate || pass.kinds.under(op.slot)) return {};
  return base::fail(
      "a slot read outside its binding header — the kind pass reads the accumulator and element "
      "under the header");
}

Result<> admit_fold(Pass& pass, NodeId node, const Op::Fold& op) {
  std::string_view name = op.reduce ? "reduce" : "fold";
  KernelKind seed = TRY(pass.admit(op.seed));
  if (!seed.is_single() || (seed.is(KernelKind::Truth) && !op.reduce)) {
    return outside_slice(
        base::format("a `{}` whose accumulator is a {}", name, pass.kinds.word(seed)));
  }
  if (op.driver) TRY(admit_driver(pass, name, *op.driver));
  TRY(admit_int(pass, op.max_iter, [&](const std::string&) {
    return base::fail("`{}`: `max_iter` must be a non-negative Int", name);
  }));

  auto bound = pass.kinds.enter(op.base, node);
  if (op.guard && TRY(pass.admit(*op.guard)) != KernelKind::truth()) {
    return base::fail("`{}`: the guard must be a Bool", name);
  }
  KernelKind body = TRY(pass.admit(op.body));
  if (body == seed) return {};
  return base::fail(
      "`{}`: the accumulator's shape and fiber must stay invariant (R:fold-header); the seed is a "
      "{} and the body returns a {}",
      name, pass.kinds.word(seed), pass.kinds.word(body));
}

Result<> admit_comprehension(Pass& pass, NodeId node, const Op::Comprehension& op) {
  TRY(admit_header(pass, op));

  auto bound = pass.kinds.enter(op.base, node);
  KernelKind body = TRY(pass.admit(op.body));
  for (const graph::Clause& clause : op.clauses) {
    KernelKind painted = TRY(pass.admit(clause.body));
    if (painted == body) continue;
    return base::fail(
        "the clauses of one comprehension must return one value (they paint one field); the first "
        "clause returns a {} and another returns a {}",
        pass.kinds.word(body), pass.kinds.word(painted));
  }
  if (body.is_single()) return {};
  return base::fail(
      "`for`: a site must return one value (a scalar, or a fiber's own rank-0 value); this body "
      "returns a {} — a field is its sites, never a field of them",
      pass.kinds.word(body));
}

}  // namespace sorvel::kernel::kinds
