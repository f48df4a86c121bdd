#include "sorvel-eval/eval/view/block.h"

#include "base/match.h"
#include "sorvel-eval/eval/view/constructors.h"
#include "sorvel/graph/queries.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::eval::view {
namespace {

using Row = std::vector<Child>;

Child list_cell(const Graph& graph, NodeId node, const Value& list) {
  return base::match(
      value::cell_list(list),
      [&](std::vector<Value> views) {
        return Child{node, Child::Walk{std::move(views)}};
      },
      [&](value::NoViews) {
        return graph.is_open(node) ? Child{node, Child::Val{list}} : Child{node};
      },
      [&](const value::MixedCell& odd) {
        return Child{node, Child::Failed{base::format(
                               "`block`: a List in a cell must hold views throughout, one cell "
                               "apiece, or hold no view at all and read out; this List holds both, "
                               "item {} being {} — use `text(v)` to draw a value as a cell of its "
                               "own",
                               odd.position, odd.type_name)}};
      });
}

/// Nothing for `none`.
Result<std::optional<Child>, Halt> cell(const Construction& call, NodeId node) {
  EvalResult result = call.request.child(node);
  if (!result && result.error().abandons_request()) return std::unexpected(result.error());
  if (result && result->is_none()) return std::nullopt;
  if (result && result->is_list()) return list_cell(call.request.graph, node, *result);
  return call.child_of(node, result);
}

/// In a bracketed row, each view of a List takes a cell of its own.
void spread_into(Row& row, Child child) {
  const auto* walk = child.as<Child::Walk>();
  if (!walk) return row.push_back(std::move(child));
  for (const Value& item : walk->items) {
    for (Value& view : value::spliced(item))
      row.push_back({child.node, Child::Val{std::move(view)}});
  }
}

Result<Row, Halt> row_of(const Construction& call, NodeId line) {
  Row row;
  if (const auto* bracketed = call.request.graph.as<Op::CellList>(line)) {
    for (NodeId node : bracketed->items) {
      if (auto child = TRY(cell(call, node))) spread_into(row, *std::move(child));
    }
  } else if (auto child = TRY(cell(call, line))) {
    row.push_back(*std::move(child));
  }
  return row;
}

bool is_colour_or_left_out(const Value& given) {
  return given.is_absent() || value::as_colors(given);
}

}  // namespace

Result<ViewVal, Halt> block(const Construction& call, Controls controls) {
  ViewVal::Block built;
  built.controls = std::move(controls);
  for (NodeId line : sorvel::graph::list_items(call.request.graph, call.view.args.front())) {
    Row row = TRY(row_of(call, line));
    if (!row.empty()) built.rows.push_back(std::move(row));
  }

  TRY(call.check_scalar("gap", LeftOut::Refused));
  TRY(call.check_scalar("pad", LeftOut::Refused));
  TRY(call.check("color", "Color", is_colour_or_left_out));
  TRY(call.check("border", "Color", is_colour_or_left_out));
  TRY(call.check_scalar("width", LeftOut::Admitted));
  TRY(call.check_scalar("height", LeftOut::Admitted));
  TRY(call.check_placing());

  built.gap = TRY(call.record("gap"));
  built.pad = TRY(call.record("pad"));
  built.color = TRY(call.record("color"));
  built.border = TRY(call.record("border"));
  if (auto width = call.option("width")) built.width = TRY(call.record(*width));
  if (auto height = call.option("height")) built.height = TRY(call.record(*height));
  built.place = TRY(call.record_placing());
  return ViewVal{std::move(built)};
}

}  // namespace sorvel_eval::eval::view
