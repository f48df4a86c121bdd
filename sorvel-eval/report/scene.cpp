#include "sorvel-eval/report/scene.h"

#include <span>
#include <unordered_map>

#include "base/depth.h"
#include "sorvel-eval/report/scene_settings.h"
#include "sorvel/present/pretty.h"
#include "sorvel/present/term.h"

namespace sorvel_eval::scene {
namespace {

namespace pretty = sorvel::pretty;
using eval::EvalResult;
using eval::Evaluator;
using eval::Graph;
using eval::NodeId;
using pretty::Face;
using pretty::Line;
using value::Child;
using value::ViewVal;

/// One entry under a view: a single cell, or else a row of a block.
using Kid = std::span<const Child>;

std::vector<Kid> kids_of(const ViewVal& view) {
  std::vector<Kid> kids;
  if (const auto* block = view.as<ViewVal::Block>()) {
    kids.assign(block->rows.begin(), block->rows.end());
  } else if (const std::vector<Child>* elements = view.elements()) {
    for (const Child& element : *elements) kids.emplace_back(&element, 1);
  }
  return kids;
}

std::span<const value::ControlVal> controls_of(const ViewVal& view) {
  if (const auto* control = view.as<value::ControlVal>()) return {control, 1};
  if (const auto* hosted = view.controls()) return *hosted;
  return {};
}

Line kind_of(const Value& value) {
  if (value.is_view()) return Line::of(Face::Ident, value.as_view().kind_word());
  return Line::of(Face::Ident, value.type_name());
}

Line counted(std::size_t count, std::string_view noun) {
  return Line::of(Face::Dim, pretty::plural(count, noun));
}

Line halted(const eval::Halt& halt) {
  return halt.is_stop() ? Line::of(Face::Dim, "cancelled") : Line::of(Face::Error, halt.text());
}

/// Where a row stands in the tree.
struct Branch {
  std::string_view prefix;
  bool last;

  /// The first column of the row.
  Line label(Line word = {}) const {
    return Line::of(Face::Dim, std::string(prefix) + (last ? "└─ " : "├─ ")).join(std::move(word));
  }

  /// The prefix of the rows under it.
  std::string below() const { return std::string(prefix) + (last ? "   " : "│  "); }
};

class Drawing {
 public:
  Drawing(Evaluator& evaluator, const Graph& graph, std::size_t limit)
      : evaluator_(evaluator), graph_(graph), limit_(limit) {}

  pretty::Doc draw(std::optional<std::string_view> name, const Value& figure) && {
    Line summary = figure.is_view() ? data_of(figure.as_view()) : Line();
    if (name) {
      Line kind = kind_of(figure);
      if (!summary.is_empty()) kind.push(Face::Plain, " · ");
      summary = kind.join(std::move(summary));
    }
    add_with_kids(name ? Line::of(Face::Strong, *name) : kind_of(figure), summary, figure, "", 0);
    return pretty::columns(std::move(rows_), 2);
  }

 private:
  void add(pretty::Row row) {
    for (Line& cell : row) cell = sorvel::term::escape_controls(std::move(cell));
    rows_.push_back(std::move(row));
  }

  void add_remark(std::string_view prefix, std::string_view remark) {
    add({Line::of(Face::Dim, base::format("{}… {}", prefix, remark))});
  }

  /// The row of a value that stands `depth` levels below the root, and the rows under it.
  void add_with_kids(Line label, Line summary, const Value& value, std::string_view prefix,
                     std::size_t depth) {
    const ViewVal* view = value.if_view();
    add({std::move(label), std::move(summary),
         view ? settings_line(evaluator_, graph_, *view) : Line()});
    if (view) add_kids(*view, prefix, depth + 1);
  }

  void add_kids(const ViewVal& view, std::string_view prefix, std::size_t depth) {
    if (depth > drawn_levels) {
      return add_remark(prefix, base::format("deeper than {} levels", drawn_levels));
    }
    std::vector<Kid> kids = kids_of(view);
    std::span<const value::ControlVal> controls = controls_of(view);
    for (std::optional<std::size_t> i : pretty::bounded(kids.size(), limit_)) {
      if (i) {
        add_kid(kids[*i], {prefix, *i + 1 == kids.size() && controls.empty()}, depth);
      } else {
        add_remark(prefix, base::format("{} more", kids.size() - limit_));
      }
    }
    for (const value::ControlVal& control : controls) {
      add({Line::of(Face::Dim, prefix).push(Face::Dim, "⌁ ").join(control_line(control))});
    }
  }

  void add_kid(Kid cells, Branch branch, std::size_t depth) {
    if (cells.size() == 1) return add_cell(cells.front(), branch, depth);
    add({branch.label(Line::of(Face::Ident, "row")), counted(cells.size(), "cell")});
    std::string prefix = branch.below();
    for (const Child& cell : cells) add_cell(cell, {prefix, &cell == &cells.back()}, depth);
  }

  void add_cell(const Child& cell, Branch branch, std::size_t depth) {
    if (const auto* walk = cell.as<Child::Walk>()) {
      return add_walk(cell.node, walk->items, branch, depth);
    }
    EvalResult result = value_of(evaluator_, graph_, cell);
    if (!result) return add({branch.label(), halted(result.error())});
    Line summary = result->is_view() ? data_of(result->as_view()) : pretty::one_line(*result);
    add_with_kids(branch.label(kind_of(*result)), summary, *result, branch.below(), depth);
  }

  void add_walk(NodeId node, std::span<const Value> items, Branch branch, std::size_t depth) {
    bool is_walk = graph_.is<sorvel::graph::Op::Comprehension>(node);
    add({branch.label(Line::of(Face::Ident, is_walk ? "walk" : "list")),
         counted(items.size(), "element")});
    std::string prefix = branch.below();
    for (const Value& item : items) {
      Branch twig{prefix, &item == &items.back()};
      Line summary = item.is_view() ? data_of(item.as_view()) : Line();
      add_with_kids(twig.label(kind_of(item)), summary, item, twig.below(), depth);
    }
  }

  Line data_of(const ViewVal& view) {
    if (const auto* element = view.as<value::ElemVal>()) return element_summary(*element);
    if (const auto* control = view.as<value::ControlVal>()) return control_line(*control);
    if (const auto* block = view.as<ViewVal::Block>()) return counted(block->rows.size(), "row");
    if (const auto* text = view.as<ViewVal::Text>()) {
      if (text->value.as<Child::Walk>()) return Line::of(Face::Dim, "a walk");
      EvalResult result = value_of(evaluator_, graph_, text->value);
      return result ? pretty::one_line(*result) : halted(result.error());
    }
    std::size_t elements = 0;
    for (const Child& child : *view.elements()) {
      const auto* walk = child.as<Child::Walk>();
      elements += walk ? walk->items.size() : 1;
    }
    return counted(elements, "element");
  }

  Evaluator& evaluator_;
  const Graph& graph_;
  std::size_t limit_;
  std::vector<pretty::Row> rows_;
};

/// Meets cells and settings in the order of a drawing, and builds no text.
class FailureSearch {
 public:
  FailureSearch(Evaluator& evaluator, const Graph& graph) : evaluator_(evaluator), graph_(graph) {}

  std::vector<Failed> search(const Value& figure) && {
    visit(figure);
    return std::move(failures_);
  }

 private:
  struct Visited {
    Value view;  ///< Held, so that no other view takes its address.
    bool sound;
  };

  void visit(const Value& value) {
    const ViewVal* view = value.if_view();
    if (!view || view->as<value::ElemVal>()) return;
    // Shared views can multiply a walk, so one is entered again only for failures that a drawing
    // shows again.
    auto earlier = visited_.find(view);
    if (earlier != visited_.end() && (earlier->second.sound || depth_ > drawn_levels)) return;

    std::size_t known = failures_.size();
    if (const auto* text = view->as<ViewVal::Text>()) {
      note(text->value.node, value_of(evaluator_, graph_, text->value));
    }
    for (const Setting& setting : settings_of(*view)) {
      note(setting.child->node, setting.evaluate(evaluator_, graph_));
    }
    for (Kid cells : kids_of(*view)) {
      for (const Child& cell : cells) visit_cell(cell);
    }
    visited_.try_emplace(view, Visited{value, failures_.size() == known});
  }

  void visit_cell(const Child& cell) {
    base::DepthGuard guard(depth_, base::nesting_limit);
    if (guard.exceeded()) return failures_.push_back({cell.node, guard.refusal("this figure")});
    if (const auto* walk = cell.as<Child::Walk>()) {
      for (const Value& item : walk->items) visit(item);
      return;
    }
    EvalResult result = value_of(evaluator_, graph_, cell);
    note(cell.node, result);
    if (result) visit(*result);
  }

  void note(NodeId node, const EvalResult& result) {
    if (const eval::EvalError* refusal = eval::refusal_of(result)) {
      failures_.push_back({refusal->at.value_or(node), refusal->text()});
    }
  }

  Evaluator& evaluator_;
  const Graph& graph_;
  std::size_t depth_ = 0;
  std::unordered_map<const ViewVal*, Visited> visited_;
  std::vector<Failed> failures_;
};

}  // namespace

EvalResult value_of(Evaluator& evaluator, const Graph& graph, const Child& cell) {
  if (const auto* held = cell.as<Child::Val>()) return held->value;
  if (const auto* walk = cell.as<Child::Walk>()) return Value::list(walk->items);
  if (const auto* failed = cell.as<Child::Failed>()) return base::Failure(failed->why);
  return evaluator.eval(graph, cell.node);
}

pretty::Doc tree(Evaluator& evaluator, const Graph& graph, std::optional<std::string_view> name,
                 const Value& figure, std::size_t limit) {
  return Drawing(evaluator, graph, limit).draw(name, figure);
}

std::vector<Failed> failed_cells(Evaluator& evaluator, const Graph& graph, const Value& figure) {
  return FailureSearch(evaluator, graph).search(figure);
}

}  // namespace sorvel_eval::scene
