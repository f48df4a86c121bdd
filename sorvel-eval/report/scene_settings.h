// What a figure's tree says about each view beside its kind. Settings at their defaults are left
// out.
#pragma once

#include <string_view>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"
#include "sorvel/present/styled.h"
#include "sorvel/value/view.h"

namespace sorvel_eval::scene {

struct Setting {
  std::string_view name;
  const value::Child* child;

  eval::EvalResult evaluate(eval::Evaluator& evaluator, const eval::Graph& graph) const;
};

/// Those that a tree shows of a canvas, a block or a text, in order. They borrow from `view`.
std::vector<Setting> settings_of(const value::ViewVal& view);

/// `gap 4  color #ff8800`
sorvel::pretty::Line settings_line(eval::Evaluator& evaluator, const eval::Graph& graph,
                                   const value::ViewVal& view);

/// `n=50`, or the ends of a span.
sorvel::pretty::Line element_summary(const value::ElemVal& element);

/// `key "r" → k, t "reset"`
sorvel::pretty::Line control_line(const value::ControlVal& control);

}  // namespace sorvel_eval::scene
