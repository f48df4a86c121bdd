#include "sorvel/kernel/kinds/tables.h"

#include <string>

namespace sorvel::kernel::kinds {
namespace {

/// The fiber of a row whose columns hold these fibers.
Elem row_fiber(const std::vector<Elem>& columns) {
  std::vector<value::Field> fields;
  for (const Elem& column : columns) fields.push_back({std::to_string(fields.size()), column});
  return Elem::product("", "", std::move(fields));
}

/// A kernel would hand back a value of the product, where the evaluator's is a List.
Result<KernelKind> refuse_answer() { return outside_slice("a table or a row of one as an answer"); }

}  // namespace

Result<KernelKind> admit_table(Pass& pass, NodeId node,
                               const std::vector<std::vector<NodeId>>& rows) {
  if (pass.kinds.answers.contains(node)) return refuse_answer();
  std::vector<Elem> columns;
  for (std::size_t column = 0; column < rows.front().size(); ++column) {
    std::optional<KernelKind> held;
    for (const std::vector<NodeId>& row : rows) {
      KernelKind item = TRY(pass.admit_value(row[column]));
      if (!item.is_single() || item.is(KernelKind::Truth)) {
        return outside_slice("a table whose column holds " + pass.kinds.word(item));
      }
      if (held && *held != item) {
        return outside_slice(base::format("a table whose column holds a {} beside a {}",
                                          pass.kinds.word(*held), pass.kinds.word(item)));
      }
      held = item;
    }
    columns.push_back(pass.kinds.elem(*held));
  }
  return pass.kinds.record(node, pass.kinds.kind_of(row_fiber(columns), 1));
}

const Elem* rows_of(const Pass& pass, NodeId node) {
  std::optional<KernelKind> kind = pass.kinds.get(node);
  if (!kind || kind->rank != 1 || !pass.is_list(node)) return nullptr;
  const auto* list = pass.kinds.document_kind(node)->as<graph::kind::Case::List>();
  std::optional<graph::kind::Kind> item = graph::kind::meet_all(*list->items);
  if (!item || !item->is<graph::kind::Case::List>()) return nullptr;
  return pass.kinds.fiber(*kind);
}

std::optional<Result<KernelKind>> read_off_table(Pass& pass, NodeId node) {
  std::optional<std::size_t> column;
  NodeId table;
  if (const auto* slot = pass.graph.as<Op::Slot>(node)) {
    std::optional<NodeId> binder = pass.kinds.under(slot->slot);
    const auto* walk = binder ? pass.graph.as<Op::Comprehension>(*binder) : nullptr;
    if (!walk || graph::walks_in_lockstep(*walk)) return std::nullopt;
    if (slot->role == graph::SlotRole::Coordinate) column = slot->position;
    table = walk->domain;
  } else if (const auto* subscript = pass.graph.as<Op::Subscript>(node)) {
    const auto* index = subscript->selectors.size() == 1
                            ? subscript->selectors[0].as<graph::SelOp::Index>()
                            : nullptr;
    std::optional<KernelKind> at = index ? pass.kinds.get(index->node) : std::nullopt;
    if (!at || *at != KernelKind::fiber(int_elem)) return std::nullopt;
    table = subscript->base;
  } else {
    return std::nullopt;
  }
  const Elem* row = rows_of(pass, table);
  if (!row) return std::nullopt;
  if (column) return pass.kinds.kind_of(row->product_def()->fields[*column].fiber);
  if (pass.kinds.answers.contains(node)) return refuse_answer();
  return pass.kinds.kind_of(*row);
}

}  // namespace sorvel::kernel::kinds
