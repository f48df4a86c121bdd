// Tables and paragraphs set for a terminal's width. All widths are display columns, and control
// characters are escaped before anything is measured.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-cli/readout/vocabulary.h"

namespace sorvel_cli::readout {

/// The most lines that a block may take; nothing when it may take all it needs.
using Budget = std::optional<std::size_t>;

struct Head {
  std::string_view title;
  pretty::Align align = pretty::Align::Left;
};

struct GridCell {
  std::string text;
  std::optional<Face> face{};  ///< Else that of its column: strong names, and numbers on the right.
};

/// A cell for each head.
using GridRow = std::vector<GridCell>;

/// The first column holds names, and takes the width that the others leave. A name wraps, or under
/// a budget is cut. Where too little is left for it, each row becomes a paragraph.
pretty::Doc report_grid_styled(std::span<const Head> heads, std::vector<GridRow> rows,
                               std::size_t width, Budget budget);

/// Appends `text` as a paragraph, wrapped at white space, with every line indented.
void report_line(pretty::Doc& out, std::string_view text, Face face, std::size_t indent,
                 std::size_t width);

/// The longest start of `text` that takes at most `limit` columns.
std::string_view cell_prefix(std::string_view text, std::size_t limit);

/// `text`, or when it takes more than `width` columns, its start and an ellipsis.
std::string ellipsized(std::string_view text, std::size_t width);

/// One line of cells, each filled to its column's width.
pretty::Line grid_line(std::span<const Head> heads, std::span<const std::size_t> widths,
                       const GridRow& row);

/// The titles as a row of cells.
GridRow head_row(std::span<const Head> heads);

/// A horizontal rule.
pretty::Line rule(std::size_t width);

/// Drops the lines past the budget.
void cut_to(pretty::Doc& block, Budget budget);

}  // namespace sorvel_cli::readout
