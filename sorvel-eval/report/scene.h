// A figure as a tree of text: a line for each view, row, cell, element and control. The walk
// evaluates the cells and settings that it meets, with no bound on the work.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"
#include "sorvel/present/styled.h"
#include "sorvel/value/view.h"

namespace sorvel_eval::scene {

/// A drawing shows this many levels of views below its root.
inline constexpr std::size_t drawn_levels = 8;

/// A cell or a setting that has no value.
struct Failed {
  eval::NodeId node;  ///< Where the failure arose.
  std::string text;
};

/// What a cell holds, evaluated if need be. The items of a walk are a List.
eval::EvalResult value_of(eval::Evaluator& evaluator, const eval::Graph& graph,
                          const value::Child& cell);

/// `limit` is the most cells or rows listed under one view, and 0 lists them all.
sorvel::pretty::Doc tree(eval::Evaluator& evaluator, const eval::Graph& graph,
                         std::optional<std::string_view> name, const Value& figure,
                         std::size_t limit);

/// In drawing order, and at any depth.
std::vector<Failed> failed_cells(eval::Evaluator& evaluator, const eval::Graph& graph,
                                 const Value& figure);

}  // namespace sorvel_eval::scene
