#include "sorvel/kernel/kinds/subscripts.h"

#include <algorithm>

#include "base/text.h"
#include "sorvel/kernel/kinds/binders.h"
#include "sorvel/kernel/kinds/planes.h"
#include "sorvel/value/read.h"

namespace sorvel::kernel::kinds {
namespace {

using graph::SelOp;

/// The node of a selector that is neither a slice nor a range.
std::optional<NodeId> point_of(const Graph& graph, const SelOp& selector) {
  const auto* index = selector.as<SelOp::Index>();
  return index && !graph.is<Op::Range>(index->node) ? std::optional(index->node) : std::nullopt;
}

/// The bounds that a slice or a range states.
graph::Operands bounds_of(const Graph& graph, const SelOp& selector) {
  const auto* slice = selector.as<SelOp::Slice>();
  if (!slice) return children(graph, selector.as<SelOp::Index>()->node);
  graph::Operands bounds;
  if (slice->start) bounds.push_back(*slice->start);
  if (slice->end) bounds.push_back(*slice->end);
  return bounds;
}

/// The language reads a single value with `of`, so this only chooses the sentence.
base::Failure refuse_component_read(const Kinds& kinds, KernelKind base,
                                    std::span<const SelOp> selectors) {
  std::size_t planes = kinds.elem(base).dim();
  if (planes == 1) {
    return base::fail(
        "a component read of a {} — a subscript reads a fiber's components, and this fiber has one",
        kinds.word(base));
  }
  if (selectors.size() != 1) {
    return outside_slice("a fiber subscript stating more than one ordinal");
  }
  std::optional<NodeId> index = point_of(kinds.graph(), selectors[0]);
  if (!index) return outside_slice("a range over a fiber's components");
  const auto* ordinal = kinds.graph().as<Op::Int>(*index);
  if (!ordinal) return outside_slice("a computed component index");
  if (ordinal->value < 0) return base::fail("a component ordinal must be a non-negative Int");
  if (static_cast<std::size_t>(ordinal->value) >= planes) {
    return base::fail("fiber of width {} has no component {}", planes, ordinal->value);
  }
  return outside_slice("a subscript of a single value");
}

base::Failure refuse_coordinate(const std::string&) {
  return base::fail("a subscript's coordinate must be an Int in a kernel");
}

/// A row of a table is read at a constant column, which names the component of that column, or at
/// a computed one where every column holds one fiber, so that the read has that fiber wherever it
/// lands.
Result<> admit_column_read(Pass& pass, KernelKind row, std::span<const SelOp> selectors) {
  const Kinds& kinds = pass.kinds;
  std::optional<NodeId> index =
      selectors.size() == 1 ? point_of(kinds.graph(), selectors[0]) : std::nullopt;
  if (!index) return outside_slice("a row of a table read at a range of columns");
  const std::vector<value::Field>& fields = kinds.elem(row).product_def()->fields;
  const auto* column = kinds.graph().as<Op::Int>(*index);
  if (!column) {
    TRY(admit_int(pass, *index, refuse_coordinate));
    bool uniform = std::ranges::all_of(
        fields, [&](const value::Field& field) { return field.fiber == fields.front().fiber; });
    if (uniform) return {};
    return outside_slice(
        "a row of a table whose columns hold different fibers, read at a column "
        "that is no constant");
  }
  std::size_t columns = fields.size();
  if (column->value >= 0 && static_cast<std::size_t>(column->value) < columns) return {};
  return outside_slice(base::format("a row of {} items read at {}", columns, column->value));
}

Result<> key_fits(std::size_t rank, std::size_t coordinates) {
  if (coordinates == rank) return {};
  return base::fail(
      "`but`: a site key must state one coordinate per axis of the field it writes; this field is "
      "rank {} and the key states {}",
      rank, base::counted(coordinates, "coordinate"));
}

Result<> sample_fits(const Elem& fiber, const Elem& written) {
  if (value::embed_plan(fiber, written)) return {};
  return base::fail("`but`: the value written at a site must be {}; this override gives {}",
                    fiber.fmt(), written.fmt());
}

Result<> admit_site_override(const Elem& fiber, std::size_t rank, const value::ProductDef& over) {
  for (const value::Field& field : over.fields) {
    value::CompKey key = value::CompKey::read(field.name);
    if (!key.positions()) {
      return base::fail(
          "`but`: an override states the sites it writes or the components it replaces, and this "
          "one states both; key `{}` names a component where the keys beside it name sites",
          field.name);
    }
    TRY(key_fits(rank, key.positions()->size()));
    TRY(sample_fits(fiber, field.fiber));
  }
  return {};
}

Result<> override_ranks(std::size_t base, std::size_t over) {
  if (over == 0 || over == base) return {};
  if (base > 0) {
    return base::fail(
        "`but`: the value on the left is a rank-{} field and the override a rank-{} one — two "
        "fields merge site by site at one shape",
        base, over);
  }
  return base::fail(
      "`but`: the value on the left is one site and the override is a rank-{} field — an override "
      "of one site updates a whole field, and a field of overrides needs a field to update",
      over);
}

/// The item that a constant index reads, or none for any other index. A List's kind states one
/// kind per item, or a single kind for them all.
std::optional<graph::kind::Kind> item_read(const Graph& graph,
                                           const std::vector<graph::kind::Kind>& items,
                                           NodeId index) {
  const auto* constant = graph.as<Op::Int>(index);
  if (!constant || constant->value < 0) return std::nullopt;
  if (items.size() == 1) return items.front();
  auto position = static_cast<std::size_t>(constant->value);
  return position < items.size() ? std::optional(items[position]) : std::nullopt;
}

/// A kernel holds a List of Ints and Reals as Reals, and the evaluator answers its Int items as
/// Ints, which no Real may stand for: such a read is left to the evaluator, and so is a read of
/// every item in turn, whose kind would change from site to site.
Result<> admit_item_of_list(Pass& pass, KernelKind base, NodeId list, NodeId index) {
  const graph::kind::Kind* kind = pass.kinds.document_kind(list);
  const auto* held = kind ? kind->as<graph::kind::Case::List>() : nullptr;
  if (!held || !base.is_real()) return {};
  auto is_real = [](const graph::kind::Kind& item) {
    const value::Elem* fiber = item.single();
    return fiber && fiber->is(ElemKind::Real);
  };
  std::optional<graph::kind::Kind> read = item_read(pass.graph, *held->items, index);
  bool exact = read ? is_real(*read) : std::ranges::all_of(*held->items, is_real);
  return exact ? Result<>() : outside_slice("an item of a List that holds Ints beside Reals");
}

Result<> admit_lone_index(Pass& pass, NodeId base, KernelKind kind_of_base, NodeId index) {
  std::size_t rank = kind_of_base.rank;
  KernelKind kind = TRY(admit_or_axis_site(pass, index));
  if (kind.is(KernelKind::Truth) && kind.is_field()) {
    return outside_slice(
        "a subscript selecting by a field of truth, whose count of selected sites the run decides "
        "rather than the text, read otherwise than by `sum`, `mean`, `min`, `max` or `len`");
  }
  bool gathers = kind.is_int() && kind.is_field();
  if (gathers && (rank != 1 || kind.rank != 1)) {
    return base::fail(
        "a broadcasted index states one Int per site, and one Int names a site of a rank-1 box; "
        "this field's box has rank {} and the index's has rank {}",
        rank, kind.rank);
  }
  if (rank > 1) {
    if (kind.is_single() && pass.kinds.elem(kind) == Elem::site(rank)) return {};
    return base::fail(
        "a subscript must give one coordinate per axis, or one site naming them all; this field's "
        "box has rank {}, and the selector is a {}",
        rank, pass.kinds.word(kind));
  }
  if (!gathers && !is_axis_site(pass, index)) {
    TRY(admit_int(pass, index, refuse_coordinate));
    return admit_item_of_list(pass, kind_of_base, base, index);
  }
  // A List is read at one Int, and nowhere else.
  return pass.is_list(base) ? outside_slice("a List") : Result<>();
}

}  // namespace

Result<> admit_int(Pass& pass, NodeId node,
                   base::FunctionRef<base::Failure(const std::string&)> sentence) {
  KernelKind kind = TRY(pass.admit(node));
  if (kind == KernelKind::fiber(int_elem)) return {};
  if (kind == KernelKind::fiber(real_elem)) return outside_slice("a Real where an Int belongs");
  return sentence(pass.kinds.word(kind));
}

Result<> admit_subscript(Pass& pass, const Op::Subscript& op) {
  KernelKind base = TRY(pass.admit(op.base));
  if (!base.has_value()) return outside_slice("a subscript of a pair");
  if (base.is_single() && pass.is_list(op.base)) return admit_column_read(pass, base, op.selectors);
  if (base.is_single()) return refuse_component_read(pass.kinds, base, op.selectors);

  graph::Operands points;
  for (const SelOp& selector : op.selectors) {
    if (std::optional<NodeId> point = point_of(pass.graph, selector)) points.push_back(*point);
  }
  bool is_lone = op.selectors.size() == 1;
  if (is_lone && !points.empty()) return admit_lone_index(pass, op.base, base, points[0]);
  bool reads_site = points.size() == base.rank && op.selectors.size() == base.rank;
  bool restricts = is_lone && base.rank == 1;
  if (!reads_site && !restricts) return outside_slice("a subscript that keeps some of its axes");
  for (NodeId coordinate : restricts ? bounds_of(pass.graph, op.selectors[0]) : points) {
    TRY(admit_int(pass, coordinate, refuse_coordinate));
  }
  return {};
}

Result<std::size_t> admit_box(Pass& pass, NodeId node) {
  if (!pass.graph.is<Op::List>(node) && !pass.graph.is<Op::Range>(node)) {
    if (std::optional<std::size_t> rank = pass.kinds.space_rank(TRY(pass.admit(node))))
      return *rank;
  }
  auto refuse_bound = [](const std::string& word) {
    return base::fail("`for`: a box's bound must be a number; this bound is a {}", word);
  };
  auto refuse_count = [](const std::string& word) {
    return outside_slice("a comprehension over a stated box whose entry is a " + word);
  };
  std::vector<NodeId> entries = graph::list_items(pass.graph, node);
  for (NodeId entry : entries) {
    if (const auto* range = pass.graph.as<Op::Range>(entry)) {
      TRY(admit_int(pass, range->lo, refuse_bound));
      TRY(admit_int(pass, range->hi, refuse_bound));
    } else {
      TRY(admit_int(pass, entry, refuse_count));
    }
  }
  return entries.size();
}

Result<> admit_but(Pass& pass, const Op::But& op) {
  KernelKind base = TRY(pass.admit(op.base));
  KernelKind over = TRY(pass.admit(op.over));
  if (!base.is(KernelKind::Fiber)) {
    return base::fail(
        "`but` updates the components of a product fiber, and the value on its left is a {}",
        pass.kinds.word(base));
  }
  const value::ProductDef* written =
      over.is(KernelKind::Fiber) ? pass.kinds.elem(over).product_def() : nullptr;
  if (!written) {
    return base::fail(
        "`but` takes {} stating the components to replace, and the value on its right is a {}",
        over.is(KernelKind::Fiber) ? "an override" : "a product fiber", pass.kinds.word(over));
  }
  const Elem& fiber = pass.kinds.elem(base);
  if (fiber.is(ElemKind::Color)) {
    return outside_slice(
        "`but` over a `Color`, whose chart is encoded sRGB where the buffer holds the linear "
        "value");
  }
  if (base.is_field() && over.is_single() && names_sites(*written)) {
    return admit_site_override(fiber, base.rank, *written);
  }
  TRY(but_sources(fiber, *written));
  return override_ranks(base.rank, over.rank);
}

Result<> admit_site_but(Pass& pass, const Op::SiteBut& op) {
  KernelKind base = TRY(pass.admit(op.base));
  if (!base.is(KernelKind::Fiber)) {
    return base::fail("`but` writes the sites of a field, and the value on its left is a {}",
                      pass.kinds.word(base));
  }
  if (base.is_single()) {
    return outside_slice(
        "a component written at a parenthesized key, which a `Mat` and a `Metric` hold");
  }
  auto refuse_key = [](const std::string& word) {
    return base::fail(
        "`but`: a site key must state an Int coordinate per axis; this coordinate is a {}", word);
  };
  for (const graph::SiteWrite& write : op.pairs) {
    TRY(key_fits(base.rank, write.keys.size()));
    for (NodeId key : write.keys) TRY(admit_int(pass, key, refuse_key));
    KernelKind sample = TRY(pass.admit(write.value));
    if (!sample.is_single()) {
      return base::fail(
          "`but`: the value written at a site is one sample of the field's fiber, and this one is "
          "a {}",
          pass.kinds.word(sample));
    }
    TRY(sample_fits(pass.kinds.elem(base), pass.kinds.elem(sample)));
  }
  return pass.is_list(op.base) ? outside_slice("a List") : Result<>();
}

}  // namespace sorvel::kernel::kinds
