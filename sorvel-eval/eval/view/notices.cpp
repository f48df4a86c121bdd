#include "sorvel-eval/eval/view/notices.h"

#include <deque>
#include <unordered_set>

#include "sorvel/present/literal.h"

namespace sorvel_eval::eval::view {
namespace {

using sorvel::graph::Op;

struct Spacing {
  std::string_view key;
  std::string_view needs;
};

constexpr Spacing spacings[] = {
    {"gap", "cells to stand between (it is the room between a block's cells)"},
    {"pad", "cells to inset (it is the inset between a block's rect and its cells)"},
};

/// Whether the block gives `key` anything but a written zero.
bool states(const Graph& graph, const Op::View& block, std::string_view key) {
  for (const auto& [name, node] : block.named) {
    if (name != key) continue;
    if (const auto* literal = graph.as<Op::Int>(node)) return literal->value != 0;
    if (const auto* literal = graph.as<Op::Real>(node)) return literal->value != 0;
    return !graph.is<Op::LeftOut>(node);
  }
  return false;
}

struct Cell {
  NodeId node;
  /// A bracketed row follows, which the author may have meant as this cell's payload.
  bool before_row = false;
};

}  // namespace

std::vector<std::string> inert_spacing(const Graph& graph, NodeId root) {
  std::vector<std::string> notices;
  std::unordered_set<NodeId> visited;
  for (std::deque<Cell> cells{{root}}; !cells.empty(); cells.pop_front()) {
    auto [node, before_row] = cells.front();
    const auto* block = graph.as<Op::View>(node);
    if (!block || block->name != "block" || block->args.empty()) continue;
    const auto* rows = graph.as<Op::List>(block->args.front());
    if (!rows || !visited.insert(node).second) continue;

    const std::vector<NodeId>& lines = rows->items;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (const auto* row = graph.as<Op::CellList>(lines[i])) {
        for (NodeId cell : row->items) cells.push_back({cell});
      } else {
        cells.push_back({lines[i], i + 1 < lines.size() && graph.is<Op::CellList>(lines[i + 1])});
      }
    }
    for (const auto& [key, needs] : spacings) {
      if (!lines.empty() || !states(graph, *block, key)) continue;
      notices.push_back(base::format(
          "`{}` must have {}; this `block` states no payload{}", key, needs,
          before_row ? ", and the bracketed row on the next line is a row of the enclosing `block`"
                     : ""));
    }
  }
  return notices;
}

bool holds_text(const Graph& graph, const sorvel::graph::Symbol& symbol, const Value* current) {
  if (symbol.port && symbol.port->stated) return false;
  if (symbol.port && symbol.port->fiber == "Str") return true;
  if (current || !symbol.port) return current && current->is_str();
  EvalResult initial = Evaluator().eval(graph, symbol.port->init);
  return initial && initial->is_str();
}

std::string show(const Value& value) {
  return sorvel::literal::value_literal(value).value_or(value.type_name());
}

}  // namespace sorvel_eval::eval::view
