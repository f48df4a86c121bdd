// The HDF5 files of watches. A series file holds every row of one or more watches, and a product
// file one tick of one. A file that is refused leaves the disk as it was.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-eval/data/provenance.h"

namespace sorvel_eval::data::trace {

struct Row {
  double time = 0;
  std::vector<std::optional<Value>> values;  ///< One for each name; nothing where it failed.

  bool operator==(const Row&) const = default;
};

/// The dataset of a series that holds the times of its rows.
inline constexpr std::string_view time_name = "time";

/// Borrows the samples of one watch.
struct Series {
  std::string_view path;  ///< Its groups, with slashes between; empty for the file's root.
  std::span<const std::string> names;
  std::span<const Row> rows;
};

/// The names in the path of a series; empty ones are passed over.
std::vector<std::string_view> groups_of(std::string_view path);

/// Each series gives a dataset `time` and one for each name, with the row as the first axis. One
/// without rows gives only its groups.
Result<> write_hdf5_series(const std::string& path, const provenance::Provenance& provenance,
                           std::span<const Series> series);

/// One dataset for each name that has a place in `values`.
Result<> write_hdf5_product(const std::string& path, const provenance::Provenance& provenance,
                            std::span<const std::string> names,
                            std::span<const std::optional<Value>> values);

/// These refuse, before any sample is taken, the names and paths that one file could not hold.
Result<> check_series_names(std::span<const Series> series);
Result<> check_product_names(std::span<const std::string> names);

/// Refuses a row that would fail the whole file if it were added to `series`.
Result<> check_row(const Series& series, const Row& row);

/// Adds the series to `group` as they lie in the root of a series file.
Result<> add_series(platform::hdf5::Group& group, std::span<const Series> series);

/// Refuses the series if `add_series` could not add them to `group` once they all have rows.
Result<> check_names_in(platform::hdf5::Group group, std::span<const Series> series);

}  // namespace sorvel_eval::data::trace
