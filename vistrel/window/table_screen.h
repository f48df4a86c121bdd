// The diagnostic table screen: the run table of the document, in the panel of the log screen.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sorvel-eval/report/table.h"
#include "sorvel-eval/report/table_view.h"
#include "vistrel/session/session.h"
#include "vistrel/window/panel.h"

namespace vistrel::window::table {

enum class TableAct : std::uint8_t { NextFilter, NextSort };

struct Chip {
  Rect rect;
  TableAct act;
};

/// What the rows were built from: when it changes, they are built again.
struct TableKey {
  session::Revision revision;
  bool held;
  bool operator==(const TableKey&) const = default;
};

struct TableState {
  sorvel_eval::table::Table rows;
  std::optional<TableKey> key;
  std::uint64_t filter = 0;
  std::uint64_t sort = 0;
  std::uint64_t scroll = 0;  ///< The first row shown.
  double carry = 0;
  bool open = false;

  /// Each scrolls back to the first row.
  void next_filter();
  void next_sort();
};

struct TableView {
  Rect area;
  std::uint64_t first = 0;
  std::vector<Chip> chips;  ///< The sort chip, then the filter chip.
};

TableView paint_table(Canvas& canvas, const TableState& state, const Chrome& palette, double width,
                      double height);

}  // namespace vistrel::window::table
