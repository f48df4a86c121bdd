#include "sorvel/graph/lower/comprehension.h"

#include <algorithm>

#include "base/checked.h"
#include "base/scope.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/queries.h"
#include "sorvel/graph/wording.h"
#include "sorvel/value/space.h"

namespace sorvel::graph::lower {
namespace {

using ast::Pattern;
using base::Int128;
using value::IndexSpace;

std::optional<std::string_view> repeated_binder(std::span<const Pattern> binders) {
  std::vector<std::string_view> names;
  for (const Pattern& binder : binders) binder.collect_names(names);
  std::unordered_set<std::string_view> seen;
  for (std::string_view name : names) {
    if (!seen.insert(name).second) return name;
  }
  return std::nullopt;
}

/// None also for a box that ends past the last Int, which evaluation refuses.
std::optional<IndexSpace> constant_box(const Graph& graph, NodeId node) {
  std::optional<ConstSpace> space = const_space(graph, node);
  if (!space) return std::nullopt;
  IndexSpace box;
  for (std::size_t axis = 0; axis < space->starts.size(); ++axis) {
    if (Int128{space->starts[axis]} + space->extents[axis] > INT64_MAX) return std::nullopt;
    box.start.push_back(space->starts[axis]);
    box.shape.push_back(space->extents[axis]);
  }
  return box;
}

/// None when it overflows, which `volume` shows by saturating.
std::optional<Int128> site_count(const IndexSpace& box) {
  auto count = static_cast<Int128>(box.volume());
  return count < 0 ? std::nullopt : std::optional(count);
}

struct ClauseBox {
  IndexSpace box;
  Line line;
};

/// The first way in which `clauses` fail to paint every site of `header` exactly once.
std::optional<Placed> tiling_fault(const IndexSpace& header, std::span<const ClauseBox> clauses) {
  for (const auto& [box, line] : clauses) {
    if (box.rank() != header.rank()) {
      return Placed{line,
                    base::format("a clause's box must have the header's rank (the clause paints a "
                                 "piece of the header's box); this clause states the rank-{} box "
                                 "{} under a rank-{} header (R:clause-comprehension)",
                                 box.rank(), box.fmt(), header.rank())};
    }
    if (!header.contains_box(box)) {
      return Placed{
          line,
          base::format("a clause's box must lie in the header's box (the clause paints a piece of "
                       "it); this clause states {} under the header's {} (R:clause-comprehension)",
                       box.fmt(), header.fmt())};
    }
  }
  for (std::size_t k = 0; k < clauses.size(); ++k) {
    for (const ClauseBox& earlier : clauses.first(k)) {
      IndexSpace shared = clauses[k].box.intersection(earlier.box);
      if (shared.volume() == 0) continue;
      return Placed{
          clauses[k].line,
          base::format("the clause boxes must be disjoint (a site is painted by one clause); this "
                       "clause states {}, the clause on line {} states {}, and both hold {} "
                       "(R:clause-comprehension)",
                       clauses[k].box.fmt(), earlier.line, earlier.box.fmt(), shared.fmt())};
    }
  }

  // Disjoint pieces of the header hold no more sites than it does, so only its count can overflow.
  std::optional<Int128> all = site_count(header);
  if (!all) return std::nullopt;
  Int128 painted = 0;
  for (const ClauseBox& clause : clauses) painted += clause.box.volume();
  if (painted == *all) return std::nullopt;
  return Placed{clauses.front().line,
                base::format("the clause boxes must cover the header's box (every site is painted "
                             "once); these clauses hold {} against the header's {} — the boxes are "
                             "disjoint, so {} unpainted (R:clause-comprehension)",
                             sites(painted), sites(*all), sites(*all - painted))};
}

/// Boxes that are not all constant are checked when they are computed.
/// Whether a clause states its box as a site of ranges, `(0..1, 0..5)`, in place of a List of them.
bool is_site_of_ranges(const ast::Expr& box) {
  const auto* call = box.as<ast::Expr::Call>();
  return call && call->function == "site" &&
         std::ranges::any_of(call->arguments, [](const ast::ExprPointer& axis) {
           return axis->is<ast::Expr::Range>();
         });
}

std::optional<Placed> clause_fault(const Graph& graph, const Op::Comprehension& lowered,
                                   std::span<const ast::Clause> written) {
  std::optional<IndexSpace> header = constant_box(graph, lowered.domain);
  if (!header) return std::nullopt;
  std::vector<ClauseBox> clauses;
  for (std::size_t i = 0; i < written.size(); ++i) {
    std::optional<IndexSpace> box = constant_box(graph, lowered.clauses[i].box);
    if (!box) return std::nullopt;
    clauses.push_back({*std::move(box), written[i].line});
  }
  return tiling_fault(*header, clauses);
}

}  // namespace

NodeId Comprehensions::lower_for(const ast::ForAst& header, const Scope& scope, Line line) {
  if (std::optional<std::string_view> name = repeated_binder(header.binders)) {
    return context_.refuse(
        line, "a comprehension's binders must be distinct names; `{}` appears twice", *name);
  }
  Op::Comprehension lowered = {.base = context_.depth,
                               .domain = lowerer_.lower(*header.collection, scope, line),
                               .each = header.each};

  Scope bound = scope.inner();
  Nodes elements;
  for (std::size_t i = 0; i < header.binders.size(); ++i) {
    // Coordinates are those of the first collection's site, so a later tuple reads its element.
    const auto* tuple = i == 0 ? header.binders[i].as<Pattern::Site>() : nullptr;
    lowered.binders.push_back(tuple ? std::optional(tuple->axes.size()) : std::nullopt);
    if (!tuple)
      elements.push_back(
          bind_slot({SlotRole::Binder, context_.depth, i}, header.binders[i], bound, line));
    for (std::size_t axis = 0; tuple && axis < tuple->axes.size(); ++axis) {
      bind_slot({SlotRole::Coordinate, context_.depth, axis}, tuple->axes[axis], bound, line);
    }
  }

  const auto* clauses = header.body.as<ast::ForBody::Clauses>();
  if (clauses) {
    for (const ast::Clause& clause : *clauses) {
      if (is_site_of_ranges(*clause.space)) {
        return context_.refuse(
            clause.line,
            "a clause's box is a range or a List of ranges, one for each axis, `in [0..1, 0..5]`; "
            "`{}` is a site, one position (R:clause-comprehension)",
            context_.written(*clause.space).value_or("(…)"));
      }
      lowered.clauses.push_back({.box = lowerer_.lower(*clause.space, scope, clause.line)});
    }
  }
  lower_bodies(header.body, elements, lowered, bound, line);
  if (std::optional<Placed> fault =
          clauses ? clause_fault(context_.graph, lowered, *clauses) : std::nullopt) {
    return context_.refuse(fault->line, fault->message);
  }
  return context_.intern(std::move(lowered));
}

void Comprehensions::lower_bodies(const ast::ForBody& written, std::span<const NodeId> elements,
                                  Op::Comprehension& lowered, const Scope& bound, Line line) {
  // Every header of one depth has the same slot nodes, so what they hold lasts for these bodies
  // only.
  Sums sums = context_.slot_sums;
  for (NodeId element : elements) sums[element] = lowerer_.queries.sum_of(lowered.domain);
  base::ScopedValue walking(context_.slot_sums, std::move(sums));
  base::ScopedValue inside(context_.depth, context_.depth + 1);

  if (const auto* clauses = written.as<ast::ForBody::Clauses>()) {
    for (std::size_t i = 0; i < clauses->size(); ++i) {
      lowered.clauses[i].body = lowerer_.lower_body((*clauses)[i].body, bound, (*clauses)[i].line);
    }
    lowered.body = lowered.clauses.front().body;
  } else {
    lowered.body = lowerer_.lower_body(*written.as<ast::ForBody::Body>(), bound, line);
  }
}

NodeId Comprehensions::bind_slot(Op::Slot slot, const Pattern& pattern, Scope& scope, Line line) {
  NodeId node = context_.intern(slot);
  if (const auto* whole = pattern.as<Pattern::Name>())
    context_.graph.name_binder(node, whole->name);
  lowerer_.patterns.bind_pattern(pattern, node, Absence::Excluded, scope, line);
  return node;
}

}  // namespace sorvel::graph::lower
