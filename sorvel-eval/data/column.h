// Values as HDF5 datasets: one value alone, or a column of them along a first axis of rows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hdf5/image.h"
#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::data::column {

/// Whether fields of `fiber` can be datasets: those of scalars, of vectors of Reals, and of
/// fractions, products and sums whose members are all scalars.
bool array_form(const Elem& fiber);

/// The fiber, and one plane, of a field, a number or a truth.
Elem fiber_of(const Value& value);
Plane plane_of(const Value& row, std::size_t leaf);

/// Refuses a value that cannot be row `row` of a column that `first` opens.
Result<> check_row(std::string_view name, const Value& first, std::size_t row, const Value& value);

/// The start of a field's box is not kept. Reals are 32 bits wide when they all were, except in a
/// compound, and a truth is an unsigned byte.
Result<platform::hdf5::Dataset> of_rows(std::string name, std::vector<Value> rows);
Result<platform::hdf5::Dataset> of_single(std::string name, const Value& value);

}  // namespace sorvel_eval::data::column
