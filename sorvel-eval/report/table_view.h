// The run table as it is read: filtered, sorted and set in columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "sorvel-eval/report/table.h"
#include "sorvel/present/styled.h"

namespace sorvel_eval::table {

struct Filter {
  enum Kind : std::uint8_t {
    All,
    Computed,      ///< All but literals, slots, marks, absent operands and refused expressions.
    Named,         ///< Rows with a name.
    Display,       ///< Rows whose flag is `display`.
    WithStatus,    ///< Rows in `status`.
    Materialized,  ///< Nodes that have a value.
    Sites,         ///< Rows with at least `sites` sites.
  };

  Kind kind = All;
  bool display = false;
  Status status = Status::Landed;
  std::size_t sites = 0;

  bool holds(const Row& row) const;
};

enum class Sort : std::uint8_t {
  Cost,  ///< By step time or else compile time, then sites, then cone, each from the largest.
  Node,
  Name,  ///< Rows without a name come last.
};

/// A line of heads, and a line for each row.
sorvel::pretty::Doc render(std::span<const Row> rows);

/// "7 of 10 live nodes shown — 3 hosted, 0 refused, 2 deferred"
std::string summary(std::size_t shown, const Table& table);

}  // namespace sorvel_eval::table
