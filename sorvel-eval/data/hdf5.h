// HDF5 files as Maps. Listing a group reads its scalars; fields and subgroups wait until they are
// used, and rows of a field can be read without the rest. No attribute is read.
#pragma once

#include <cstddef>
#include <string>

#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::data::hdf5 {

/// The deepest group that is listed. It also ends a walk along a link back to an ancestor.
inline constexpr std::size_t deepest_group = 64;

/// The Map of the root group, with its keys in byte order. The file stays open while any Map of it
/// lives. A dataset that cannot be a value fails alone, when it is used.
Result<Value> open_hdf5(const std::string& path);

}  // namespace sorvel_eval::data::hdf5
