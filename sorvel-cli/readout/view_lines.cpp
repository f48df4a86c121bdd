#include "sorvel-cli/readout/view_lines.h"

#include <algorithm>

#include "base/depth.h"
#include "base/text.h"
#include "base/utf8.h"
#include "sorvel-cli/readout/value_lines.h"
#include "sorvel-eval/report/scene.h"

namespace sorvel_cli::readout {
namespace {

namespace scene = sorvel_eval::scene;
using sorvel::value::Child;
using sorvel::value::ViewVal;

/// The lines of each cell of a block's row.
using RowCells = std::vector<Lines>;

/// Line `k` of a row. It ends with the last cell that has text there.
std::string row_line(const RowCells& cells, std::span<const std::size_t> widths, std::size_t k) {
  std::string line;
  std::size_t text_end = 0;
  for (std::size_t j = 0; j < cells.size(); ++j) {
    std::string_view text = k < cells[j].size() ? std::string_view(cells[j][k]) : "";
    if (!text.empty()) text_end = line.size() + text.size();
    line.append(base::pad_end(text, widths[j])).append("  ");
  }
  line.resize(text_end);
  return line;
}

class Outline {
 public:
  Outline(Evaluator& evaluator, const sorvel::graph::Graph& graph, std::size_t limit)
      : evaluator_(evaluator), graph_(graph), limit_(limit) {}

  void add_view(Lines& out, const ViewVal& view, std::size_t depth) {
    if (depth > scene::drawn_levels) {
      out.push_back(base::format("… deeper than {} levels", scene::drawn_levels));
    } else if (const auto* block = view.as<ViewVal::Block>()) {
      add_block(out, *block, depth);
    } else if (const auto* text = view.as<ViewVal::Text>()) {
      add_child(out, text->value, depth);
    } else {
      out.emplace_back(view.kind_word());
    }
  }

 private:
  void add_block(Lines& out, const ViewVal::Block& block, std::size_t depth) {
    std::vector<RowCells> rows;
    std::vector<std::size_t> widths;
    for (const std::vector<Child>& row : block.rows) {
      RowCells& cells = rows.emplace_back(row.size());
      widths.resize(std::max(widths.size(), row.size()));
      for (std::size_t j = 0; j < row.size(); ++j) {
        add_child(cells[j], row[j], depth + 1);
        for (const std::string& line : cells[j]) {
          widths[j] = std::max(widths[j], base::utf8::count(line));
        }
      }
    }
    for (const RowCells& cells : rows) {
      std::size_t height = 0;
      for (const Lines& cell : cells) height = std::max(height, cell.size());
      for (std::size_t k = 0; k < height; ++k) out.push_back(row_line(cells, widths, k));
    }
  }

  void add_child(Lines& out, const Child& child, std::size_t depth) {
    // Texts and Lists do not count toward `depth`, and can nest without end.
    base::DepthGuard guard(nesting_, base::nesting_limit);
    if (guard.exceeded()) return out.push_back(guard.refusal("this figure"));

    sorvel_eval::eval::EvalResult result = scene::value_of(evaluator_, graph_, child);
    if (result) return add_cell(out, *result, depth);
    const sorvel_eval::eval::Halt& halt = result.error();
    out.push_back(halt.is_stop() ? "cancelled" : term::escape_controls(halt.text()));
  }

  void add_cell(Lines& out, const Value& cell, std::size_t depth) {
    if (cell.is_str()) {
      out.push_back(term::escape_controls(cell.as_str()));
    } else if (cell.is_list()) {
      for (const Value& item : cell.as_list()) add_cell(out, item, depth);
    } else if (cell.is_view()) {
      add_view(out, cell.as_view(), depth);
    } else {
      std::ranges::move(inked(value_doc(std::nullopt, cell, limit_), term::Ink::plain()),
                        std::back_inserter(out));
    }
  }

  Evaluator& evaluator_;
  const sorvel::graph::Graph& graph_;
  std::size_t limit_;
  std::size_t nesting_ = 0;
};

}  // namespace

Lines view_lines(Evaluator& evaluator, const sorvel::graph::Graph& graph, const ViewVal& view,
                 std::size_t limit) {
  Lines lines;
  Outline(evaluator, graph, limit).add_view(lines, view, 0);
  return lines;
}

}  // namespace sorvel_cli::readout
