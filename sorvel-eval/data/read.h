// Data files as values.
#pragma once

#include <string>

#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::data {

/// Its first bytes tell what the file is, and nothing but a regular file is read. An NPY file gives
/// a field or a scalar, a text table a Map of its columns, and an HDF5 file a Map whose entries are
/// read when first used. Nothing is cached, and a refusal opens with `path`.
Result<Value> read(const std::string& path);

/// Whether the first bytes of the file are those of an HDF5 file. A refusal is `read`'s.
Result<bool> is_hdf5_file(const std::string& path);

}  // namespace sorvel_eval::data
